/*
 * Tests the App through its method table, through Call with JSON text, and directly as C++
 * methods. Most tests prepare fake tools, files or a feed with the fixture, call Start to connect
 * its recording platform, and then compare returned JSON, error texts, files on disk and recorded
 * events. Order matters: Call waits for startup, so what must happen earlier is called on the App
 * directly or from another thread. Downloads end on their own time, so those tests poll or wait
 * for events before they look at the result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include "config/settings.h"
#include "core/io.h"
#include "crypto/sha256.h"
#include "json/json.h"
#include "support/appfixture.h"
#include "update/state.h"
#include "zip/zip.h"

namespace {

using apptest::AppFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be read gives "<missing>", so a comparison with expected contents fails with
// a readable text.
std::string Read(const std::string& path) { return platform::ReadFile(path).value_or("<missing>"); }

// ElementsAre checks the number and the order as well as the names, so adding, removing or moving
// a table row must be matched here.
TEST(AppMethods, TheTableIsExactlyTheTwentyTwo) {
    EXPECT_THAT(appcore::App::Methods(),
                ElementsAre("GetInitialState", "ChooseDownloadDirectory", "SaveSettings", "GetEngineStatus",
                            "UpdateYTDLP", "UpdateFFmpeg", "StartDownload", "AnalyzePlaylist", "CancelDownload",
                            "CheckForUpdates", "InstallUpdate", "UpdateJSRuntime", "UpgradeYTDLP", "UpgradeJSRuntime",
                            "ListDownloads", "PauseDownload", "ResumeDownload", "RetryDownload", "RemoveDownload",
                            "ClearFinished", "OpenDownloadedFile", "ShowDownloadInFolder"));
}

// The page's Backend (host.ts) calls exactly the table's methods, each with
// the table's argument types.
TEST(AppMethods, ThePagesBackendCallsExactlyTheTable) {
    auto text = platform::ReadFile(CLIPWELL_HOST_TS);
    ASSERT_TRUE(text) << text.error().Text();
    // e.g.  saveSettings = (s: Settings) => call<null>(this.host, 'SaveSettings', [s]);
    const std::regex call(R"(\w+\s*=\s*\(([^)]*)\)\s*=>\s*call<[^>]*>\(this\.host,\s*'(\w+)',\s*\[[^\]]*\]\))");
    // Takes the type after the colon of one parameter: from "s: Settings" it keeps "Settings". The
    // pattern above gives the parameter list as its first group and the method's name as its
    // second.
    const std::regex param(R"(\w+\s*:\s*(\w+))");
    std::map<std::string, std::vector<std::string>> page, table;
    for (auto m = std::sregex_iterator(text->begin(), text->end(), call); m != std::sregex_iterator(); ++m) {
        // The inner iterator points into this string while it runs, so the match is copied into a
        // named variable that outlives the loop.
        const std::string params = (*m)[1];
        // The lookup creates the entry even when there are no parameters, so a method without
        // arguments is compared as an empty list and not as a missing name.
        auto& types = page[(*m)[2]];
        for (auto p = std::sregex_iterator(params.begin(), params.end(), param); p != std::sregex_iterator(); ++p) {
            types.push_back((*p)[1]);
        }
    }
    for (const appcore::Method& m : appcore::App::MethodTable()) {
        table[std::string(m.Name)] = std::vector<std::string>(m.Params.begin(), m.Params.end());
    }
    // Both sides are maps sorted by name, so the order in either source does not count; a name on
    // one side only, or a differing argument type, fails.
    EXPECT_EQ(page, table);
}

struct Calls : AppFixture, ::testing::Test {};

TEST_F(Calls, EveryListedNameIsBoundAndNoOtherIs) {
    Start();
    // Wrong arguments show that a name is bound without running the method.
    for (std::string_view m : appcore::App::Methods()) {
        auto r = app->Call(m, "{}");
        ASSERT_FALSE(r) << m;
        EXPECT_EQ(r.error().Text(), std::string(m) + ": arguments must be a JSON array");
    }
    // Names must match exactly: another case, a trailing space, the empty name, and public members
    // of App that are not in the table are all unknown.
    for (std::string_view m : {"startup", "getInitialState", "Paths", "", "GetInitialState "}) {
        auto r = app->Call(m, "[]");
        ASSERT_FALSE(r) << m;
        EXPECT_EQ(r.error().Text(), "unknown method: " + std::string(m));
    }
}

// The number of arguments is checked against the table and then each value against its type; the
// error names the method and, for a bad value, its position counted from 1.
TEST_F(Calls, ArgumentsOfTheWrongShapeRejectWithAClearText) {
    Start();
    struct Case {
        std::string_view method, args, error;
    } cases[] = {
        {"GetEngineStatus", "[1]", "GetEngineStatus: takes 0 argument(s), got 1"},
        {"CancelDownload", "[]", "CancelDownload: takes 1 argument(s), got 0"},
        {"CancelDownload", "[\"a\", \"b\"]", "CancelDownload: takes 1 argument(s), got 2"},
        {"CancelDownload", "[42]", "CancelDownload: argument 1: json: cannot unmarshal number of type string"},
        {"SaveSettings", "[\"dark\"]", "SaveSettings: argument 1: json: cannot unmarshal string"},
        {"SaveSettings", "[{\"theme\": 5}]",
         "SaveSettings: argument 1: json: cannot unmarshal number into field \"theme\""},
        {"StartDownload", "not json", "StartDownload: arguments are not JSON: "},
    };
    for (const auto& c : cases) {
        auto r = app->Call(c.method, c.args);
        ASSERT_FALSE(r) << c.method << " " << c.args;
        // A substring is enough because the parser may add its own detail, as after "arguments are
        // not JSON: ".
        EXPECT_THAT(r.error().Text(), HasSubstr(std::string(c.error))) << c.method << " " << c.args;
    }
    EXPECT_FALSE(platform::Stat(p.ConfigFile)) << "a refused SaveSettings wrote the file";
}

TEST_F(Calls, ResultsAreTheRecordsJSONAndRejectionsTheErrorsTextUnchanged) {
    Start();
    auto status = app->Call("GetEngineStatus", "[]");
    ASSERT_TRUE(status) << status.error().Text();
    // The same record is fetched directly and written in compact style, so Call must add no
    // wrapper and change no spacing.
    EXPECT_EQ(*status, json::Write(app->GetEngineStatus(), json::Style::Compact));

    auto none = app->Call("CancelDownload", "[\"nope\"]");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "İndirme bulunamadı: nope");

    auto saved = app->Call("SaveSettings", R"([{"theme": "blue", "downloadMode": "audio"}])");
    ASSERT_TRUE(saved) << saved.error().Text();
    // SaveSettings gives only an error or success, and success reaches the page as the JSON text
    // null.
    EXPECT_EQ(*saved, "null");
    auto loaded = config::Service(p.ConfigFile).Load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Theme, "blue") << "an unknown theme is stored as it came";
    EXPECT_EQ(loaded->DownloadMode, "audio");
}

TEST_F(Calls, ACallMadeBeforeStartupWaitsForIt) {
    // The async policy matters: a deferred task would not run until get(), and wait_for would
    // report deferred instead of timeout.
    auto call = std::async(std::launch::async, [&] { return app->Call("GetEngineStatus", "[]"); });
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    Start();
    // The 30 seconds are only an upper bound; the wait ends as soon as the call returns.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(call.get());
}

TEST_F(Calls, EventsEmittedBeforeStartupReachNoOne) {
    // The update is installed directly on the App, since the same request through Call would wait
    // for startup and block this thread.
    OfferPackage();
    // The hand-off reports its progress while it runs; before startup nobody hears it.
    ASSERT_TRUE(app->InstallUpdate());
    // The hand-off succeeded, but no platform was connected to receive the quit.
    EXPECT_EQ(platform.quits, 0);
    Start();
    // Connecting does not replay what was emitted earlier; such events are dropped, not queued.
    EXPECT_TRUE(platform.Names().empty());

    // After startup the same work reaches the page.
    ASSERT_TRUE(app->Call("InstallUpdate", "[]"));
    auto names = platform.Names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "update:progress");
    EXPECT_EQ(platform.quits, 1);
}

TEST_F(Calls, FirstStartGivesTheDefaultsWritesThemAndStillResolvesWithoutTools) {
    RecentCheck();
    Start();
    auto r = app->Call("GetInitialState", "[]");
    ASSERT_TRUE(r) << r.error().Text();
    appcore::InitialState s;
    ASSERT_TRUE(json::Read(*r, s));
    EXPECT_EQ(s.Settings, config::DefaultSettings());
    // The defaults are not only returned: the first read also leaves them on disk, in exactly the
    // form EncodeSettings writes.
    EXPECT_EQ(Read(p.ConfigFile), config::EncodeSettings(config::DefaultSettings()));
    // Missing tools are a state the record reports, not an error, so the page still gets its
    // settings and can offer the installation.
    EXPECT_FALSE(s.Engine.Ready);
    EXPECT_EQ(s.Engine.Message, "yt-dlp ve ffmpeg motorları eksik.");
    EXPECT_TRUE(s.Update.CheckSkipped) << "a check an hour old is not repeated at start-up";
    EXPECT_EQ(FeedHits(), 0);
    for (const auto& dir : {p.DataDir, p.BinDir, p.LogDir, p.ConfigDir, p.DownloadsDir}) {
        EXPECT_TRUE(platform::Stat(dir)) << dir;
    }
    // The record's keys, in their order.
    EXPECT_TRUE(r->starts_with("{\"settings\":{\"downloadDirectory\":")) << *r;
    // The leading brace closes the settings object, so these fragments also pin down that engine
    // follows settings, and update follows engine.
    EXPECT_THAT(*r, HasSubstr("},\"engine\":{\"ytDlpPath\":"));
    EXPECT_THAT(*r, HasSubstr("},\"update\":{\"currentVersion\":\"1.0.1\""));
    EXPECT_THAT(*r, HasSubstr(",\"packageManaged\":false}"));
}

TEST_F(Calls, InitialStateWithToolsAndADueCheckAsksTheFeed) {
    InstallTools();
    // The feed offers the version that is already running. No recent check is recorded here,
    // unlike in the test above, so the start asks the feed once.
    Publish(Offer("1.0.1"));
    Start();
    auto s = app->GetInitialState();
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_TRUE(s->Engine.Ready);
    EXPECT_EQ(s->Engine.YTDLPVersion, "2023.03.04");
    EXPECT_TRUE(s->Update.Checked);
    EXPECT_FALSE(s->Update.CheckSkipped);
    EXPECT_EQ(FeedHits(), 1);
}

// Each case breaks one step: the settings file twice, then the update state behind readable
// settings. The error must be the step's own text, with nothing put before it.
TEST_F(Calls, InitialStateRejectsWithTheFailingStepsOwnText) {
    Start();
    struct Case {
        std::string name, settings, state;
        // A function and not a string, because the expected text comes from loading the broken
        // file itself, which exists only once the loop has written it.
        std::function<std::string()> want;
    } cases[] = {
        {"settings not JSON", "{not json", "", [&] { return config::Service(p.ConfigFile).Load().error().Text(); }},
        {"number for a text", R"({"theme": 3})", "",
         [&] { return config::Service(p.ConfigFile).Load().error().Text(); }},
        {"corrupt update state", R"({"theme": "ember"})", "{{{",
         [&] {
             return update::StateStore(platform::JoinPath({p.ConfigDir, "update-state.json"})).Load().error().Text();
         }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::MkdirAll(p.ConfigDir));
        ASSERT_TRUE(platform::WriteFile(p.ConfigFile, c.settings));
        const std::string state = platform::JoinPath({p.ConfigDir, "update-state.json"});
        (void)platform::RemoveFile(state);
        // An empty state means no state file. The one from the case before has just been removed,
        // so a failure can only come from this case's files.
        if (!c.state.empty()) {
            ASSERT_TRUE(platform::WriteFile(state, c.state));
        }
        auto r = app->Call("GetInitialState", "[]");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().Text(), c.want()) << c.name;
        EXPECT_FALSE(r.error().Text().empty());
        // A failed load must not fall back to writing defaults, which would destroy what the user
        // could still repair.
        EXPECT_EQ(Read(p.ConfigFile), c.settings) << c.name << ": the file was changed";
    }
}

// The start and every download take the kept version answers; the engine
// view's refresh asks every tool again.
TEST_F(Calls, OnlyTheRefreshAsksTheToolsWhileTheyAreUnchanged) {
    // Both fake tools write their version queries to this one log, so its lines show which tools
    // were asked and in what order.
    const std::string log = root / "queries.txt";
    InstallTools("when-arg --version\nargs " + log + "\nstdout 2023.03.04\nend\n");
    testsupport::InstallFakeTool(p.BinDir, Tool("ffmpeg"),
                                 "when-arg -version\nargs " + log + "\nstdout ffmpeg version 5.1\nend\n");
    ASSERT_TRUE(platform::MkdirAll(root / "dl"));
    RecentCheck();
    Start();
    // Reading also removes the log, so each call gives only the queries made since the one before.
    // No file means no queries, which reads as "".
    auto queries = [&] {
        std::string text = platform::ReadFile(log).value_or("");
        (void)platform::RemoveFile(log);
        return text;
    };
    // Either ending counts, because this test is about version queries and not about whether the
    // fake download succeeds.
    auto ended = [&] {
        auto n = platform.Names();
        return std::count(n.begin(), n.end(), "download:finished") + std::count(n.begin(), n.end(), "download:failed");
    };
    download::Request req{.URL = "https://example.com/v", .DownloadDirectory = root / "dl", .Mode = "video"};
    const std::string args = json::Write(std::vector<download::Request>{req}, json::Style::Compact);
    auto download = [&] {
        // The count is taken before the start, so a download that ends very quickly is still
        // noticed.
        const auto before = ended();
        // Begins as a failure so that the loop makes its first attempt; the last error remains for
        // the message if no attempt succeeds.
        core::Result<std::string> id = core::Fail("not started");
        // The previous job may still be letting go: a start is refused until then.
        for (int i = 0; i < 500 && !id; ++i) {
            id = app->Call("StartDownload", args);
            if (!id) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // An ASSERT inside the lambda leaves only the lambda: the test goes on, already marked as
        // failed.
        ASSERT_TRUE(id) << id.error().Text();
        for (int i = 0; i < 1000 && ended() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(ended(), before + 1);
    };

    ASSERT_TRUE(app->Call("GetInitialState", "[]"));
    // One query for each tool: yt-dlp is asked with --version and ffmpeg with -version, which is
    // how the lines are told apart.
    EXPECT_EQ(queries(), "--version\n-version\n");
    download();
    download();
    EXPECT_EQ(queries(), "") << "two downloads after the start ask nothing";

    auto refreshed = app->Call("GetEngineStatus", "[]");
    ASSERT_TRUE(refreshed) << refreshed.error().Text();
    EXPECT_EQ(queries(), "--version\n-version\n");

    auto st = platform::Stat(platform::JoinPath({p.BinDir, Tool("yt-dlp")}));
    ASSERT_TRUE(st);
    // Only the modification time moves; the tool's contents stay. That is enough to make its kept
    // answer stale, while the one for ffmpeg still holds, so a single --version follows.
    ASSERT_TRUE(platform::SetModTime(platform::JoinPath({p.BinDir, Tool("yt-dlp")}), st->modTime - 5000000000));
    download();
    EXPECT_EQ(queries(), "--version\n") << "a touched tool is asked again";

    // The new methods are bound; without release addresses they fail in words.
    auto up = app->Call("UpgradeYTDLP", "[]");
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().Text(), "yt-dlp güncellenemedi: indirme adresi tanımlı değil");
    auto js = app->Call("UpdateJSRuntime", "[]");
    ASSERT_FALSE(js);
    EXPECT_EQ(js.error().Text(), "JS çalışma zamanı kurulamadı: indirme adresi tanımlı değil");
}

TEST_F(Calls, ChooseDownloadDirectoryKeepsTheFolderOnCancelAndPassesFailuresOn) {
    Start();
    struct Case {
        core::Result<std::string> answer;
        // Expected successes are JSON text, so a backslash in a path appears doubled:
        // D:\İndirilenler is returned as "D:\\İndirilenler".
        std::string want;  // "!" + text for a rejection
    } cases[] = {
        {std::string(), "\"C:\\\\Users\\\\ali\\\\Videos\""},
        {std::string("D:\\İndirilenler"), "\"D:\\\\İndirilenler\""},
        {core::Fail("dialog failed"), "!dialog failed"},
    };
    for (auto& c : cases) {
        // The platform gives this answer to the next picker call. The first case is the empty
        // string of a cancelled picker, for which the current folder comes back.
        platform.folderAnswer = c.answer;
        auto r = app->Call("ChooseDownloadDirectory", R"(["C:\\Users\\ali\\Videos"])");
        if (c.want.starts_with("!")) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().Text(), c.want.substr(1));
        } else {
            ASSERT_TRUE(r) << r.error().Text();
            EXPECT_EQ(*r, c.want);
        }
    }
    ASSERT_EQ(platform.pickerCalls.size(), 3u);
    EXPECT_EQ(platform.pickerCalls[0].first, "İndirme klasörü seç");
    // The page's current folder is handed to the picker as its starting place, with the JSON
    // escapes already undone.
    EXPECT_EQ(platform.pickerCalls[0].second, "C:\\Users\\ali\\Videos");
    EXPECT_FALSE(platform::Stat(p.ConfigFile)) << "choosing a folder saves nothing";
}

TEST_F(Calls, InstallUpdateQuitsOnlyAfterASuccessfulHandOff) {
    Start();
    // No feed: the hand-off fails and the application stays.
    PublishRaw("", 404);
    auto failed = app->Call("InstallUpdate", "[]");
    ASSERT_FALSE(failed);
    // Quitting after a failed hand-off would close the program with no updater running to start it
    // again.
    EXPECT_EQ(platform.quits, 0);
    EXPECT_TRUE(started.empty());

    OfferPackage();
    auto ok = app->Call("InstallUpdate", "[]");
    ASSERT_TRUE(ok) << ok.error().Text();
    EXPECT_EQ(*ok, "null");
    // One updater was started by the successful call, and the quit followed it once.
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(platform.quits, 1);
    EXPECT_THAT(platform.Names(), ::testing::Contains("update:progress"));
}

// The package manager brings this program's updates: the feed is never asked,
// not at start (a check is due and a newer version is on offer), not on the
// page's check, and an update an earlier build left half-way is not resumed.
TEST_F(Calls, APackageManagedProgramNeverAsksTheFeedNorUpdatesItself) {
    InstallTools();
    OfferPackage();
    // An earlier self-updating build was stopped half-way through 1.2.0.
    Start();
    // A real hand-off by a program that updates itself writes the plan file, which the next lines
    // turn into the leftovers of an interrupted update.
    ASSERT_TRUE(app->Call("InstallUpdate", "[]"));
    ASSERT_EQ(started.size(), 1u);
    const std::string planPath = platform::JoinPath({p.DataDir, "updates", "plans", "update-plan-1.2.0.json"});
    update::Plan plan;
    ASSERT_TRUE(json::Read(Read(planPath), plan));
    // The plan is read, given another parent process, and written back; together with the
    // unfinished marker below it stands for an update stopped half-way.
    plan.ParentPID = 77;
    ASSERT_TRUE(platform::WriteFile(planPath, json::Write(plan)));
    ASSERT_TRUE(platform::WriteFile(
        platform::JoinPath({p.DataDir, "updates", "backup", "1.2.0", std::string(update::kUnfinishedMarker)}), ""));
    // ... and its checks remember a version that this one cannot run beside.
    ASSERT_TRUE(platform::WriteFile(
        platform::JoinPath({p.ConfigDir, "update-state.json"}),
        R"({"lastCheckedAt": "2026-11-01T10:00:00Z", "lastKnownLatestVersion": "9.0.0", "lastKnownMinimumSupported": "9.0.0"})"));
    // The first program has already used the feed and the package client, so the counts are noted
    // here and only a rise after this point would matter.
    const int feedHits = FeedHits();
    const int packageHits = downloadClient->requests;

    // The first App is destroyed before the second is built on the same folders, so the two do not
    // use the files at the same time.
    app.reset();
    appcore::Services services = Services();
    services.packageManaged = true;
    app = std::make_unique<appcore::App>(std::move(services));
    Start();
    auto resumed = app->ResumeInterruptedUpdate();
    ASSERT_TRUE(resumed) << resumed.error().Text();
    // False lets the program go on to open its window, although the plan and the marker are on
    // disk.
    EXPECT_FALSE(*resumed);
    auto r = app->Call("GetInitialState", "[]");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_THAT(*r, HasSubstr(",\"packageManaged\":true}"));
    appcore::InitialState s;
    ASSERT_TRUE(json::Read(*r, s));
    EXPECT_TRUE(s.Engine.Ready);
    EXPECT_EQ(s.Update.CurrentVersion, "1.0.1");
    // The stored state names 9.0.0 as the minimum and this program is 1.0.1. Applying that rule
    // would lock the user out, so the remembered answer must not be used.
    EXPECT_TRUE(s.Update.CanRun) << "no required update the user could not install";
    EXPECT_FALSE(s.Update.UpdateAvailable);
    auto check = app->CheckForUpdates();
    ASSERT_TRUE(check) << check.error().Text();
    EXPECT_FALSE(check->UpdateAvailable);
    EXPECT_TRUE(check->CanRun);
    auto install = app->Call("InstallUpdate", "[]");
    ASSERT_FALSE(install);
    // The page offers no update in this mode, but a call made anyway is refused with a text that
    // says where updates come from.
    EXPECT_EQ(install.error().Text(), "Güncellemeler paket yöneticisiyle gelir");

    EXPECT_EQ(FeedHits(), feedHits);
    EXPECT_EQ(downloadClient->requests, packageHits);
    // The fixture's list outlives both Apps, so the one entry is the first program's updater and
    // the second has started none.
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(platform.quits, 1) << "only the earlier build's hand-off";
}

}  // namespace

namespace {

TEST(ResolveChoices, WhatTheRequestLeavesOutComesFromTheSettings) {
    config::Settings s = config::DefaultSettings();
    s.Quality = "720";
    s.PreferCompatible = true;
    s.AudioFormat = "opus";
    s.Subtitles = true;
    s.SubtitleLanguages = "de";
    s.AutoSubtitles = true;
    s.EmbedMetadata = true;

    // The fields are the link, folder, mode, quality and title in that order. The quality is empty
    // and the optional choices are unset, so both kinds of "left out" are covered.
    download::Request old{"https://v.example/x", "/d", "audio", "", "T"};
    auto r = appcore::resolveChoices(old, s);
    EXPECT_EQ(r.URL, "https://v.example/x");
    EXPECT_EQ(r.Mode, "audio");
    EXPECT_EQ(r.Quality, "720");
    EXPECT_EQ(r.PreferCompatible, true);
    EXPECT_EQ(r.AudioFormat, "opus");
    EXPECT_EQ(r.Subtitles, true);
    EXPECT_EQ(r.SubtitleLanguages, "de");
    EXPECT_EQ(r.AutoSubtitles, true);
    EXPECT_EQ(r.EmbedMetadata, true);

    // What the request names stands, false and "best" included; the range is its own.
    download::Request own{"https://v.example/x", "/d", "video", "best", "T"};
    // An optional that holds false is a choice made, unlike one that holds nothing. Testing the
    // value instead of its presence would turn this back into the settings' true.
    own.PreferCompatible = false;
    own.AudioFormat = "m4a";
    own.Subtitles = false;
    own.SubtitleLanguages = "en";
    own.AutoSubtitles = false;
    own.EmbedMetadata = false;
    own.RangeStart = "2";
    own.RangeEnd = "5";
    r = appcore::resolveChoices(own, s);
    EXPECT_EQ(r.Quality, "best");
    EXPECT_EQ(r.PreferCompatible, false);
    EXPECT_EQ(r.AudioFormat, "m4a");
    EXPECT_EQ(r.Subtitles, false);
    EXPECT_EQ(r.SubtitleLanguages, "en");
    EXPECT_EQ(r.AutoSubtitles, false);
    EXPECT_EQ(r.EmbedMetadata, false);
    EXPECT_EQ(r.RangeStart, "2");
    EXPECT_EQ(r.RangeEnd, "5");
}

// Through the page's call: keys left out or null take the stored settings,
// and yt-dlp is run with what they say; a bad choice is refused before
// anything starts.
TEST_F(Calls, StartDownloadTakesTheSettingsForWhatTheRequestLeavesOut) {
    const std::string log = root / "args.txt";
    // The version query prints and exits before the args line is reached, so the log holds only
    // the arguments of real downloads.
    InstallTools("when-arg --version\nstdout 2023.03.04\nexit 0\nend\nargs " + log + "\n");
    ASSERT_TRUE(platform::MkdirAll(root / "dl"));
    RecentCheck();
    Start();
    config::Settings s = config::DefaultSettings();
    s.Quality = "480";
    s.SubtitleLanguages = "de";
    s.Subtitles = true;
    s.EmbedMetadata = true;
    // EncodeSettings gives one JSON object; the brackets make it the single argument of the call.
    ASSERT_TRUE(app->Call("SaveSettings", "[" + config::EncodeSettings(s) + "]"));

    auto ended = [&] {
        auto n = platform.Names();
        return std::count(n.begin(), n.end(), "download:finished") + std::count(n.begin(), n.end(), "download:failed");
    };
    // The arguments yt-dlp got for a download with this request.
    auto argsFor = [&](const std::string& request) {
        (void)platform::RemoveFile(log);
        // The log has just been removed and the endings counted, so what is read at the end
        // belongs to this download alone.
        const auto before = ended();
        core::Result<std::string> id = core::Fail("not started");
        // The previous job may still be letting go: a start is refused until then.
        for (int i = 0; i < 500 && !id; ++i) {
            id = app->Call("StartDownload", "[" + request + "]");
            if (!id) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(id) << id.error().Text();
        for (int i = 0; i < 1000 && ended() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(ended(), before + 1);
        return platform::ReadFile(log).value_or("");
    };
    // The object is left open on purpose: each request adds its own keys and the closing brace.
    // Writing the folder through json::Write escapes the characters a path may contain.
    const std::string head = R"({"url": "https://example.com/v", "downloadDirectory": )" +
                             json::Write(std::string(root / "dl"), json::Style::Compact) +
                             R"(, "mode": "video", "title": "")";

    const std::string fromSettings = argsFor(head + R"(, "quality": ""})");
    // The log has one argument per line, so the line breaks around the text make it match whole
    // neighbouring arguments and not a part of a longer one.
    EXPECT_THAT(fromSettings, HasSubstr("\n-S\nres:480\n"));
    EXPECT_THAT(fromSettings, HasSubstr("\n--write-subs\n--sub-langs\nde\n--embed-subs\n"));
    EXPECT_THAT(fromSettings, HasSubstr("\n--embed-thumbnail\n"));

    // Mixes the sources: subtitles is null and so takes the stored true, while "en" replaces the
    // stored "de" and false replaces the stored true for metadata.
    const std::string own = argsFor(head + R"(, "quality": "best", "preferCompatible": true, "subtitles": null,
        "subtitleLanguages": "en", "embedMetadata": false, "rangeStart": "0:02", "rangeEnd": "0:05"})");
    EXPECT_THAT(own, HasSubstr("\n-S\nvcodec:h264,acodec:aac\n"));
    EXPECT_THAT(own, HasSubstr("\n--write-subs\n--sub-langs\nen\n"));
    EXPECT_THAT(own, Not(HasSubstr("--embed-thumbnail")));
    // The range is turned into plain seconds: "0:02" to "0:05" becomes *2-5.
    EXPECT_THAT(own, HasSubstr("\n--download-sections\n*2-5\n"));

    // The list's ids, not the event count: the last item's own closing event
    // may still be on its way.
    auto ids = [&] {
        auto r = app->Call("ListDownloads", "[]");
        EXPECT_TRUE(r) << r.error().Text();
        const json::Value list = json::Parse(r.value_or("{}")).value_or(json::Value());
        std::vector<std::string> out;
        for (const auto& item : list["items"]) out.push_back(item["id"].get<std::string>());
        return out;
    };
    const auto before = ids();
    // One item for each of the two downloads above; both stay in the list after they have ended.
    ASSERT_EQ(before.size(), 2U);
    auto refused =
        app->Call("StartDownload", "[" + head + R"(, "quality": "", "rangeStart": "5", "rangeEnd": "3"})" + "]");
    ASSERT_FALSE(refused);
    // The range runs from 5 to 3, so its end lies before its start and the request is refused with
    // both values in the text.
    EXPECT_EQ(refused.error().Text(), "bitiş zamanı (3) başlangıç zamanından (5) sonra olmalı");
    EXPECT_EQ(ids(), before) << "nothing added";
}

// The list through the page's methods: links wait for a slot, the actions
// change their items, a finished file opens through the platform, and a
// running item is paused by the host's end and found paused at the next start.
TEST_F(Calls, TheDownloadListThroughThePageMethods) {
    // The fake tool acts by its arguments: it answers the version query, sleeps for the block link
    // so that this item stays running until paused, and for other links writes Klip.mp4 and
    // reports it as the destination.
    InstallTools(
        "when-arg --version\nstdout 2023.03.04\nexit 0\nend\n"
        "when-arg https://example.com/block\nsleep 60000\nend\n"
        "out-append Klip.mp4 abc\nstdout [download] Destination: Klip.mp4\nexit 0\n");
    ASSERT_TRUE(platform::MkdirAll(root / "dl"));
    RecentCheck();
    Start();
    config::Settings s = config::DefaultSettings();
    // AddLink takes only a link, so the folder has to be in the settings before the first item is
    // added.
    s.DownloadDirectory = root / "dl";
    ASSERT_TRUE(app->SaveSettings(s));
    auto list = [&] {
        auto r = app->Call("ListDownloads", "[]");
        EXPECT_TRUE(r) << r.error().Text();
        return json::Parse(r.value_or("{}")).value_or(json::Value());
    };
    // Turns a plain ID into an argument array. The IDs from AddLink are plain text, while those
    // from Call arrive as JSON and are decoded first.
    auto quoted = [](const std::string& id) { return "[" + json::Write(id, json::Style::Compact) + "]"; };

    EXPECT_EQ(list().dump(), R"({"items":[],"notice":""})");
    auto running = app->AddLink("https://example.com/block");
    ASSERT_TRUE(running) << running.error().Text();
    // The block item already counts as running when AddLink returns, with no event to wait for.
    EXPECT_TRUE(app->DownloadsRunning());
    const std::string request = R"({"url": "https://example.com/v", "downloadDirectory": )" +
                                json::Write(std::string(root / "dl"), json::Style::Compact) + R"(, "mode": "video"})";
    auto done = app->Call("StartDownload", "[" + request + "]");
    ASSERT_TRUE(done) << done.error().Text();
    const std::string doneID = json::Parse(*done).value_or(json::Value()).get<std::string>();
    // Items appear in the order they were added, which the indexes below depend on: 0 is the block
    // link and 1 the finished file.
    auto items = list()["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["id"], *running);
    EXPECT_EQ(items[0]["state"], "downloading");
    EXPECT_EQ(items[0]["request"]["downloadDirectory"], root / "dl") << "the settings' folder";
    EXPECT_EQ(items[1]["state"], "waiting") << "one at a time by default";

    ASSERT_TRUE(app->Call("PauseDownload", quoted(*running)));
    // The pause frees the slot for the waiting item, which then runs until it has finished.
    ASSERT_TRUE(platform.WaitEvent("download:item", R"("state":"finished")"));
    // The paused item does not count as running, and the other one has finished, so nothing is
    // left.
    EXPECT_FALSE(app->DownloadsRunning());
    EXPECT_EQ(list()["items"][1]["file"], platform::JoinPath({root / "dl", "Klip.mp4"}));
    ASSERT_TRUE(app->Call("OpenDownloadedFile", quoted(doneID)));
    ASSERT_TRUE(app->Call("ShowDownloadInFolder", quoted(doneID)));
    EXPECT_THAT(platform.opened, ElementsAre(platform::JoinPath({root / "dl", "Klip.mp4"})));
    EXPECT_THAT(platform.shown, ElementsAre(platform::JoinPath({root / "dl", "Klip.mp4"})));
    // A paused item has no delivered file, so the request is refused with the item's state in the
    // text and does not reach the platform.
    auto notFinished = app->Call("OpenDownloadedFile", quoted(*running));
    ASSERT_FALSE(notFinished);
    EXPECT_EQ(notFinished.error().Text(), "Dosya yok: indirmenin durumu \"Duraklatıldı\"");

    ASSERT_TRUE(app->Call("ClearFinished", "[]"));
    EXPECT_TRUE(platform.WaitEvent("download:removed", doneID));
    EXPECT_TRUE(platform::Stat(platform::JoinPath({root / "dl", "Klip.mp4"}))) << "a delivered file is never deleted";
    // Only the finished item goes; the paused one is not finished and stays for the steps below.
    ASSERT_EQ(list()["items"].size(), 1u);

    // The host's end pauses what runs; the next start finds it paused.
    ASSERT_TRUE(app->Call("ResumeDownload", quoted(*running)));
    ASSERT_TRUE(platform.WaitEvent("download:item", R"("state":"downloading")"));
    // The assignment below builds the new App before it destroys the old one, so the old one must
    // have ended its downloads and written the list by then.
    app->shutdown();
    app = std::make_unique<appcore::App>(Services());
    Start();
    items = list()["items"];
    ASSERT_EQ(items.size(), 1u);
    // The item was downloading when the program ended; it neither starts by itself nor is lost.
    EXPECT_EQ(items[0]["state"], "paused");
    ASSERT_TRUE(app->Call("RemoveDownload", quoted(*running)));
    EXPECT_EQ(list()["items"].size(), 0u);
    // Removing the same ID again is an error and not a silent success, since the item is no longer
    // in the list.
    auto gone = app->Call("RemoveDownload", quoted(*running));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().Text(), "İndirme bulunamadı: " + *running);
}

}  // namespace
