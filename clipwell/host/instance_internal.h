#pragma once
// What both platforms' owners of the data folder share.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "host/instance.h"

namespace host::detail {

// The first byte of an owner's answer: it took the hand-off.
inline constexpr char kTaken = '1';

// The handler, its end, and the answer to a hand-off's bytes; the platform
// brings the endpoint and the loop that serves it.
class ownerBase : public InstanceOwner {
public:
    void Serve(HandoffHandler handler) final;
    void Stop() final;

protected:
    // The platform's loop, on its own thread from the first Serve on. The
    // platform's destructor ends it and joins thread_.
    virtual void run() = 0;
    // What to answer a hand-off's bytes: kTaken and the handler's answer, or
    // nullopt for a connection to close unanswered (no hand-off, or this
    // copy is ending and the launch tries again).
    std::optional<std::string> answer(std::string_view bytes);

    std::thread thread_;

private:
    std::mutex mu_;
    HandoffHandler handler_;  // guarded by mu_
    bool stopped_ = false;    // guarded by mu_
};

// The platform's two steps of a claim. tryOwn: this launch's owner, or
// nullptr when another copy holds the name. tryHandOff: the owner's answer
// (without kTaken), or nullopt when it is starting or ending (try again).
core::Result<std::unique_ptr<InstanceOwner>> tryOwn(const std::string& dataDir, const InstanceLimits& limits);
core::Result<std::optional<std::string>> tryHandOff(const std::string& dataDir, const std::string& bytes,
                                                    const InstanceLimits& limits);

}  // namespace host::detail
