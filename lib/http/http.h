#pragma once
// One HTTP client for the whole product: libcurl on Linux, WinHTTP on Windows.
//
// Get sends a GET, follows redirects and gives the final response as soon as
// its headers have arrived; the body is then streamed through Response::Body.
// The client's time limit covers everything: connecting, redirects and reading
// the whole body. A stop request on the request's token ends a waiting Get or
// Read at once with core::Cancelled(). Closing (destroying) the body closes
// the connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/io.h"

namespace http {

struct Request {
    std::string URL;
    std::vector<std::pair<std::string, std::string>> Headers;  // e.g. {"Range", "bytes=100-"}
    std::stop_token Stop;
};

struct Response {
    int StatusCode = 0;
    std::string Status;               // the code and its reason phrase: "404 Not Found"
    std::int64_t ContentLength = -1;  // -1 when the server announces none
    std::string URL;                  // the address that answered, after redirects
    // Reads the body. A connection that ends before the announced length is an
    // error, never a short body.
    std::unique_ptr<core::Reader> Body;

    bool OK() const { return StatusCode >= 200 && StatusCode <= 299; }
};

struct ClientOptions {
    std::chrono::milliseconds Timeout{0};  // overall limit per request; 0 = none
    int MaxRedirects = 10;
    std::string UserAgent = "VelantraClipwell/1.0.1";
    // PEM certificates to trust in place of the system's (a private test
    // authority). Only the libcurl client can take them; on Windows a client
    // given one refuses every request rather than trust something else.
    std::string CAFile;
};

class Client {
public:
    virtual ~Client() = default;
    // A transport failure (no connection, a time-out, too many redirects) is an
    // error; any HTTP status is a response.
    virtual core::Result<Response> Get(const Request& request) = 0;
};

std::unique_ptr<Client> NewClient(ClientOptions options);

// The standard reason phrase of a status code ("Not Found"), or "" when unknown.
std::string_view StatusText(int code);
// "<code> <reason>", taking the standard phrase when the server sent none.
std::string StatusLine(int code, std::string_view reason);

// Errors of the transport, marked so callers can tell them apart.
core::Error TimeoutError(std::string_view url, std::string_view detail);
core::Error TransportError(std::string_view url, std::string_view detail);
core::Error TruncatedBodyError(std::string_view url, std::int64_t got, std::int64_t announced);

}  // namespace http
