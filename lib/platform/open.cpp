/*
 * Checks a path and turns it into the text another program is started with. Callers run
 * checkOpenable first, because the builders never look at the disk. For D-Bus, showItemsArgs wraps
 * what fileURI returns; for Explorer, explorerSelectParams yields one finished string.
 */
#include <cctype>
#include <cstdio>

#include "platform/fs.h"
#include "platform/open_internal.h"
#include "platform/pathrules.h"

namespace platform::detail {

core::Result<> checkOpenable(const std::string& path) {
    if (!IsAbsPath(path)) return core::Fail(core::Error("Dosya yolu tam değil: " + path));
    auto st = Stat(path);
    if (!st) return core::Fail(core::Error("Dosya bulunamadı: " + path));
    return {};
}

std::string fileURI(std::string_view absPath) {
    std::string uri = "file://";
    for (char ch : absPath) {
        // Unsigned, since isalnum is undefined for negative values and %02X would print a
        // sign-extended one too long: "ı" is bytes C4 B1 and gives "%C4%B1".
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            uri += ch;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    return uri;
}

std::vector<std::string> showItemsArgs(std::string_view absPath) {
    // The URI sits in a one-element GVariant array; the empty last argument is the startup id.
    return {"call",
            "--session",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1.ShowItems",
            "['" + fileURI(absPath) + "']",
            ""};
}

core::Result<std::string> explorerSelectParams(std::string_view path) {
    // An empty path passes this loop and is refused by IsAbs below.
    for (char ch : path) {
        if (ch == '"' || static_cast<unsigned char>(ch) < 0x20) {
            return core::Fail(core::Error("Dosya yolu klasörde gösterilemez: " + std::string(path)));
        }
    }
    if (!winpath::IsAbs(path)) return core::Fail(core::Error("Dosya yolu tam değil: " + std::string(path)));
    std::string native(path);
    for (char& ch : native) {
        if (ch == '/') ch = '\\';
    }
    return "/select,\"" + native + "\"";
}

}  // namespace platform::detail
