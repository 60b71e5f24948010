/*
 * Runs engine::Manager against fake tools in temporary folders and hands the text parsers their
 * input directly. InstallFakeTool writes a small script under a tool's file name, a Manager is
 * pointed at that folder, and the Status it returns is compared field by field. Tables of cases
 * cover the limits, and a failing row is named by its text or a trace. The cache test counts
 * queries through a log the fakes write, and the age tests fix the date so that results do not
 * depend on the day they run.
 */
#include "engine/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

using testsupport::InstallFakeTool;
using testsupport::TempDir;
using testsupport::ToolFile;

// ConfigDir is left unset, so versionCacheFile gives "" and version answers are not carried from
// one test to another through a file.
platform::Paths PathsWithBin(const std::string& bin) {
    platform::Paths p;
    p.BinDir = bin;
    return p;
}

// The second line and its trailing blanks show that Status keeps yt-dlp's answer whole and trims
// just its outer ends.
const char* kYtdlp = "when-arg --version\nstdout 2023.03.04\nstdout second line  \nend\n";
// The first line ends in "\r\n", so a carriage return would show up in FFmpegVersion if firstLine
// did not trim after cutting.
const char* kFfmpeg =
    "when-arg -version\nstdout ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024\r\nstdout built with gcc "
    "12\nend\n";

// The "dir.v2" rows guard the stop at a separator, for both kinds of slash: a dot in a folder name
// must not pass for an extension. An empty name has no dot either and becomes ".exe".
TEST(WithWindowsExtension, AppendsOnlyWhenTheLastElementHasNone) {
    const std::pair<const char*, const char*> cases[] = {
        {"yt-dlp", "yt-dlp.exe"},           {"ffmpeg.exe", "ffmpeg.exe"},
        {"tool.bat", "tool.bat"},           {"dir.v2\\tool", "dir.v2\\tool.exe"},
        {"dir.v2/tool", "dir.v2/tool.exe"}, {"", ".exe"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(engine::withWindowsExtension(in), out) << in;
}

TEST(FirstLine, TrimsAndCuts) {
    EXPECT_EQ(engine::firstLine("  \r\n "), "");
    // The first trim removes the leading line feed and blanks, the cut leaves "ffmpeg version
    // 5\r", and the second trim removes the carriage return.
    EXPECT_EQ(engine::firstLine("\n  ffmpeg version 5\r\nmore\n"), "ffmpeg version 5");
    EXPECT_EQ(engine::firstLine("single"), "single");
}

TEST(EngineStatus, BothToolsPresent) {
    TempDir bin;
    InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), kYtdlp);
    InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), kFfmpeg);
    // This constructor leaves the search path empty, so tools installed on the machine running the
    // test cannot change the result.
    engine::Manager m(PathsWithBin(bin.Path()));
    auto s = m.Status();
    EXPECT_EQ(s.YTDLPPath, bin / ToolFile("yt-dlp"));
    EXPECT_EQ(s.FFmpegPath, bin / ToolFile("ffmpeg"));
    // FindExecutable returns the AbsPath form of the candidate, so callers can start the tool from
    // whatever working directory they have.
    EXPECT_TRUE(platform::IsAbsPath(s.YTDLPPath));
    // yt-dlp's answer whole (outer blanks trimmed), ffmpeg's first line only.
    EXPECT_EQ(s.YTDLPVersion, "2023.03.04\nsecond line");
    EXPECT_EQ(s.FFmpegVersion, "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024");
    EXPECT_EQ(s.EngineDir, bin.Path());
    EXPECT_TRUE(s.Ready);
    EXPECT_EQ(s.Message, "İndirme motorları hazır.");
    // The file's own name finds the same file; no second ".exe" is added.
    EXPECT_EQ(m.FindExecutable(ToolFile("ffmpeg")), m.FindExecutable("ffmpeg"));
}

