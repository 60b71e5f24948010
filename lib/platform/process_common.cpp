/*
 * Holds the parts of starting programs that work on text: wording for how a process ended, quoting
 * for Windows command lines, and the search for a program through PATH. The command line is built
 * in layers, from one quoted argument to the joined list to the full line with the program in
 * front. The PATH search first reduces the variable to absolute folders, then tests the name in
 * each.
 */
#include <cstdio>

#include "platform/process.h"

#include "platform/env.h"
#include "platform/fs.h"

namespace platform {

std::string ExitCodeText(std::uint32_t code) {
    // Large codes are easier to recognise in hex: 3221225477 reads as 0xc0000005, while 65535
    // stays decimal.
    if (code >= 65536) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%x", code);
        return std::string("exit status ") + buf;
    }
    return "exit status " + std::to_string(code);
}

std::string ExitStatusText(const ProcessResult& r) {
    switch (r.outcome) {
        case ProcessResult::Outcome::Exited: return ExitCodeText(r.exitCode);
        case ProcessResult::Outcome::Signaled: return "signal: " + std::to_string(r.signal);
        case ProcessResult::Outcome::TimedOut: return "process timed out";
        case ProcessResult::Outcome::Cancelled: return "process cancelled";
    }
    // Reached only if outcome holds a value outside the enumeration.
    return "exit status unknown";
}

std::string QuoteWindowsArg(std::string_view s) {
    // Without the quotes an empty argument would vanish and shift those after it.
    if (s.empty()) return "\"\"";
    bool needsBackslash = false, hasSpace = false;
    for (char c : s) {
        if (c == '"' || c == '\\') needsBackslash = true;
        if (c == ' ' || c == '\t') hasSpace = true;
    }
    if (!needsBackslash && !hasSpace) return std::string(s);
    if (!needsBackslash) return "\"" + std::string(s) + "\"";
    // Backslashes count only before a quote: double them there, and before
    // the closing quote when the argument is quoted.
    std::string out;
    if (hasSpace) out.push_back('"');
    std::size_t slashes = 0;
    for (char c : s) {
        if (c == '\\') {
            ++slashes;
        } else if (c == '"') {
            // The backslashes before the quote are already in out, so adding as many again plus
            // one doubles them and escapes the quote: a\"b becomes a\\\"b.
            out.append(slashes + 1, '\\');
            slashes = 0;
        } else {
            slashes = 0;
        }
        out.push_back(c);
    }
    if (hasSpace) {
        out.append(slashes, '\\');
        out.push_back('"');
    }
    return out;
}

std::string JoinWindowsArgs(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line.push_back(' ');
        line += QuoteWindowsArg(args[i]);
    }
    return line;
}

std::string BuildWindowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
    // The program name is split by simpler rules (no backslash escapes, and a
    // Windows path holds no quote): it goes in quotes whole.
    std::string line = "\"" + std::string(program) + "\"";
    if (!args.empty()) line += " " + JoinWindowsArgs(args);
    return line;
}

std::vector<std::string> PathFolders() {
    const std::string list = Getenv("PATH");
    std::vector<std::string> dirs;
    std::size_t pos = 0;
    // pos may equal the size, which yields one last empty entry that is dropped below; pos then
    // passes the size and the loop ends.
    while (pos <= list.size()) {
        std::size_t end = list.find(kPathListSeparator, pos);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(pos, end - pos);
        pos = end + 1;
        // Windows allows quoted entries; an empty or relative one would mean the current folder.
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty() || !IsAbsPath(dir)) continue;
        dirs.push_back(std::move(dir));
    }
    return dirs;
}

core::Result<std::string> FindInPath(std::string_view name) {
    for (const auto& dir : PathFolders()) {
        std::string candidate = JoinPath({dir, name});
        // The first match in PATH order wins; a folder of that name or a failed Stat moves the
        // search on. The name is tried as given, with no extension added.
        if (auto st = Stat(candidate); st && !st->isDir) return candidate;
    }
    // The error code lets callers tell a missing program from other failures without reading the
    // text.
    return core::Fail(core::Error("exec: \"" + std::string(name) + "\": executable file not found in %PATH%",
                                  std::make_error_code(std::errc::no_such_file_or_directory)));
}

}  // namespace platform
