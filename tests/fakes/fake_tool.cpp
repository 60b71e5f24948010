// A stand-in for yt-dlp, ffmpeg and deno in tests. Copied into a tool folder as
// "yt-dlp" or "ffmpeg" ("yt-dlp.exe", "ffmpeg.exe" on Windows), it reads what to
// do from, in this order:
//   - the file given by --fake-script;
//   - a script carried in its own file: a copy with the script appended, then its
//     length as 10 decimal digits, then the line "#clipwell-fake-script\n"
//     (testsupport::FakeToolWithScript makes one). A release served to the
//     installer is such a copy: it keeps its behaviour under any name, the
//     temporary one of the installer's version check included, and two copies
//     with different scripts have different digests;
//   - a side file named like itself with ".fake" in place of any extension
//     ("yt-dlp.fake").
// One command a line:
//
//   stdout TEXT            TEXT and a line feed on standard output
//   stderr TEXT            the same on standard error
//   stdout-raw TEXT        TEXT without a line feed
//   stdout-repeat N TEXT   N lines of TEXT
//   stderr-repeat N TEXT   the same on standard error
//   stdout-fill N BYTE     N bytes of the hex BYTE, no line feed
//   stdout-file PATH       the bytes of a file
//   stdout-env NAME        "NAME=" and the variable's value (empty when unset)
//   env NAME PATH          append that line to PATH instead
//   sleep MS               wait
//   wait-for PATH          wait until PATH exists (a test says when to go on)
//   args PATH              append this run's arguments to PATH, one per line
//   touch PATH             create an empty file
//   out-append NAME TEXT   append TEXT to the file NAME in the folder of the "-o"
//                          argument's template (where yt-dlp writes), creating it
//   out-move FROM TO       rename a file in that folder
//   pid PATH               write this process's id into PATH
//   pid-append PATH        append it as a line to PATH
//   cwd PATH               write the working folder into PATH
//   spawn-holder MS PATH   start a copy of itself that shares the standard output and
//                          error, writes its process id into PATH, sleeps MS and prints
//                          "holder done": a child left behind holding the pipes
//   spawn-holder-apart MS PATH  the same holder in a process group of its own, out of
//                          reach of the run's kill (POSIX only)
//   lend-output PATH       hand copies of the standard output and error to the process
//                          whose id PATH holds, which outlives this one (Windows only)
//   spawn-sleeper MS PATH  start a child (a copy of itself) that writes PATH after MS,
//                          as yt-dlp starts ffmpeg
//   when-arg ARG           the commands up to "end" run only when ARG is an argument
//   when-missing PATH      the commands up to "end" run only when PATH does not exist
//                          (with touch: a first run that behaves unlike the later ones)
//   end
//   fetch URL FILE [CHUNK] downloads URL as yt-dlp does: into FILE.part (a relative
//                          FILE lies in the folder of the -o argument, else the working
//                          folder), continuing an existing .part with "Range: bytes=N-",
//                          printing "[download] Destination:" and a "[progress]" line (the
//                          runner's progress template) after every CHUNK bytes (default
//                          65536), then renaming FILE.part to FILE. A failure prints
//                          "ERROR: ..." and exits with 1. URL and FILE have no spaces.
//   exit CODE              stop here with CODE (default 0)
//
// TEXT understands \n, \r, \t, \\ and \xHH. Lines starting with "#" are comments.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "holder.h"
#include "http/http.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

std::string Unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        char c = s[++i];
        switch (c) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'x':
                if (i + 2 < s.size() + 1) {
                    out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
                    i += 2;
                }
                break;
            default: out.push_back(c);
        }
    }
    return out;
}

void Write(FILE* f, std::string_view data) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fflush(f);
}

// The script appended to the program file, if any.
std::optional<std::string> EmbeddedScript(const std::string& self) {
    static constexpr std::string_view kMarker = "#clipwell-fake-script\n";
    auto f = platform::File::Open(self, platform::File::Mode::Read);
    if (!f) return std::nullopt;
    auto size = f->Size();
    const std::size_t tail = kMarker.size() + 10;
    if (!size || *size < tail) return std::nullopt;
    std::string end(tail, '\0');
    auto n = f->ReadAt(end.data(), tail, *size - tail);
    if (!n || *n != tail || !std::string_view(end).ends_with(kMarker)) return std::nullopt;
    const std::uint64_t length = std::stoull(end.substr(0, 10));
    if (length > *size - tail) return std::nullopt;
    std::string script(length, '\0');
    n = f->ReadAt(script.data(), length, *size - tail - length);
    if (!n || *n != length) return std::nullopt;
    return script;
}

std::pair<std::string, std::string> Split(std::string_view line) {
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) return {std::string(line), {}};
    return {std::string(line.substr(0, sp)), std::string(line.substr(sp + 1))};
}