// The three ways a tool can be missing; the case with both present is the test above.
TEST(EngineStatus, MessagesByPresence) {
    struct Case {
        bool yt, ff;
        const char* message;
    } cases[] = {
        {true, false, "ffmpeg motoru eksik."},
        {false, true, "yt-dlp motoru eksik."},
        {false, false, "yt-dlp ve ffmpeg motorları eksik."},
    };
    for (const auto& c : cases) {
        // A new folder per case keeps the tools of one row from being found in the next.
        TempDir bin;
        if (c.yt) InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), kYtdlp);
        if (c.ff) InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), kFfmpeg);
        auto s = engine::Manager(PathsWithBin(bin.Path())).Status();
        EXPECT_FALSE(s.Ready);
        EXPECT_EQ(s.Message, c.message);
        EXPECT_EQ(s.EngineDir, bin.Path());
        EXPECT_EQ(s.YTDLPPath.empty(), !c.yt);
        // Without a path no version query is made, so path and version are empty together here.
        EXPECT_EQ(s.YTDLPVersion.empty(), !c.yt);
        EXPECT_EQ(s.FFmpegPath.empty(), !c.ff);
        EXPECT_EQ(s.FFmpegVersion.empty(), !c.ff);
    }
}

// The tool folder first, then the given search path in its order; nothing else
// (not the process's PATH, not the working directory) is looked at.
TEST(EngineStatus, TheToolFolderThenTheGivenSearchPath) {
    // The first folder gets ffmpeg alone and the second gets both tools. ffmpeg's path therefore
    // shows which folder was searched first, while yt-dlp has to come from the second in either
    // order.
    TempDir bin, first, second;
    InstallFakeTool(first.Path(), ToolFile("ffmpeg"), kFfmpeg);
    InstallFakeTool(second.Path(), ToolFile("yt-dlp"), kYtdlp);
    InstallFakeTool(second.Path(), ToolFile("ffmpeg"), kFfmpeg);
    // The process's own PATH and working directory hold tools too.
    const std::string oldPath = platform::Getenv("PATH");
    // If the Manager read PATH by itself, the row without a search path would find both tools
    // instead of none. The old value stays at the end of the list and is restored after the loop.
    ASSERT_TRUE(platform::Setenv(
        "PATH", first.Path() + platform::kPathListSeparator + second.Path() + platform::kPathListSeparator + oldPath));
    struct Case {
        const char* what;
        std::vector<std::string> search;
        bool ytInBin;
        std::string yt, ff;
    } cases[] = {
        {"no search path: the tool folder only", {}, false, "", ""},
        {"the first folder that has the tool",
         {first.Path(), second.Path()},
         false,
         second / ToolFile("yt-dlp"),
         first / ToolFile("ffmpeg")},
        {"search path in the given order",
         {second.Path(), first.Path()},
         false,
         second / ToolFile("yt-dlp"),
         second / ToolFile("ffmpeg")},
        {"the tool folder comes first", {second.Path()}, true, bin / ToolFile("yt-dlp"), second / ToolFile("ffmpeg")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)platform::RemoveAll(bin / ToolFile("yt-dlp"));
        // The tool folder is shared by the rows, so yt-dlp is removed before each one and put back
        // where the row asks for it.
        if (c.ytInBin) InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), kYtdlp);
        // A folder named like the tool is no tool; the search goes on past it.
        ASSERT_TRUE(platform::MkdirAll(bin / ToolFile("ffmpeg")));
        engine::Manager m(PathsWithBin(bin.Path()), {}, {}, c.search);
        auto s = m.Status();
        EXPECT_EQ(s.YTDLPPath, c.yt);
        EXPECT_EQ(s.FFmpegPath, c.ff);
        // Ready must follow from the two expected paths, so the row that finds nothing also checks
        // that it stays false.
        EXPECT_EQ(s.Ready, !c.yt.empty() && !c.ff.empty());
        EXPECT_EQ(s.EngineDir, bin.Path());
        EXPECT_EQ(s.FFmpegVersion.empty(), c.ff.empty());
    }
    (void)platform::Setenv("PATH", oldPath);
}

// Three ways to end with an empty version: success without output, output followed by exit code 1,
// and output followed by exit code 9. The second prints a readable date, which shows that
// commandVersion drops the text of a failed run.
TEST(EngineStatus, FailingVersionQueriesStillCountAsPresent) {
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"prints nothing", "exit 0\n"},
        {"exits 1", "stdout 2023.03.04\nexit 1\n"},
        {"not the tool at all", "stdout-fill 64 00\nexit 9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bin;
        InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), c.script);
        InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), c.script);
        auto s = engine::Manager(PathsWithBin(bin.Path())).Status();
        // Ready rests on the files being found. Tying it to the version query would turn a slow or
        // failing answer into a missing engine.
        EXPECT_TRUE(s.Ready);
        EXPECT_EQ(s.YTDLPVersion, "");
        EXPECT_EQ(s.FFmpegVersion, "");
    }
}

