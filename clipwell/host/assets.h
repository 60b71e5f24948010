#pragma once
// The page's built files, embedded in the program at build time.

#include <span>
#include <string_view>

namespace host {

struct Asset {
    std::string_view Path;  // "/index.html", "/assets/index-1a2b.js"
    std::string_view MIME;  // with "; charset=utf-8" for text
    std::string_view Data;
};

// Every embedded file.
std::span<const Asset> Assets();

// The file a request path names: "/" is "/index.html"; a query or fragment is
// ignored; anything not embedded gives nullptr (nothing is read from disk).
const Asset* FindAsset(std::string_view requestPath);

// The MIME type served for a file name.
std::string_view MIMEType(std::string_view path);

}  // namespace host
