/*
 * Holds the parts of the HTTP client that do not depend on the transport: the text of a status and
 * the errors for a failed request. A transport passes in the code and reason it received, or the
 * address and details of the failure, and gets back a uniform text or a tagged error. Nothing here
 * keeps state.
 */
#include "http/http.h"

namespace http {

// The views point at string literals, so they stay valid for the whole run.
std::string_view StatusText(int code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        // Codes outside the table, such as 299, give an empty view, which StatusLine takes as
        // having no phrase to add.
        default: return "";
    }
}

std::string StatusLine(int code, std::string_view reason) {
    std::string line = std::to_string(code);
    // HTTP/2 has no reason phrase; fall back to the standard one.
    std::string_view r = reason.empty() ? StatusText(code) : reason;
    // With no phrase from either source the line is the bare number, without a trailing space: 299
    // gives "299", while 404 with an empty reason gives "404 Not Found".
    if (!r.empty()) {
        line += ' ';
        line += r;
    }
    return line;
}

// Carries the timed_out code as well as its own tag, which sets it apart from the two errors below
// that share the "transport" tag.
core::Error TimeoutError(std::string_view url, std::string_view detail) {
    return core::Error(core::Sprintf("GET %s: request timed out (%s)", url, detail),
                       std::make_error_code(std::errc::timed_out))
        .Tag("timeout");
}

// Has no error code, unlike its neighbours, so only the tag and the text describe the failure.
core::Error TransportError(std::string_view url, std::string_view detail) {
    return core::Error(core::Sprintf("GET %s: %s", url, detail)).Tag("transport");
}

// For a body that ended early: with 10 of 50 bytes read, the text ends in "connection closed after
// 10 of 50 bytes". The connection_aborted code distinguishes it from a plain transport error.
core::Error TruncatedBodyError(std::string_view url, std::int64_t got, std::int64_t announced) {
    return core::Error(core::Sprintf("GET %s: connection closed after %d of %d bytes", url, got, announced),
                       std::make_error_code(std::errc::connection_aborted))
        .Tag("transport");
}

}  // namespace http
