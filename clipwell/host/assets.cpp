/*
 * Maps file names to MIME types by their ending, and request paths to embedded files by exact,
 * case-sensitive comparison.
 */
#include "host/assets.h"

namespace host {

std::string_view MIMEType(std::string_view path) {
    struct kind {
        std::string_view ext, mime;
    };
    static constexpr kind kinds[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
    };
    for (const auto& k : kinds) {
        // The size check keeps the subtraction from wrapping. For "a.js" the last 3 of 4
        // characters are compared, so ".woff" cannot match "a.woff2".
        if (path.size() >= k.ext.size() && path.substr(path.size() - k.ext.size()) == k.ext) return k.mime;
    }
    return "application/octet-stream";
}

const Asset* FindAsset(std::string_view requestPath) {
    // Without ? or # the search gives npos and substr keeps the whole path; "/?x" becomes "/".
    std::string_view path = requestPath.substr(0, requestPath.find_first_of("?#"));
    if (path.empty() || path == "/") path = "/index.html";
    for (const Asset& a : Assets()) {
        if (a.Path == path) return &a;
    }
    return nullptr;
}

}  // namespace host
