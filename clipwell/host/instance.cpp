// What both platforms' single-instance code shares: the command line, the
// endpoint's name and the hand-off's bytes.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "app/app.h"
#include "host/instance.h"
#include "host/instance_internal.h"

namespace host {

core::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine out;
    bool linksOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" counts as an option and is refused as unknown unless "--" came before it.
        // Empty words are dropped.
        if (linksOnly || !a.starts_with("-")) {
            if (!a.empty()) out.links.push_back(a);
        } else if (a == "--") {
            linksOnly = true;
        } else if (a == "--serve") {
            out.serve = true;
            // The next word is the address unless it is an option or a link.
            if (i + 1 < args.size() && !args[i + 1].starts_with("-") && args[i + 1].find("://") == std::string::npos) {
                out.address = args[++i];
            }
        } else if (a.starts_with("--serve=")) {
            out.serve = true;
            out.address = a.substr(8);
        } else {
            return core::Fail(core::Errorf("unknown argument: %s (%s)", a, kUsage));
        }
    }
    return out;
}

std::string AddLinks(appcore::App& app, const std::vector<std::string>& links) {
    std::string refused;
    for (const std::string& link : links) {
        // A refused link doesn't stop the ones after it.
        if (auto id = app.AddLink(link); !id) refused += link + ": " + id.error().Text() + "\n";
    }
    return refused;
}

std::string TakeHandoff(appcore::App& app, const std::vector<std::string>& args) {
    auto line = ParseCommandLine(args);
    // Only the links of a later launch count here; its --serve is parsed and ignored. A parse
    // error becomes the answer's text.
    return line ? AddLinks(app, line->links) : line.error().Text() + "\n";
}

core::Result<InstanceClaim> ClaimInstance(const std::string& dataDir, const std::vector<std::string>& args,
                                          bool handOff, InstanceLimits limits) {
    const std::string bytes = detail::EncodeArgs(args);
    // The same limit as DecodeArgs, checked before the first attempt, so it also stops a launch
    // that would have become the owner.
    if (bytes.size() > kMaxHandoffBytes) return core::Fail("the command line is too long");
    for (int attempt = 0; attempt < limits.attempts; ++attempt) {
        // An owner starting or ending is a matter of moments.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Owning is tried anew in each round, so a launch takes over once the previous owner's
        // name is free.
        auto owner = detail::tryOwn(dataDir, limits);
        if (!owner) return core::Fail(owner.error());
        InstanceClaim claim;
        if (*owner) {
            claim.owner = std::move(*owner);
            return claim;
        }
        if (!handOff) return claim;
        auto answer = detail::tryHandOff(dataDir, bytes, limits);
        if (!answer) return core::Fail(answer.error());
        // Tests the optional, not its text: an empty answer means that everything was taken.
        if (*answer) {
            claim.handedOff = std::move(*answer);
            return claim;
        }
    }
    return core::Fail("the running copy neither answers nor ends");
}

namespace detail {

std::string EndpointName(std::string_view dataDir) {
    // FNV-1a: a short name is all it is for; who may use it is checked apart.
    std::uint64_t h = 14695981039346656037ULL;
    // unsigned char keeps bytes above 0x7F from being sign-extended into the hash.
    for (unsigned char c : dataDir) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    // 16 hex digits and the closing NUL.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string("VelantraClipwell-") + hex;
}

void ownerBase::Serve(HandoffHandler handler) {
    {
        std::lock_guard lock(mu_);
        handler_ = std::move(handler);
    }
    // The handler is stored before the thread starts. A second Serve only swaps the handler.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void ownerBase::Stop() {
    std::lock_guard lock(mu_);  // waits for a handler that runs
    handler_ = nullptr;
    stopped_ = true;
}

std::optional<std::string> ownerBase::answer(std::string_view bytes) {
    auto args = DecodeArgs(bytes);
    if (!args) return std::nullopt;
    std::lock_guard lock(mu_);
    // stopped_ is never cleared, so a Serve after Stop brings no answers back.
    if (stopped_ || !handler_) return std::nullopt;
    // Runs under mu_, so the handler must not call Serve or Stop. kTaken sets an empty answer
    // ("1") apart from a connection closed unanswered.
    return std::string(1, kTaken) + handler_(*args);
}

std::string EncodeArgs(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
        out += a;
        // The NUL keeps empty arguments: {"a", ""} becomes three bytes, 'a', NUL, NUL.
        out.push_back('\0');
    }
    return out;
}

core::Result<std::vector<std::string>> DecodeArgs(std::string_view bytes) {
    if (bytes.size() > kMaxHandoffBytes) return core::Fail("hand-off too large");
    // With a NUL at the end, the find below always succeeds. No bytes at all decode to an empty
    // list.
    if (!bytes.empty() && bytes.back() != '\0') return core::Fail("hand-off cut short");
    std::vector<std::string> out;
    while (!bytes.empty()) {
        const auto end = bytes.find('\0');
        out.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace detail

}  // namespace host
