#include "setup/cmdline.h"

#include "platform/env.h"

namespace setup {

namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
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
            const std::string_view name = s.substr(i + 2, close - i - 2);
            if (!name.empty()) out += platform::Getenv(name);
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
            if (i + 1 < args.size()) return args[i + 1];
            continue;
        }
        if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') return a.substr(name.size() + 1);
    }
    return {};
}

bool hasAutoStart(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == kAutoStartOption) return true;
    return false;
}

std::string quoteCommandArg(std::string_view arg) {
    if (arg.empty()) return "\"\"";
    const bool wrap = arg.find_first_of(" \t\"") != std::string_view::npos;
    // Backslashes are literal except in front of a quote: there each one is
    // doubled and the quote gets one more. A folder ending in a backslash
    // therefore keeps it when the closing quote follows.
    std::string out;
    if (wrap) out.push_back('"');
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out.push_back(c);
    }
    out.append(wrap ? slashes * 2 : slashes, '\\');
    if (wrap) out.push_back('"');
    return out;
}

std::string commandLineArgs(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line.push_back(' ');
        line += quoteCommandArg(args[i]);
    }
    return line;
}

}  // namespace setup
