/*
 * Picks the runtime to use from what the registry names, with each version passing through
 * ParseVersion before it is compared. FindRuntime keeps two answers side by side, the newest
 * version registered and the newest that can be loaded, so a caller can tell "too old or
 * incomplete" from "not there".
 */
#include "host/webview2_runtime.h"

#include <charconv>

namespace webview2 {

std::string Version::Text() const {
    return std::to_string(Parts[0]) + "." + std::to_string(Parts[1]) + "." + std::to_string(Parts[2]) + "." +
           std::to_string(Parts[3]);
}

std::optional<Version> ParseVersion(std::string_view text) {
    Version v;
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        std::size_t end = pos;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == pos) return std::nullopt;
        // A number too large for 32 bits, such as 4294967296, is refused here instead of wrapping
        // round.
        auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, v.Parts[i]);
        if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
        pos = end;
    }
    if (pos != text.size()) return std::nullopt;
    return v;
}

// The constant always parses; the fallback only keeps the access checked.
Version MinimumVersion() { return ParseVersion(kMinimumVersion).value_or(Version{}); }

std::string ClientsKey() { return R"(Software\Microsoft\EdgeUpdate\Clients\)" + std::string(kRuntimeGUID); }
std::string ClientStateKey() { return R"(Software\Microsoft\EdgeUpdate\ClientState\)" + std::string(kRuntimeGUID); }

Lookup FindRuntime(const RegistryReader& read, const FileExists& exists) {
    Lookup out;
    const Version zero{};
    for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
        auto pv = read(hive, ClientsKey(), "pv");
        if (!pv) continue;
        auto version = ParseVersion(*pv);
        // "0.0.0.0" is what an uninstalled runtime leaves behind.
        if (!version || *version == zero) continue;
        // Recorded before the checks below, so an old or incomplete installation is still
        // reported.
        if (!out.Installed || *version > *out.Installed) out.Installed = version;
        if (*version < MinimumVersion()) continue;
        auto folder = read(hive, ClientStateKey(), "EBWebView");
        if (!folder) continue;
        std::string dir = *folder;
        while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
        if (dir.empty()) continue;
        std::string dll = dir + R"(\EBWebView\x64\EmbeddedBrowserWebView.dll)";
        if (!exists(dll)) continue;
        // Strictly greater, so at equal versions the machine-wide one, read first, stays.
        if (!out.Usable || *version > out.Usable->Installed) out.Usable = Runtime{hive, *version, dll};
    }
    return out;
}

}  // namespace webview2