// The folder yt-dlp would write into: that of the output template after -o.
std::string OutputFolder(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-o") continue;
        const std::string& tmpl = args[i + 1];
        auto sep = tmpl.find_last_of("/\\");
        if (sep != std::string::npos) return tmpl.substr(0, sep);
    }
    return {};
}

std::string ProgressLine(std::uint64_t have, std::int64_t total) {
    char line[96];
    if (total > 0) {
        std::snprintf(line, sizeof line, "[progress]%5.1f%%;;;  1.00MiB/s;;;00:01\n",
                      100.0 * static_cast<double>(have) / static_cast<double>(total));
    } else {
        std::snprintf(line, sizeof line, "[progress]  N/A%%;;;Unknown B/s;;;Unknown\n");
    }
    return line;
}

int Fail(const std::string& text) {
    Write(stderr, "ERROR: " + text + "\n");
    return 1;
}

// The "fetch" command: a resumable download through the product's HTTP client.
int Fetch(const std::string& rest, const std::vector<std::string>& args) {
    auto [url, more] = Split(rest);
    auto [name, chunkText] = Split(more);
    const std::size_t chunk = chunkText.empty() ? 65536 : static_cast<std::size_t>(std::stoull(chunkText));
    std::string file = name;
    const std::string folder = OutputFolder(args);
    if (!folder.empty() && !std::filesystem::path(name).is_absolute()) file = platform::JoinPath({folder, name});
    const std::string part = file + ".part";
    std::uint64_t have = 0;
    if (auto st = platform::Stat(part)) have = static_cast<std::uint64_t>(st->size);
    Write(stdout, "[download] Destination: " + file + "\n");
    http::Request req{.URL = url};
    if (have > 0) {
        req.Headers.emplace_back("Range", "bytes=" + std::to_string(have) + "-");
        Write(stdout, "[download] Resuming download at byte " + std::to_string(have) + "\n");
    }
    auto client = http::NewClient({});
    auto resp = client->Get(req);
    if (!resp) return Fail(resp.error().Text());
    if (resp->StatusCode == 200) {
        have = 0;  // the server sends everything again
    } else if (resp->StatusCode != 206) {
        return Fail("HTTP Error " + resp->Status);
    }
    const std::int64_t total = resp->ContentLength < 0 ? -1 : resp->ContentLength + static_cast<std::int64_t>(have);
    auto out = platform::File::Open(part, have > 0 ? platform::File::Mode::Append : platform::File::Mode::Create);
    if (!out) return Fail(out.error().Text());
    // Bytes go to the file as they arrive (a paused download keeps all it got);
    // a progress line follows every whole chunk and the end.
    std::string buf(chunk, '\0');
    std::size_t inChunk = 0;
    for (;;) {
        auto n = resp->Body->Read(buf.data(), chunk - inChunk);
        if (!n) return Fail(n.error().Text());
        if (*n == 0) break;
        if (auto w = out->Write(buf.data(), *n); !w) return Fail(w.error().Text());
        have += *n;
        inChunk += *n;
        if (inChunk == chunk) {
            Write(stdout, ProgressLine(have, total));
            inChunk = 0;
        }
    }
    if (inChunk > 0) Write(stdout, ProgressLine(have, total));
    if (auto c = out->Close(); !c) return Fail(c.error().Text());
    if (auto r = platform::Rename(part, file); !r) return Fail(r.error().Text());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::UseBinaryStdio();
    std::vector<std::string> args = platform::Arguments(argc, argv);
    if (args.size() == 3 && args[0] == "--holder") {
        (void)platform::WriteFile(args[2], std::to_string(platform::CurrentProcessId()));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(args[1])));
        std::printf("holder done\n");
        return 0;
    }
    if (args.size() == 3 && args[0] == "--sleeper") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(args[1])));
        (void)platform::WriteFile(args[2], "still alive");
        return 0;
    }
    std::string script;
    std::optional<std::string> embedded;
    if (args.size() >= 2 && args[0] == "--fake-script") {
        script = args[1];
        args.erase(args.begin(), args.begin() + 2);
    } else {
        auto self = platform::ExecutablePath();
        if (!self) return 97;
        embedded = EmbeddedScript(*self);
        std::string p = *self;
        auto dot = p.rfind('.');
        auto sep = p.find_last_of("/\\");
        if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) p.erase(dot);
        script = p + ".fake";
    }
    core::Result<std::string> text = embedded ? core::Result<std::string>(*embedded) : platform::ReadFile(script);
    if (!text) {
        std::fprintf(stderr, "fake tool: %s\n", text.error().Text().c_str());
        return 98;
    }
    bool skipping = false;
    std::size_t pos = 0;
    while (pos <= text->size()) {
        auto nl = text->find('\n', pos);
        std::string line = text->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text->size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto [cmd, rest] = Split(line);
        if (cmd == "end") {
            skipping = false;
            continue;
        }
        if (skipping) continue;
        if (cmd == "when-arg") {
            bool found = false;
            for (const auto& a : args) found = found || a == rest;
            skipping = !found;
        } else if (cmd == "when-missing") {
            skipping = static_cast<bool>(platform::Stat(rest));
        } else if (cmd == "stdout") {
            Write(stdout, Unescape(rest) + "\n");
        } else if (cmd == "stderr") {
            Write(stderr, Unescape(rest) + "\n");
        } else if (cmd == "stdout-raw") {
            Write(stdout, Unescape(rest));
        } else if (cmd == "stdout-repeat" || cmd == "stderr-repeat") {
            FILE* f = cmd == "stdout-repeat" ? stdout : stderr;
            auto [n, t] = Split(rest);
            std::string l = Unescape(t) + "\n";
            long long count = std::stoll(n);
            std::string block;
            for (long long i = 0; i < count; ++i) {
                block += l;
                if (block.size() > (1 << 16)) {
                    std::fwrite(block.data(), 1, block.size(), f);
                    block.clear();
                }
            }
            Write(f, block);
        } else if (cmd == "stdout-fill") {
            auto [n, b] = Split(rest);
            Write(stdout,
                  std::string(static_cast<std::size_t>(std::stoll(n)), static_cast<char>(std::stoi(b, nullptr, 16))));
        } else if (cmd == "stdout-env") {
            Write(stdout, rest + "=" + platform::Getenv(rest) + "\n");
        } else if (cmd == "env") {
            auto [name, path] = Split(rest);
            auto old = platform::ReadFile(path);
            (void)platform::WriteFile(path, (old ? *old : std::string()) + name + "=" + platform::Getenv(name) + "\n");
        } else if (cmd == "stdout-file") {
            auto data = platform::ReadFile(rest);
            if (data) Write(stdout, *data);
        } else if (cmd == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(rest)));
        } else if (cmd == "wait-for") {
            while (!platform::Stat(rest)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (cmd == "args") {
            auto old = platform::ReadFile(rest);
            std::string all = old ? *old : std::string();
            for (const auto& a : args) all += a + "\n";
            (void)platform::WriteFile(rest, all);
        } else if (cmd == "out-append" || cmd == "out-move") {
            std::string dir = ".";
            for (std::size_t i = 0; i + 1 < args.size(); ++i) {
                if (args[i] == "-o") dir = platform::DirName(args[i + 1]);
            }
            auto [name, text] = Split(rest);
            const std::string path = platform::JoinPath({dir, name});
            if (cmd == "out-move") {
                (void)platform::Rename(path, platform::JoinPath({dir, text}));
            } else {
                auto old = platform::ReadFile(path);
                (void)platform::WriteFile(path, (old ? *old : std::string()) + Unescape(text));
            }
        } else if (cmd == "touch") {
            (void)platform::WriteFile(rest, "");
        } else if (cmd == "cwd") {
            std::error_code ec;
            auto here = std::filesystem::current_path(ec);
            (void)platform::WriteFile(rest,
                                      ec ? std::string("?") : reinterpret_cast<const char*>(here.u8string().c_str()));
        } else if (cmd == "pid") {
            (void)platform::WriteFile(rest, std::to_string(platform::CurrentProcessId()));
        } else if (cmd == "pid-append") {
            // Runs at once may append together: one write of a whole line each.
            auto file = platform::File::Open(rest, platform::File::Mode::Append);
            const std::string line = std::to_string(platform::CurrentProcessId()) + "\n";
            if (file) (void)file->Write(line.data(), line.size());
        } else if (cmd == "spawn-holder" || cmd == "spawn-holder-apart") {
            auto [ms, pidFile] = Split(rest);
            auto self = platform::ExecutablePath();
            if (!self) return 96;
            std::fflush(stdout);
            std::fflush(stderr);
            auto start = cmd == "spawn-holder" ? StartHolder : StartHolderApart;
            if (!start(*self, {"--holder", ms, pidFile})) return 95;
        } else if (cmd == "lend-output") {
            std::fflush(stdout);
            std::fflush(stderr);
            if (!LendOutput(std::stol(platform::ReadFile(rest).value_or("0")))) return 95;
        } else if (cmd == "spawn-sleeper") {
            auto [ms, pidFile] = Split(rest);
            auto self = platform::ExecutablePath();
            if (!self) return 96;
            platform::ProcessOptions o;
            o.program = *self;
            o.args = {"--sleeper", ms, pidFile};
            o.ownGroup = false;  // a plain child, as yt-dlp starts ffmpeg
            std::thread([o] { (void)platform::RunProcess(o); }).detach();
        } else if (cmd == "fetch") {
            if (int code = Fetch(rest, args); code != 0) return code;
        } else if (cmd == "exit") {
            std::fflush(stdout);
            std::fflush(stderr);
            return std::atoi(rest.c_str());
        } else {
            std::fprintf(stderr, "fake tool: unknown command %s\n", cmd.c_str());
            return 99;
        }
    }
    return 0;
}
