#pragma once
// A small loopback HTTP/1.1 server for tests (127.0.0.1, a free port, one
// request per connection). Handlers write raw responses, so tests can play
// the servers that downloads must survive: dropped connections, stalls, no
// announced length. Debian's cpp-httplib ships its implementation only as a
// Linux library, so it cannot serve the Windows tests; this one builds on
// both.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

struct HttpRequest {
    std::string Method;
    std::string Path;                            // without the query
    std::map<std::string, std::string> Headers;  // names lower-cased
    std::string Header(const std::string& lowerName) const {
        auto it = Headers.find(lowerName);
        return it == Headers.end() ? std::string() : it->second;
    }
};

class HttpConn {
public:
    explicit HttpConn(std::intptr_t sock, const std::atomic<bool>& stopping) : sock_(sock), stopping_(stopping) {}
    // Sends raw bytes; false when the peer has gone.
    bool Send(std::string_view bytes);
    // A whole response with Content-Length.
    bool Respond(int code, std::string_view reason, std::string_view body,
                 const std::vector<std::pair<std::string, std::string>>& headers = {});
    bool Stopping() const { return stopping_; }

private:
    std::intptr_t sock_;
    const std::atomic<bool>& stopping_;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpConn&)>;

// A file served as a download site serves it: a "Range: bytes=N-" request gets
// 206 and the rest from N. Tests slow it down, hold it at an offset and read
// which ranges were asked for.
class RangedFile {
public:
    explicit RangedFile(std::string body) : body_(std::move(body)) {}
    const std::string& Body() const { return body_; }
    // Bytes per second for every response; 0 sends as fast as the socket takes them.
    std::atomic<std::int64_t> BytesPerSecond{0};
    // A response stops sending at this offset of the file until it changes
    // (or the server stops); -1 holds nothing.
    std::atomic<std::int64_t> HoldAt{-1};
    // Every request's Range header in arrival order, "" for a request without one.
    std::vector<std::string> Ranges();
    void Answer(const HttpRequest& req, HttpConn& c);

private:
    std::string body_;
    std::mutex mu_;
    std::vector<std::string> ranges_;
};

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Register handlers before Start.
    void Handle(const std::string& path, HttpHandler handler);
    void Start();
    // Ends every connection and waits for the handlers; call it before
    // anything the handlers use goes away. The destructor calls it too.
    void Stop();
    std::string URL(std::string_view path) const;
    int Port() const { return port_; }
    // How many requests reached the given path.
    int Hits(const std::string& path);

    // Serves body whole, with Content-Length.
    void Serve(const std::string& path, std::string body);
    // Serves a status with its reason phrase and a body.
    void ServeStatus(const std::string& path, int code, std::string reason, std::string body = {});
    // Serves body in chunked encoding, without announcing a length.
    void ServeChunked(const std::string& path, std::string body);
    // Announces `announced` bytes, sends body and drops the connection.
    void ServeDropping(const std::string& path, std::string body, std::size_t announced);
    // Sends headers and one byte, then nothing more until the server stops.
    void ServeStalling(const std::string& path);
    // Streams a file from disk with Content-Length (for bodies too big to hold).
    void ServeFile(const std::string& path, std::string filePath);
    // Serves body with Range support; the returned object steers and records it.
    std::shared_ptr<RangedFile> ServeRanged(const std::string& path, std::string body);
    // Answers 302 with Location target.
    void Redirect(const std::string& path, std::string target);

private:
    void AcceptLoop();
    void Serve(std::intptr_t sock);

    std::intptr_t listener_ = -1;
    bool stopped_ = false;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::map<std::string, HttpHandler> handlers_;
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> conns_;
    std::vector<std::intptr_t> open_;
    std::map<std::string, int> hits_;
};

namespace sock {
// The platform's sockets, split by file.
bool Init();
std::intptr_t ListenLoopback(int& port);
std::intptr_t Accept(std::intptr_t listener);
bool SendAll(std::intptr_t s, const char* data, std::size_t n);
long Recv(std::intptr_t s, char* buf, std::size_t n);
void Shutdown(std::intptr_t s);
void Close(std::intptr_t s);
}  // namespace sock

}  // namespace testsupport
