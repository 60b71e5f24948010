#pragma once
// Browser mode: the same application with no window. The embedded page and
// the bridge are served over HTTP; a browser tab is the window. Calls and
// window operations arrive as POST /api/message (the host object's messages),
// results and events leave through one Server-Sent Events stream per tab
// (GET /api/events), in the order the back end produced them.
//
// Every request must carry the access token (the "clipwell_token" cookie that
// the printed address sets, or the X-Clipwell-Token header), name the serving
// address in its Host header and, when it has one, in its Origin header.

#include <memory>
#include <string>

#include "app/app.h"
#include "core/error.h"

namespace host {

class BrowserServer {
public:
    // token: the access token (hex); generated when empty.
    BrowserServer(appcore::App& app, std::string token = {});
    ~BrowserServer();
    BrowserServer(const BrowserServer&) = delete;
    BrowserServer& operator=(const BrowserServer&) = delete;

    // Binds the address ("127.0.0.1", "::1", "0.0.0.0", a host's address) and
    // port (0: a free one); gives the port.
    core::Result<int> Listen(const std::string& address, int port);
    // The address to open, with the token: http://127.0.0.1:PORT/?token=...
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

// Splits "ADDRESS:PORT", "[v6]:PORT", "ADDRESS" or "" (127.0.0.1, a free port).
core::Result<std::pair<std::string, int>> ParseServeAddress(std::string_view text);
bool IsLoopbackAddress(std::string_view address);

// Runs browser mode until SIGINT or SIGTERM: prints the address to open.
core::Result<> Serve(appcore::App& app, std::string_view addressPort);

}  // namespace host