TEST(EngineStatus, AHangingVersionQueryIsKilledAfterFiveSeconds) {
    TempDir bin;
    std::string marker = bin / "ran-to-the-end";
    // The script sleeps 6 seconds, one longer than kVersionQueryLimit, and touches the marker
    // afterwards. The marker can appear only if the tool outlives the limit.
    InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), "stdout 2023.03.04\nsleep 6000\ntouch " + marker + "\n");
    InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), kFfmpeg);
    auto start = std::chrono::steady_clock::now();
    auto s = engine::Manager(PathsWithBin(bin.Path())).Status();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(s.Ready);
    EXPECT_EQ(s.YTDLPPath, bin / ToolFile("yt-dlp"));
    EXPECT_EQ(s.YTDLPVersion, "");
    // One tool running into its limit must not cost the other its answer.
    EXPECT_NE(s.FFmpegVersion, "");
    // The lower bound sits 100 ms under the limit to leave room for timer differences.
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    // At least 4.9 seconds have passed, and 1.5 more make 6.4, beyond the script's 6-second sleep.
    // A tool that was still alive would have written the marker by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(platform::Stat(marker)) << "the hanging tool was not killed";
}

// A version answer is kept by the tool's path, size and modification time,
// across runs, and asked again only when one of them changes.
TEST(EngineStatus, VersionAnswersAreKeptWhileTheFileIsUnchanged) {
    TempDir dir;
    platform::Paths p = PathsWithBin(dir / "bin");
    // With a ConfigDir the answers go to a file, which is what lets a later Manager reuse them.
    p.ConfigDir = dir / "config";
    ASSERT_TRUE(platform::MkdirAll(p.BinDir));
    const std::string log = dir / "calls.txt";
    // The "args" line makes the fake write its argument to the log, so a line there stands for one
    // query that really started the program.
    const std::string yt = InstallFakeTool(p.BinDir, ToolFile("yt-dlp"), "args " + log + "\n" + kYtdlp);
    const std::string ff = InstallFakeTool(p.BinDir, ToolFile("ffmpeg"), "args " + log + "\n" + kFfmpeg);
    // Reading also deletes the log, so each check sees the queries made since the one before. A
    // missing log reads as "", meaning that nothing was asked.
    auto calls = [&] {
        std::string text = platform::ReadFile(log).value_or("");
        (void)platform::RemoveFile(log);
        return text;
    };
    auto start = [&] { return engine::Manager(p).Status(); };  // each Manager is a new run of the application

    engine::Manager m(p);
    (void)m.Status();
    EXPECT_EQ(m.Status().YTDLPVersion, "2023.03.04\nsecond line");
    // Status asks yt-dlp before ffmpeg, which fixes the order of these two lines; the second
    // Status call adds none.
    EXPECT_EQ(calls(), "--version\n-version\n") << "two calls, one query per tool";
    EXPECT_TRUE(platform::Stat(engine::versionCacheFile(p)));
    EXPECT_EQ(engine::versionCacheFile(p), dir / "config" + platform::kPathSeparator + "tool-versions.json");

    auto s = start();
    EXPECT_EQ(calls(), "") << "the next start asks nothing";
    EXPECT_EQ(s.YTDLPVersion, "2023.03.04\nsecond line");
    EXPECT_EQ(s.FFmpegVersion, "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024");

    // Touched: only that tool is asked again.
    auto st = platform::Stat(yt);
    ASSERT_TRUE(st);
    // Path and size stay the same here, so the modification time alone has to trigger the new
    // query.
    ASSERT_TRUE(platform::SetModTime(yt, st->modTime + 1000000000));
    (void)start();
    EXPECT_EQ(calls(), "--version\n");

    // Replaced by another program: its new answer is seen at the next start.
    ASSERT_TRUE(platform::WriteFile(
        ff, testsupport::FakeToolWithScript("args " + log + "\nstdout ffmpeg version 7.1\n"), 0755));
    EXPECT_EQ(start().FFmpegVersion, "ffmpeg version 7.1");
    EXPECT_EQ(calls(), "-version\n");

    // Fresh asks every tool, whatever is kept.
    EXPECT_EQ(engine::Manager(p).Status(engine::Query::Fresh).FFmpegVersion, "ffmpeg version 7.1");
    // Neither file has changed since the last start, so both lines come from Query::Fresh.
    EXPECT_EQ(calls(), "--version\n-version\n");

    // Deleted: missing at once; back again: asked again.
    ASSERT_TRUE(platform::RemoveFile(yt));
    // No path is found, so the kept yt-dlp answer is not consulted and cannot make the tool look
    // present.
    EXPECT_EQ(start().Message, "yt-dlp motoru eksik.");
    InstallFakeTool(p.BinDir, ToolFile("yt-dlp"), "args " + log + "\nstdout 2025.12.01\n");
    EXPECT_EQ(start().YTDLPVersion, "2025.12.01");
    // The log was last read before the deletion, so this covers both starts: the one without
    // yt-dlp asked nothing, the one after its return asked yt-dlp once.
    EXPECT_EQ(calls(), "--version\n");

    // A damaged file is ignored and written anew.
    ASSERT_TRUE(platform::WriteFile(engine::versionCacheFile(p), "{\"tools\": [{\"path\": 5"));
    // The JSON breaks off in the middle of an entry. Losing it costs one query per tool and no
    // error reaches the caller; the start after this one asks nothing, so the file was written
    // again.
    EXPECT_EQ(start().YTDLPVersion, "2025.12.01");
    EXPECT_EQ(calls(), "--version\n-version\n");
    (void)start();
    EXPECT_EQ(calls(), "");

    // An answer of nothing is not kept.
    ASSERT_TRUE(platform::WriteFile(ff, testsupport::FakeToolWithScript("args " + log + "\nexit 1\n"), 0755));
    (void)start();
    (void)start();
    // ffmpeg is asked at both starts because its empty answer was not kept. yt-dlp does not
    // appear, since its own answer still is.
    EXPECT_EQ(calls(), "-version\n-version\n");
}

