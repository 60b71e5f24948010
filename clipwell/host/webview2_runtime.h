#pragma once
// Finding the installed WebView2 runtime: which version the registry names,
// whether it is new enough, and where its loader DLL is. The rules are pure
// (the registry and the file system come in as functions) so they are tested
// on every platform; webview2_install_win.cpp reads the real registry.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace webview2 {

// The runtime's product code under EdgeUpdate.
inline constexpr std::string_view kRuntimeGUID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view kMinimumVersion = "94.0.992.31";

struct Version {
    std::array<std::uint32_t, 4> Parts{};
    auto operator<=>(const Version&) const = default;
    std::string Text() const;
};

// Exactly four decimal numbers separated by dots ("120.0.2210.91").
std::optional<Version> ParseVersion(std::string_view text);
Version MinimumVersion();

enum class Hive { LocalMachine, CurrentUser };

// The keys read, relative to the hive. The machine-wide keys are read in the
// 32-bit view (WOW6432Node on 64-bit Windows), where the runtime registers.
std::string ClientsKey();      // value "pv": the installed version
std::string ClientStateKey();  // value "EBWebView": the installed folder

// Reads one string value: nullopt when the key or the value is missing.
using RegistryReader =
    std::function<std::optional<std::string>(Hive, const std::string& key, const std::string& value)>;
using FileExists = std::function<bool(const std::string& path)>;

struct Runtime {
    Hive Where = Hive::LocalMachine;
    Version Installed;
    std::string DLL;  // <EBWebView>\EBWebView\x64\EmbeddedBrowserWebView.dll
};

struct Lookup {
    std::optional<Runtime> Usable;     // new enough and its DLL is there
    std::optional<Version> Installed;  // the newest version registered, usable or not
};

// Machine-wide first, then per user; the newest usable installation wins.
Lookup FindRuntime(const RegistryReader& read, const FileExists& exists);

}  // namespace webview2
