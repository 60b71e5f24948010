/*
 * Accepts connections on one thread and answers each on a thread of its own, which reads the
 * request's headers, finds the handler by exact path, lets it write the response and closes the
 * socket. The response helpers are handlers registered through Handle. mu_ guards the hit counts,
 * open sockets and connection threads, but handlers_ has no lock and must be complete before
 * Start. Stop raises stopping_, shuts the sockets down to wake blocked calls and joins every
 * thread, so a handler that waits must poll Stopping.
 */
#include "support/httpserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/text.h"
#include "platform/file.h"

namespace testsupport {

bool HttpConn::Send(std::string_view bytes) { return sock::SendAll(sock_, bytes.data(), bytes.size()); }

bool HttpConn::Respond(int code, std::string_view reason, std::string_view body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    // Small responses leave in one piece, so a client sees the body arrive in one read.
    if (body.size() <= 65536) return Send(head + std::string(body));
    return Send(head) && Send(body);
}

HttpServer::HttpServer() {
    if (!sock::Init()) ADD_FAILURE() << "sockets unavailable";
    // The port is known from here on, so URL and Port work before Start. On failure listener_
    // stays negative and Start launches nothing.
    listener_ = sock::ListenLoopback(port_);
    if (listener_ < 0) ADD_FAILURE() << "cannot listen on a loopback port";
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Stop() {
    // A second call does nothing, as when a fixture stops the server and the destructor then calls
    // Stop again.
    if (stopped_) return;  // Stop runs on the owning thread only
    stopped_ = true;
    // Set before the listener closes: AcceptLoop takes a failed Accept as the end only when this
    // flag is up, and otherwise retries.
    stopping_ = true;
    if (listener_ >= 0) {
        sock::Shutdown(listener_);
        sock::Close(listener_);
    }
    // With the acceptor gone, no connection can be added after conns_ is emptied below.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> conns;
    {
        std::lock_guard lock(mu_);
        // Shut down but not closed: this makes a blocked Recv or Send return, while the closing
        // stays with the Serve thread that owns the socket.
        for (auto s : open_) sock::Shutdown(s);
        conns.swap(conns_);
    }
    // Joined after mu_ is released, because each Serve takes mu_ to finish and would otherwise
    // deadlock with this thread.
    for (auto& t : conns) t.join();
}

void HttpServer::Handle(const std::string& path, HttpHandler handler) { handlers_[path] = std::move(handler); }

void HttpServer::Start() {
    if (listener_ >= 0) acceptor_ = std::thread([this] { AcceptLoop(); });
}

std::string HttpServer::URL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int HttpServer::Hits(const std::string& path) {
    std::lock_guard lock(mu_);
    // A path not requested so far gives 0. Requests answered with 404 count too.
    return hits_[path];
}

void HttpServer::AcceptLoop() {
    while (!stopping_) {
        std::intptr_t s = sock::Accept(listener_);
        if (s < 0) {
            if (stopping_) return;
            // The pause keeps a failing Accept from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::lock_guard lock(mu_);
        // Accept can return a socket just as Stop begins; it is closed here, before a thread
        // exists for it.
        if (stopping_) {
            sock::Close(s);
            return;
        }
        // Listed before its thread starts, so the removal at the end of Serve finds it. Finished
        // threads stay in conns_ until Stop joins them.
        open_.push_back(s);
        conns_.emplace_back([this, s] { Serve(s); });
    }
}

void HttpServer::Serve(std::intptr_t s) {
    std::string head;
    char buf[4096];
    // Reads up to the blank line that ends the headers, or stops at about 64 KiB or when the peer
    // closes. A request body is not waited for.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        long n = sock::Recv(s, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    HttpRequest req;
    std::size_t eol = head.find("\r\n");
    if (eol != std::string::npos) {
        std::string line = head.substr(0, eol);
        // For "GET /pkg/update.zip?x=1 HTTP/1.1", a is 3 and b is 23, so the path is the 19
        // characters from 4, cut to /pkg/update.zip at the question mark. Without a space, a + 1
        // wraps to 0 and the second search fails as well.
        std::size_t a = line.find(' '), b = line.find(' ', a + 1);
        if (a != std::string::npos && b != std::string::npos) {
            req.Method = line.substr(0, a);
            req.Path = line.substr(a + 1, b - a - 1);
            if (auto q = req.Path.find('?'); q != std::string::npos) req.Path.erase(q);
        }
        std::size_t pos = eol + 2;
        for (;;) {
            std::size_t e = head.find("\r\n", pos);
            // e == pos is the empty line that ends the headers.
            if (e == std::string::npos || e == pos) break;
            std::string h = head.substr(pos, e - pos);
            if (auto c = h.find(':'); c != std::string::npos) {
                std::string name = h.substr(0, c);
                name = core::LowerASCII(name);
                std::string value = h.substr(c + 1);
                // A value that is empty or all spaces gives npos here, which erases it whole. A
                // repeated header keeps its last value.
                value.erase(0, value.find_first_not_of(' '));
                req.Headers[name] = value;
            }
            pos = e + 2;
        }
    }
    HttpConn conn(s, stopping_);
    auto it = handlers_.find(req.Path);
    {
        // Counted before the handler runs, so a hit does not mean that the response has been sent.
        std::lock_guard lock(mu_);
        ++hits_[req.Path];
    }
    if (it != handlers_.end()) {
        it->second(req, conn);
    } else if (!req.Method.empty()) {
        // A connection that brought no readable request line has an empty Method and is closed
        // without an answer.
        conn.Respond(404, "Not Found", "not found");
    }
    // Closing and removal happen under one lock, so Stop cannot shut down a socket number that the
    // system has already given to another connection.
    std::lock_guard lock(mu_);
    sock::Shutdown(s);
    sock::Close(s);
    open_.erase(std::remove(open_.begin(), open_.end(), s), open_.end());
}

void HttpServer::Serve(const std::string& path, std::string body) {
    Handle(path, [body = std::move(body)](const HttpRequest&, HttpConn& c) { c.Respond(200, "OK", body); });
}

void HttpServer::ServeStatus(const std::string& path, int code, std::string reason, std::string body) {
    Handle(path, [=](const HttpRequest&, HttpConn& c) { c.Respond(code, reason, body); });
}

void HttpServer::ServeChunked(const std::string& path, std::string body) {
    Handle(path, [body = std::move(body)](const HttpRequest&, HttpConn& c) {
        if (!c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) return;
        char size[32];
        // Chunk sizes are hexadecimal: a body of 5000 bytes goes out as "1000" with 4096 bytes,
        // then "388" with 904.
        for (std::size_t at = 0; at < body.size(); at += 4096) {
            std::size_t n = std::min<std::size_t>(4096, body.size() - at);
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            if (!c.Send(size) || !c.Send(std::string_view(body).substr(at, n)) || !c.Send("\r\n")) return;
        }
        // The zero chunk marks the end; without it a client takes the body as cut off.
        c.Send("0\r\n\r\n");
    });
}

void HttpServer::ServeDropping(const std::string& path, std::string body, std::size_t announced) {
    // The drop comes from Serve, which closes the socket once the handler returns. The client sees
    // a cut only if announced is larger than the body.
    Handle(path, [body = std::move(body), announced](const HttpRequest&, HttpConn& c) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n");
        c.Send(body);
    });
}

void HttpServer::ServeStalling(const std::string& path) {
    Handle(path, [](const HttpRequest&, HttpConn& c) {
        if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nx")) return;
        while (!c.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
}

void HttpServer::Redirect(const std::string& path, std::string target) {
    Handle(path, [target = std::move(target)](const HttpRequest&, HttpConn& c) {
        c.Respond(302, "Found", "", {{"Location", target}});
    });
}

}  // namespace testsupport

namespace testsupport {

void HttpServer::ServeFile(const std::string& path, std::string filePath) {
    Handle(path, [filePath = std::move(filePath)](const HttpRequest&, HttpConn& c) {
        auto f = platform::File::Open(filePath, platform::File::Mode::Read);
        if (!f) {
            c.Respond(500, "Internal Server Error", f.error().Text());
            return;
        }
        auto size = f->Size();
        if (!size) return;
        if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(*size) + "\r\nConnection: close\r\n\r\n"))
            return;
        std::string buf(1 << 20, '\0');
        for (;;) {
            auto n = f->Read(buf.data(), buf.size());
            // The length is already announced, so a read that fails midway can reach the client
            // only as a short body.
            if (!n || *n == 0 || !c.Send(std::string_view(buf.data(), *n))) return;
        }
    });
}

}  // namespace testsupport

namespace testsupport {

std::vector<std::string> RangedFile::Ranges() {
    std::lock_guard lock(mu_);
    return ranges_;
}

void RangedFile::Answer(const HttpRequest& req, HttpConn& c) {
    const std::string range = req.Header("range");
    {
        std::lock_guard lock(mu_);
        ranges_.push_back(range);
    }
    std::size_t from = 0;
    // Only open-ended ranges count; "bytes=0-99" gets the whole file with 200. With 10000 bytes,
    // "bytes=4096-" gives 206, a length of 5904 and "bytes 4096-9999/10000", while "bytes=0-"
    // gives 200.
    if (range.starts_with("bytes=") && range.ends_with("-")) {
        from = static_cast<std::size_t>(std::stoull(range.substr(6)));
        // An offset equal to the size leaves nothing to send, so it is refused too, which also
        // keeps the subtraction below from wrapping.
        if (from >= body_.size()) {
            c.Respond(416, "Range Not Satisfiable", "", {{"Content-Range", "bytes */" + std::to_string(body_.size())}});
            return;
        }
    }
    std::string head = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Length: " + std::to_string(body_.size() - from) + "\r\nAccept-Ranges: bytes\r\n";
    if (from > 0) {
        head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body_.size() - 1) + "/" +
                std::to_string(body_.size()) + "\r\n";
    }
    if (!c.Send(head + "Connection: close\r\n\r\n")) return;
    constexpr std::size_t kPiece = 4096;
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    for (std::size_t at = from; at < body_.size();) {
        // Pacing and holding are the server's own behaviour, not a test's wait.
        for (;;) {
            if (c.Stopping()) return;
            // Both settings are read again in each round, so a test can change them in the middle
            // of a response.
            const std::int64_t hold = HoldAt;
            const std::int64_t rate = BytesPerSecond;
            const bool held = hold >= 0 && static_cast<std::int64_t>(at) >= hold;
            // The time is reckoned from the start of this response and its own bytes, not the file
            // offset: at 4096 bytes per second the first piece leaves at once and the second after
            // one second.
            const auto due =
                rate > 0 ? start + std::chrono::microseconds(static_cast<std::int64_t>(sent) * 1000000 / rate) : start;
            if (!held && std::chrono::steady_clock::now() >= due) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::size_t n = std::min(kPiece, body_.size() - at);
        const std::int64_t hold = HoldAt;
        // Cuts the piece so that sending stops exactly at the hold: with HoldAt 5000, 4096 bytes
        // go out, then 904. A hold already passed leaves n alone, as the subtraction would wrap.
        if (hold > static_cast<std::int64_t>(at)) n = std::min(n, static_cast<std::size_t>(hold) - at);
        if (!c.Send(std::string_view(body_).substr(at, n))) return;
        at += n;
        sent += n;
    }
}

std::shared_ptr<RangedFile> HttpServer::ServeRanged(const std::string& path, std::string body) {
    // The handler and the test share ownership, so the object stays valid for whichever keeps it
    // longer.
    auto file = std::make_shared<RangedFile>(std::move(body));
    Handle(path, [file](const HttpRequest& req, HttpConn& c) { file->Answer(req, c); });
    return file;
}

}  // namespace testsupport