// Separates "not installed", where the message stays empty, from "found but unusable", where it
// gives the reason. "deno 2.x" is unreadable because it splits into two parts instead of three,
// and "v20.11.1" because it lacks the "deno " prefix. The release candidate is ready and keeps its
// suffix in the version.
TEST(EngineStatus, TheJavaScriptRuntime) {
    struct Case {
        const char* what;
        const char* deno;  // nullptr: none installed
        bool others;       // yt-dlp and ffmpeg installed
        const char* version;
        bool ready;
        const char* message;
    } cases[] = {
        {"none", nullptr, true, "", false, ""},
        {"current",
         "stdout deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)\nstdout v8 13.0.245.12-rusty\nstdout "
         "typescript 5.6.2\n",
         true, "2.1.4", true, ""},
        {"the oldest usable", "stdout deno 2.0.0 (stable, release, x86_64-pc-windows-msvc)\n", true, "2.0.0", true, ""},
        {"a release candidate", "stdout deno 2.2.0-rc.1 (release candidate)\n", true, "2.2.0-rc.1", true, ""},
        {"too old", "stdout deno 1.46.3 (stable, release, x86_64-unknown-linux-gnu)\n", true, "1.46.3", false,
         "Deno 1.46.3 çok eski; en az 2.0.0 gerekli."},
        {"no answer", "exit 1\n", true, "", false, "Deno sürüm bilgisi alınamadı; JS çalışma zamanı kullanılamıyor."},
        {"another program", "stdout v20.11.1\n", true, "", false,
         "Deno sürüm bilgisi alınamadı; JS çalışma zamanı kullanılamıyor."},
        {"no version number", "stdout deno 2.x (custom)\n", true, "", false,
         "Deno sürüm bilgisi alınamadı; JS çalışma zamanı kullanılamıyor."},
        {"a runtime alone makes no engine", "stdout deno 2.1.4 (stable)\n", false, "2.1.4", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir bin;
        if (c.others) {
            InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), kYtdlp);
            InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), kFfmpeg);
        }
        // The row's text is placed between "when-arg" and "end", so it must finish with a line
        // feed or "end" would join its last line.
        if (c.deno)
            InstallFakeTool(bin.Path(), ToolFile("deno"), std::string("when-arg --version\n") + c.deno + "end\n");
        auto s = engine::Manager(PathsWithBin(bin.Path())).Status();
        EXPECT_EQ(s.JSRuntimePath, c.deno ? bin / ToolFile("deno") : "");
        EXPECT_EQ(s.JSRuntimeVersion, c.version);
        EXPECT_EQ(s.JSRuntimeReady, c.ready);
        EXPECT_EQ(s.JSRuntimeMessage, c.message);
        EXPECT_EQ(s.Ready, c.others) << "ready speaks of yt-dlp and ffmpeg only";
    }
}

