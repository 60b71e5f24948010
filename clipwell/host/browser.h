#pragma once
// Browser mode: the same application with no window. The embedded page and
// the bridge are served over HTTP; a browser tab is the window. Calls and
// window operations arrive as POST /api/message (the host object's messages),
// results and events leave through one Server-Sent Events stream per tab
// (GET /api/events), in the order the back end produced them.
//
// Every request must name the serving address in its Host header and, when
// it has one, in its Origin header. Calls and the event stream must carry the
// access token as X-Clipwell-Token (the stream, which cannot set a header, as
// ?token=); no cookie holds it. The printed address gives the token in its
// fragment, which never reaches a server: the page keeps it in its tab's
// sessionStorage, so a new token wins over an old one and two servers on
// different ports never see each other's. The page itself holds nothing
// secret and is served without the token.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "core/error.h"

namespace host {

struct BrowserLimits {
    // How long a connection may take to send a request's headers, or wait
    // between requests, before it is cut.
    std::chrono::milliseconds headerTimeout{10000};
    // Connections served at once; more wait for a free worker.
    int workers = 32;
    // Open connections from one address. A new one past it cuts that
    // address's longest-waiting connection that is not inside a request.
    int connectionsPerPeer = 16;
    // What the event log keeps for tabs that reconnect (the newest message is
    // always kept).
    std::size_t keptBytes = std::size_t{8} << 20;
    // Run by Run() just before the server starts listening.
    std::function<void()> beforeListen;
};

class BrowserServer {
public:
    // token: the access token (hex); generated when empty.
    BrowserServer(appcore::App& app, std::string token = {}, BrowserLimits limits = {});
    ~BrowserServer();
    BrowserServer(const BrowserServer&) = delete;
    BrowserServer& operator=(const BrowserServer&) = delete;

    // Binds the address ("127.0.0.1", "::1", "0.0.0.0", a host's address) and
    // port (0: a free one); gives the port.
    core::Result<int> Listen(const std::string& address, int port);
    // The address to open, with the token: http://127.0.0.1:PORT/#token=...
    std::string URL() const;
    const std::string& Token() const;
    // Serves until Stop (or the page quits the application); then stops the
    // application's calls and waits for them.
    void Run();
    // Safe from any thread.
    void Stop();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// What opening a file or showing it in its folder answers in browser mode.
std::string BrowserFileActionText(std::string_view path);

// Splits "ADDRESS:PORT", "[v6]:PORT", "ADDRESS" or "" (127.0.0.1, a free port).
core::Result<std::pair<std::string, int>> ParseServeAddress(std::string_view text);
bool IsLoopbackAddress(std::string_view address);

namespace detail {

// What the access check looks at in a request.
struct RequestFacts {
    std::string_view method, path, host;
    std::optional<std::string_view> origin;
    std::string_view token;  // as given, "" when none
};
// Splits a Host header (or an Origin's host part): "name:port", "name",
// "[v6]:port", "[v6]"; a missing port is the default one, 80.
std::optional<std::pair<std::string, int>> SplitHostPort(std::string_view text);
// Host, Origin and token of a request to a server bound to boundAddress:port.
bool RequestAllowed(std::string_view boundAddress, int port, std::string_view token, const RequestFacts& request);

}  // namespace detail

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread it
// starts later: call it before the first thread starts, or a signal can go to
// a thread that does not wait for it and end the process on the spot.
void BlockStopSignals();

// Runs browser mode until SIGINT or SIGTERM: prints the address to open.
core::Result<> Serve(appcore::App& app, std::string_view addressPort);

}  // namespace host
