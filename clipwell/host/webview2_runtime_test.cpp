/*
 * Checks how version strings are parsed and ordered, and how a WebView2 runtime is chosen from
 * what the registry and the disk report. The lookup takes both sources as functions, so each case
 * supplies a map of registry values and a set of file paths in place of the real machine. Two
 * answers are checked apart: the version registered, and the DLL that can be loaded. They can
 * disagree, as when a registered runtime is too old or its DLL is absent.
 */
#include "host/webview2_runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

using webview2::Hive;

TEST(WebView2Version, ParsesFourNumbersAndComparesThemOneByOne) {
    struct Case {
        const char* a;
        const char* b;
        int order;  // sign of a <=> b
    } cases[] = {
        {"94.0.992.31", "94.0.992.31", 0},
        {"94.0.992.30", "94.0.992.31", -1},
        {"94.0.1000.0", "94.0.992.31", 1},     // numbers, not text: 1000 > 992
        {"100.0.0.0", "94.0.992.31", 1},       // "100" sorts before "94" as text
        {"93.9.9999.9999", "94.0.0.0", -1},
        {"120.0.2210.91", "120.0.2210.133", -1},
        {"4294967295.0.0.0", "4294967294.9.9.9", 1},
    };
    for (const auto& c : cases) {
        auto a = webview2::ParseVersion(c.a), b = webview2::ParseVersion(c.b);
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        auto cmp = *a <=> *b;
        // Reduces the ordering to -1, 0 or 1 so it can be compared with the table's int.
        int got = cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
        EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(webview2::ParseVersion("120.0.2210.91")->Text(), "120.0.2210.91");
    // Exactly four unsigned fields are accepted, with no spaces, sign, empty field or trailing
    // dot. 4294967296 is one more than 32 bits hold and must be refused rather than wrap to 0;
    // 4294967295 parses in the table above.
    for (const char* bad : {"", "94", "94.0.992", "94.0.992.31.1", "94.0.992.x", " 94.0.992.31", "94.0.992.31 ",
                            "94..992.31", "-1.0.0.0", "94.0.992.31.", "4294967296.0.0.0"}) {
        EXPECT_FALSE(webview2::ParseVersion(bad)) << "'" << bad << "'";
    }
}

TEST(WebView2Lookup, ReadsTheRegistryAsTheRuntimeRegistersItself) {
    // Both key paths are written out in full, so a change to what ClientsKey() or ClientStateKey()
    // returns fails here instead of passing unnoticed through the cases.
    const std::string clients = "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    const std::string state = "Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    EXPECT_EQ(webview2::ClientsKey(), clients);
    EXPECT_EQ(webview2::ClientStateKey(), state);
    const std::string machineDir = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
    const std::string userDir = "C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.1.2";
    // The table keeps c_str() pointers into these two strings, so they must outlive it and stay
    // unchanged.
    const std::string machineDLL = machineDir + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    const std::string userDLL = userDir + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    using Values = std::map<std::tuple<Hive, std::string, std::string>, std::string>;
    struct Case {
        const char* name;
        Values values;
        std::set<std::string> files;
        const char* installed;  // nullptr: none registered
        const char* usableDLL;  // nullptr: none usable
    } cases[] = {
        {"nothing registered", {}, {machineDLL}, nullptr, nullptr},
        {"machine-wide",
         {{{Hive::LocalMachine, clients, "pv"}, "120.0.2210.91"},
          {{Hive::LocalMachine, state, "EBWebView"}, machineDir}},
         {machineDLL},
         "120.0.2210.91",
         machineDLL.c_str()},
        {"per user",
         {{{Hive::CurrentUser, clients, "pv"}, "121.0.1.2"}, {{Hive::CurrentUser, state, "EBWebView"}, userDir + "\\"}},
         {userDLL},
         "121.0.1.2",
         userDLL.c_str()},
        {"both: the newer wins",
         {{{Hive::LocalMachine, clients, "pv"}, "120.0.2210.91"},
          {{Hive::LocalMachine, state, "EBWebView"}, machineDir},
          {{Hive::CurrentUser, clients, "pv"}, "121.0.1.2"},
          {{Hive::CurrentUser, state, "EBWebView"}, userDir}},
         {machineDLL, userDLL},
         "121.0.1.2",
         userDLL.c_str()},
        {"the newer one's DLL is missing: the older serves",
         {{{Hive::LocalMachine, clients, "pv"}, "120.0.2210.91"},
          {{Hive::LocalMachine, state, "EBWebView"}, machineDir},
          {{Hive::CurrentUser, clients, "pv"}, "121.0.1.2"},
          {{Hive::CurrentUser, state, "EBWebView"}, userDir}},
         {machineDLL},
         "121.0.1.2",
         machineDLL.c_str()},
        {"uninstalled leaves 0.0.0.0",
         {{{Hive::LocalMachine, clients, "pv"}, "0.0.0.0"}, {{Hive::LocalMachine, state, "EBWebView"}, machineDir}},
         {machineDLL},
         nullptr,
         nullptr},
        {"too old",
         {{{Hive::LocalMachine, clients, "pv"}, "94.0.992.30"}, {{Hive::LocalMachine, state, "EBWebView"}, machineDir}},
         {machineDLL},
         "94.0.992.30",
         nullptr},
        {"exactly the minimum",
         {{{Hive::CurrentUser, clients, "pv"}, "94.0.992.31"}, {{Hive::CurrentUser, state, "EBWebView"}, userDir}},
         {userDLL},
         "94.0.992.31",
         userDLL.c_str()},
        {"garbage version",
         {{{Hive::LocalMachine, clients, "pv"}, "latest"}, {{Hive::LocalMachine, state, "EBWebView"}, machineDir}},
         {machineDLL},
         nullptr,
         nullptr},
        {"version but no folder",
         {{{Hive::LocalMachine, clients, "pv"}, "120.0.2210.91"}},
         {machineDLL},
         "120.0.2210.91",
         nullptr},
        {"empty folder value",
         {{{Hive::LocalMachine, clients, "pv"}, "120.0.2210.91"}, {{Hive::LocalMachine, state, "EBWebView"}, ""}},
         {"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
         "120.0.2210.91",
         nullptr},
        {"folder registered under the other hive only",
         {{{Hive::LocalMachine, clients, "pv"}, "120.0.2210.91"},
          {{Hive::CurrentUser, state, "EBWebView"}, machineDir}},
         {machineDLL},
         "120.0.2210.91",
         nullptr},
    };
    for (const auto& c : cases) {
        // A missing value gives nullopt, while a value stored as "" comes back as an empty string;
        // the cases tell the two apart.
        auto read = [&](Hive h, const std::string& key, const std::string& value) -> std::optional<std::string> {
            auto it = c.values.find({h, key, value});
            if (it == c.values.end()) return std::nullopt;
            return it->second;
        };
        // Paths must match exactly. The per-user folder ends in a backslash, so joining it with a
        // second one would miss the file listed.
        auto exists = [&](const std::string& path) { return c.files.contains(path); };
        auto got = webview2::FindRuntime(read, exists);
        if (c.installed) {
            ASSERT_TRUE(got.Installed) << c.name;
            EXPECT_EQ(got.Installed->Text(), c.installed) << c.name;
        } else {
            EXPECT_FALSE(got.Installed) << c.name;
        }
        if (c.usableDLL) {
            ASSERT_TRUE(got.Usable) << c.name;
            EXPECT_EQ(got.Usable->DLL, c.usableDLL) << c.name;
        } else {
            // In the empty folder case the file set holds the very path that joining "" would
            // give, so finding that file must not be enough.
            EXPECT_FALSE(got.Usable) << c.name;
        }
    }
}