TEST(YTDLPAge, DaysFromItsReleaseDate) {
    using namespace std::chrono;
    // Counting from 2026.10.17 to December 16 gives 14 + 30 + 16 = 60 days, and from 2026.11.11 to
    // January 10 gives 19 + 31 + 10 = 60. Their neighbours check the days on either side of the
    // limit.
    const sys_days dec16 = 2026y / December / 16, jan10 = 2027y / January / 10;
    // The -1 rows fail at different checks: "2026-10-16" has no dots and stays one part, "+2026"
    // is five characters long, "-1" is not all digits, and "2026.02.30" passes as digits but is no
    // calendar date.
    struct Case {
        const char* version;
        sys_days today;
        int days;
    } cases[] = {
        {"2026.10.18", dec16, 59},        {"2026.10.17", dec16, 60},
        {"2026.10.16", dec16, 61},        {"2026.11.11", jan10, 60},  // across the year's end
        {"2026.11.10", jan10, 61},        {"2024.02.29", sys_days(2024y / March / 1), 1},
        {"2026.12.16", dec16, 0},         {"2026.12.20", dec16, 0},  // a clock behind the release
        {"2026.10.16.232743", dec16, 61},  // nightly builds add a fourth part
        {"2026.12.16.0", dec16, 0},       {"2026.10.16\nmore text", dec16, 61},  // the first line counts
        {" 2026.10.16\r\n", dec16, 61},   {"", dec16, -1},
        {"nightly", dec16, -1},           {"2026.13.01", dec16, -1},
        {"2026.02.30", dec16, -1},        {"2026.00.10", dec16, -1},
        {"26.10.16", dec16, -1},          {"2026.10", dec16, -1},
        {"2026.10.16.", dec16, -1},       {"2026.10.16.x1", dec16, -1},
        {"2026.10.16.1.2", dec16, -1},    {"2026-10-16", dec16, -1},
        {"2026.10.16 (pip)", dec16, -1},  {"2026.1O.16", dec16, -1},
        {"2026.-1.16", dec16, -1},        {"+2026.10.16", dec16, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::ytdlpAgeDays(c.version, c.today), c.days) << c.version;
}

TEST(EngineStatus, OutdatedAfterSixtyDaysByTheManagersClock) {
    TempDir bin;
    InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), kFfmpeg);
    // The 23 hours check that Status rounds the time down to the day. Rounding to the nearest day
    // would give December 17, and 2026.10.17 would become 61 days old and outdated.
    const auto today = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + std::chrono::hours(23);
    struct Case {
        const char* version;
        int days;
        // The limit itself is still accepted: 60 > 60 is false and 61 > 60 is true. An unreadable
        // version gives -1 and is not called outdated.
        bool outdated;
    } cases[] = {{"2026.10.17", 60, false}, {"2026.10.16", 61, true}, {"unknown", -1, false}};
    for (const auto& c : cases) {
        InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), std::string("stdout ") + c.version + "\n");
        engine::Manager m(PathsWithBin(bin.Path()), {}, {}, {}, [&] { return today; });
        // The same path gets a new program for each row, and Fresh makes sure that program is the
        // one that answers.
        auto s = m.Status(engine::Query::Fresh);
        EXPECT_EQ(s.YTDLPAgeDays, c.days) << c.version;
        EXPECT_EQ(s.YTDLPOutdated, c.outdated) << c.version;
    }
    (void)platform::RemoveFile(bin / ToolFile("yt-dlp"));
    auto s = engine::Manager(PathsWithBin(bin.Path()), {}, {}, {}, [&] { return today; }).Status();
    // Without yt-dlp the age is not computed, so the defaults of Status remain.
    EXPECT_EQ(s.YTDLPAgeDays, -1);
    EXPECT_FALSE(s.YTDLPOutdated);
}

