/*
 * Turns the install-folder text and the argument list into plain values. Folder text passes
 * through two stages on one string: manifest placeholders first, then one left-to-right
 * environment pass. So a "$" that comes from a product name is still expanded, while one inside a
 * variable's value is not. The argument helpers keep no state and compare case-sensitively.
 */
#include "setup/cmdline.h"

#include <algorithm>

#include "platform/env.h"

namespace setup {

namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that contains its own placeholder
    // cannot loop forever. from must not be empty.
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isSpecialName(char c) {
    return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' || (c >= '0' && c <= '9');
}

// "$NAME", "${NAME}" and the one-character names, as shell-like expansion does.
std::string expandEnv(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '$' || i + 1 >= s.size()) {
            out.push_back(s[i++]);
            continue;
        }
        const char next = s[i + 1];
        if (next == '{') {
            const std::size_t close = s.find('}', i + 2);
            if (close == std::string_view::npos) {
                // An unclosed brace is dropped with the dollar sign; the rest stays.
                i += 2;
                continue;
            }
            // For "${A}x" at i = 0, close is 3, the name is the one character at 2, and scanning
            // resumes at 4.
            const std::string_view name = s.substr(i + 2, close - i - 2);
            if (!name.empty()) out += platform::Getenv(name);
            // Tested before isNameChar because digits pass both: "$1abc" reads the variable "1"
            // and leaves "abc" as text.
            i = close + 1;
        } else if (isSpecialName(next)) {
            out += platform::Getenv(std::string_view(&s[i + 1], 1));
            i += 2;
        } else if (isNameChar(next)) {
            std::size_t end = i + 1;
            while (end < s.size() && isNameChar(s[end])) ++end;
            out += platform::Getenv(s.substr(i + 1, end - i - 1));
            i = end;
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

}  // namespace

std::string expandInstallDir(std::string_view text, const vlpackage::Manifest& m) {
    std::string s(text);
    replaceAll(s, "%ProductName%", m.Product.Name);
    replaceAll(s, "%CompanyName%", m.Product.Company);
    return expandEnv(s);
}

std::string commandLineValue(const std::vector<std::string>& args, std::string_view name) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == name) {
            // The next argument is taken as it is, even when it looks like another option.
            if (i + 1 < args.size()) return args[i + 1];
            continue;
        }
        // The size test keeps a[name.size()] inside the text, and requiring "=" there rejects
        // longer names such as "--install-dirx".
        if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') return a.substr(name.size() + 1);
    }
    return {};
}

bool hasAutoStart(const std::vector<std::string>& args) {
    return std::ranges::any_of(args, [](const std::string& a) { return a == kAutoStartOption; });
}

bool wasRelaunched(const std::vector<std::string>& args) {
    return std::ranges::any_of(args, [](const std::string& a) { return a == kElevatedOption; });
}

}  // namespace setup
