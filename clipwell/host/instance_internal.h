#pragma once
// What both platforms' owners of the data folder share.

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

}  // namespace host::detail