TEST(SHA256SumFile, BothFormsAndNothingElse) {
    const std::string asset = "deno-x86_64-pc-windows-msvc.zip";
    // 64 lower-case digits with letters among them, so the upper-case copy differs and the
    // comparison at the end shows that the result is lowered.
    const std::string hex = "3f9a1c0e5b7d2468ace013579bdf2468ace013579bdf2468ace013579bdf0a1b";
    std::string upper = hex;
    // The cast matters because std::toupper is undefined for negative values, which a plain char
    // may hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Shaped like Get-FileHash's list output, with blank lines around it, CRLF endings, padded
    // keys and the asset's name at the end of a Windows path.
    const std::string listing = "\r\nAlgorithm       : SHA256\r\nHash            : " + upper +
                                "\r\nPath            : D:\\a\\deno\\deno\\target\\release\\" + asset + "\r\n\r\n\r\n";
    // Writes the little-endian byte order mark and then a zero byte after each character, which is
    // correct for ASCII text. The braces in std::string{c, '\0'} build a two-character string;
    // parentheses would mean a count and a fill character.
    auto utf16 = [](std::string_view text) {
        std::string out = "\xFF\xFE";
        for (char c : text) out += std::string{c, '\0'};
        return out;
    };
    // Refused rows change one thing where they can: "g" replaces the first digit so the length
    // stays 64, while the short digest has 63. Doubtful input is refused too: two hashes fail even
    // though they are equal, and so does a mix of both forms. The last row puts one-byte text
    // behind a UTF-16 mark, so its digits pair up into unrelated characters.
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"a sum line", hex + "  " + asset + "\n", true},
        {"upper case, binary marker, no line feed", upper + " *" + asset, true},
        {"a list naming other files too", std::string(64, 'a') + "  deno.zip\n" + hex + "  " + asset + "\n", true},
        {"PowerShell's listing", listing, true},
        {"the listing without Algorithm, keys in lower case", "hash:" + hex + "\n", true},
        {"the listing in UTF-16 with its mark", utf16(listing), true},
        {"a UTF-8 byte order mark", "\xEF\xBB\xBF" + hex + "  " + asset + "\r\n", true},
        {"another file's sum", hex + "  deno-x86_64-unknown-linux-gnu.zip\n", false},
        {"a digest without a name", hex + "\n", false},
        {"a short digest", hex.substr(1) + "  " + asset + "\n", false},
        {"not hexadecimal", "g" + hex.substr(1) + "  " + asset + "\n", false},
        {"two digests for the file", hex + "  " + asset + "\n" + std::string(64, 'b') + "  " + asset + "\n", false},
        {"another algorithm", "Algorithm : SHA512\nHash : " + hex + "\n", false},
        {"a listing without a hash", "Algorithm : SHA256\nPath : C:\\x\\" + asset + "\n", false},
        {"two hashes", "Hash : " + hex + "\nHash : " + hex + "\n", false},
        {"both forms mixed", "Hash : " + hex + "\n" + hex + "  " + asset + "\n", false},
        {"an error page", "<html><body>Not Found</body></html>", false},
        {"empty", "", false},
        {"blank lines", "\r\n\n", false},
        {"odd UTF-16", "\xFF\xFE" + hex, false},
    };
    for (const auto& c : cases) {
        auto r = engine::parseSHA256Sum(c.text, asset);
        EXPECT_EQ(static_cast<bool>(r), c.ok) << c.what;
        // A wrong outcome was already reported above without ending the test, so the value and the
        // error are read only when the result really holds them.
        if (c.ok && r) {
            EXPECT_EQ(*r, hex) << c.what;
        } else if (!c.ok && !r) {
            EXPECT_THAT(r.error().Text(), ::testing::StartsWith("SHA-256 özet dosyası")) << c.what;
        }
    }
}

// Compares the whole text, so renaming, reordering or adding a field in Status::Fields fails here
// and shows that readers of the JSON are affected. Fields left at their defaults are written as
// well, including -1 for the unknown age.
TEST(EngineStatus, JsonShape) {
    engine::Status s;
    s.YTDLPPath = "C:\\x\\yt-dlp.exe";
    s.Ready = false;
    s.Message = "ffmpeg motoru eksik.";
    EXPECT_EQ(
        json::Write(s, json::Style::Compact),
        R"({"ytDlpPath":"C:\\x\\yt-dlp.exe","ytDlpVersion":"","ffmpegPath":"","ffmpegVersion":"","engineDir":"","ready":false,"message":"ffmpeg motoru eksik.","jsRuntimePath":"","jsRuntimeVersion":"","jsRuntimeReady":false,"jsRuntimeMessage":"","ytDlpOutdated":false,"ytDlpAgeDays":-1})");
}

}  // namespace
