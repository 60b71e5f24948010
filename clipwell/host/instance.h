#pragma once
// One copy of the program per user and data folder. The first launch owns the
// folder and listens on an endpoint named after it; a later launch hands its
// arguments to the owner and ends. The endpoint is private to the user: on
// Linux an abstract Unix socket whose peers' uid is checked before anything is
// read (the kernel drops the name with its last socket, so an owner that died
// leaves nothing behind), on Windows a named pipe of the session that only
// the user's own processes may write to and that refuses remote clients.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace appcore {
class App;
}

namespace host {

// A hand-off is small: a few links. More is refused unread.
inline constexpr std::size_t kMaxHandoffBytes = std::size_t{64} * 1024;

// What the owner answers a hand-off: the texts of what it refused, one per
// line, or "" when it took everything.
using HandoffHandler = std::function<std::string(const std::vector<std::string>& args)>;

// The listening side. Hand-offs are served one at a time on a thread of its
// own, which calls the handler; the name is freed only when the owner goes,
// with the process, so a launch during the owner's end waits for it.
class InstanceOwner {
public:
    virtual ~InstanceOwner() = default;
    // Starts handing hand-offs to handler; before this they wait.
    virtual void Serve(HandoffHandler handler) = 0;
    // Waits for a handler that runs and takes no more: a launch from now on
    // is told to try again, and owns the folder once this copy has ended.
    virtual void Stop() = 0;
};

struct InstanceLimits {
    // How long either side waits for the other's bytes.
    std::chrono::milliseconds ioTimeout{15000};
    // How many times a launch tries to own the name or reach its owner while
    // an owner is starting or ending.
    int attempts = 50;
};

// The outcome of a launch: it owns the folder, or it has handed its
// arguments to the copy that does (with that copy's answer).
struct InstanceClaim {
    std::unique_ptr<InstanceOwner> owner;  // set when this launch owns the folder
    std::optional<std::string> handedOff;  // set when another copy took the arguments: its answer
};

// Owns the data folder's endpoint, or, when another copy of this user owns
// it, hands args to that copy. handOff false: only tries to own it, and
// answers with neither set when another copy owns it.
core::Result<InstanceClaim> ClaimInstance(const std::string& dataDir, const std::vector<std::string>& args,
                                          bool handOff = true, InstanceLimits limits = {});

// The command line: VelantraClipwell [--serve [ADDRESS:PORT]] [LINK ...].
// Anything after "--" is a link, even when it starts with "-".
struct CommandLine {
    bool serve = false;
    std::string address;
    std::vector<std::string> links;
};
inline constexpr const char* kUsage = "usage: VelantraClipwell [--serve [ADDRESS:PORT]] [LINK ...]";
core::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// Adds the links of a command line to app's list, as the owner does with a
// later launch's; the texts of the refused ones, one per line ("" for none).
std::string AddLinks(appcore::App& app, const std::vector<std::string>& links);
// The owner's side of a hand-off: the later launch's command line read, its
// links added; the answer for it.
std::string TakeHandoff(appcore::App& app, const std::vector<std::string>& args);

namespace detail {

// The endpoint's name for a data folder: the same folder always gives the
// same name, different folders different names.
std::string EndpointName(std::string_view dataDir);
// A hand-off's bytes: each argument followed by a NUL.
std::string EncodeArgs(const std::vector<std::string>& args);
// The arguments back, or an error for bytes that are not a hand-off.
core::Result<std::vector<std::string>> DecodeArgs(std::string_view bytes);

}  // namespace detail

}  // namespace host
