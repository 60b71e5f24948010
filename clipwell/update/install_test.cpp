/*
 * Runs the update service against a local HTTP server and real folders, from fetching a package to
 * starting the updater. A Package builds a zip in memory, publishes a manifest with its digest and
 * answers package requests in a mode the test picks. The service made by the fixture then works on
 * the fixture's paths, while started programs, waits and progress events land in lists that the
 * tests read back. Resume tests plant a plan and a marker on disk first, because those two are
 * what a later start goes by. Extraction tests put the package in the downloads folder themselves
 * and so need no server answer.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "crypto/sha256.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/feedfixture.h"
#include "update/names.h"
#include "update/plan.h"
#include "zip/zip.h"

namespace {

using updatetest::FeedFixture;

// Entries are stored uncompressed and in the order given; the extraction tests need that order to
// place a file after a bad entry. EXPECT is used because the ASSERT macros return without a value
// and would not compile in a function that returns a string.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
    core::StringWriter out;
    zip::Writer w(out);
    for (const auto& [name, data] : files) EXPECT_TRUE(w.Add(name, data, zip::Store));
    EXPECT_TRUE(w.Close());
    return out.Data();
}

// A xorshift generator with a fixed start value, so each run gets the same bytes and the same
// package digest. The start value must not be zero: shifts and XORs of zero stay zero and the
// result would be n zero bytes.
std::string Noise(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Keeps the low 8 bits of the 32-bit state; the full state carries on to the next round.
        c = static_cast<char>(x);
    }
    return s;
}

// A failed read becomes a visible text instead of an error, so a comparison with the wanted
// content fails with a readable message and no empty result is dereferenced.
std::string Read(const std::string& path) {
    auto r = platform::ReadFile(path);
    return r ? *r : "<missing>";
}
bool Exists(const std::string& path) { return platform::Stat(path).has_value(); }

// A feed offering 1.2.0 and a server for its package.
struct Package : FeedFixture {
    std::string bytes;
    update::Manifest manifest;
    // A request without the header is recorded as an empty string, so the size of this list is
    // also the number of requests.
    std::vector<std::string> ranges;  // the Range header of each package request
    std::string mode = "range";       // range | ignore | 416 | fail | chunked
    // Guards mode and ranges, which the server's handler uses while the test thread is inside the
    // service.
    std::mutex pmu;

    // Members of Package are destroyed before the FeedFixture base, so a stop left to the base
    // would come when bytes and mode are already gone.
    ~Package() { server.Stop(); }  // its handler reads bytes and mode

    // The default package has no updater in it. Tests that use it with PrepareAndLaunch must put
    // one in AppDir or expect the error. The large second entry makes the download bigger than a
    // trivial body.
    explicit Package(std::vector<std::pair<std::string, std::string>> files = {}) {
        if (files.empty()) files = {{"VelantraClipwell.exe", "new app"}, {"data/blob.bin", Noise(300000)}};
        bytes = MakeZip(files);
        manifest = Offer("1.2.0");
        // The digest is taken from the finished zip and set before publishing, so the feed and the
        // served bytes agree.
        manifest.SHA256 = crypto::HexSum256(bytes);
        Publish(manifest);
        package = [this](const testsupport::HttpRequest& r, testsupport::HttpConn& c) {
            std::string m;
            {
                // The lock covers just the recording and the copy of mode. The answer below goes
                // by the copy m, so a slow send holds up no SetMode call and one request sticks to
                // one mode.
                std::lock_guard l(pmu);
                ranges.push_back(r.Header("range"));
                m = mode;
            }
            const std::string range = r.Header("range");
            if (m == "fail") {
                c.Respond(500, "Internal Server Error", "no");
                return;
            }
            if (m == "416") {
                c.Respond(416, "Range Not Satisfiable", "");
                return;
            }
            // Sends the whole package as a single chunk without a Content-Length, which leaves the
            // client unable to know the total beforehand. The chunk size is hexadecimal: 300000
            // bytes would be announced as 493e0. The closing zero chunk marks the end of the body.
            if (m == "chunked") {
                c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
                c.Send(size);
                c.Send(bytes);
                c.Send("\r\n0\r\n\r\n");
                return;
            }
            // Without a Range header even this mode falls through to the plain 200 below, as
            // "ignore" does with one.
            if (m == "range" && range.starts_with("bytes=")) {
                // stoul stops at the dash, so "bytes=10000-" gives 10000. The end position in
                // Content-Range is inclusive, hence the minus one: from 99 in a package of 100
                // bytes the header reads "bytes 99-99/100".
                std::size_t from = std::stoul(range.substr(6));
                c.Respond(206, "Partial Content", std::string_view(bytes).substr(from),
                          {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(bytes.size() - 1) +
                                                 "/" + std::to_string(bytes.size())}});
                return;
            }
            c.Respond(200, "OK", bytes);
        };
    }
    // With an empty name this is the downloads folder itself, which tests create before they plant
    // a file in it.
    std::string Downloads(std::string_view name) const {
        return platform::JoinPath({paths.DataDir, "updates", "downloads", name});
    }
    std::string Complete() const { return Downloads("update-1.2.0.zip"); }
    // An unfinished download lies beside the complete file under its own name, so a part is not
    // taken for a whole package. The name must match the service's, or the resume tests would
    // plant a file that nobody looks at.
    std::string Partial() const { return Complete() + ".download"; }
    void SetMode(std::string m) {
        std::lock_guard l(pmu);
        mode = std::move(m);
    }
};

// Follows one successful installation through everything it leaves behind: staging, backup, plan,
// started process and events. The updater is packed with and without ".exe", so the name in
// kUpdaterFileName is found on either kind of platform.
TEST(UpdateInstall, PreparesStagingPlanAndStartsTheUpdater) {
    Package p({{"VelantraClipwell.exe", "new app"},
               {"updater.exe", "new updater"},
               {"updater", "new updater"},
               {"lang/tr.json", "{}"}});
    auto svc = p.MakeService();
    auto r = svc.PrepareAndLaunch({});
    ASSERT_TRUE(r) << r.error().Text();

    const std::string staging = platform::JoinPath({p.paths.DataDir, "updates", "staging", "1.2.0"});
    const std::string backup = platform::JoinPath({p.paths.DataDir, "updates", "backup", "1.2.0"});
    const std::string plan = platform::JoinPath({p.paths.DataDir, "updates", "plans", "update-plan-1.2.0.json"});
    EXPECT_EQ(Read(platform::JoinPath({staging, "VelantraClipwell.exe"})), "new app");
    EXPECT_EQ(Read(platform::JoinPath({staging, "lang", "tr.json"})), "{}");
    // The backup folder has to exist but still be empty at this point, since no installed file has
    // been touched yet.
    EXPECT_TRUE(platform::ListDir(backup)->empty());
    EXPECT_EQ(Read(p.Complete()), p.bytes);
    EXPECT_FALSE(Exists(p.Partial()));

    // The plan carries the feed that offered the package, for the elevated updater to check again.
    update::Plan got;
    ASSERT_TRUE(json::Read(Read(plan), got));
    // The feed text is copied from the plan just read, so this comparison says nothing about it;
    // the decoding and signature check below do that. 4242 is the process id that the fixture
    // gives the service as its own.
    update::Plan want{p.exePath, p.paths.AppDir, staging, backup, p.exePath, 4242, got.Feed, p.Complete()};
    EXPECT_EQ(Read(plan), json::Write(want));
    auto feed = update::decodeManifest(got.Feed);
    ASSERT_TRUE(feed) << got.Feed;
    EXPECT_TRUE(update::VerifyManifestSignature(p.key.PublicBase64(), *feed));
    EXPECT_EQ(feed->SHA256, crypto::HexSum256(p.bytes));
    // Pins the spelling of the key and the space after the colon, which a comparison of two
    // json::Write results could not catch.
    EXPECT_NE(Read(plan).find("\"parentPid\": 4242"), std::string::npos);

    ASSERT_EQ(p.started.size(), 1u);
    EXPECT_EQ(p.started[0].program, platform::JoinPath({staging, update::kUpdaterFileName}));
    EXPECT_EQ(p.started[0].args, (std::vector<std::string>{"--plan", plan}));
    EXPECT_TRUE(p.started[0].hidden);

    auto stages = p.Stages();
    // The number of download events depends on how the reads fall, so only a lower bound is fixed.
    // It must be asserted before the code below steps back three and four places from the end.
    ASSERT_GE(stages.size(), 4u);
    EXPECT_EQ(stages.front(), "download");
    EXPECT_EQ(std::vector<std::string>(stages.end() - 3, stages.end()),
              (std::vector<std::string>{"verify", "extract", "launch"}));
    // The last three events are verify, extract and launch, so the one before them is the final
    // download report: with 6 events that is index 2. A finished download stands at 90 percent,
    // which leaves room for the later steps up to 98.
    const auto& lastDownload = p.events[stages.size() - 4];
    EXPECT_EQ(lastDownload.DownloadedBytes, static_cast<std::int64_t>(p.bytes.size()));
    EXPECT_EQ(lastDownload.Percent, 90);
    EXPECT_EQ(lastDownload.Message, "Güncelleme indiriliyor");
    EXPECT_EQ(p.events.back().Percent, 98);
    EXPECT_EQ(p.events.back().Message, "Güncelleyici başlatılıyor");
}

// An updater stopped half-way leaves its marker in the backup folder; the
// application's next start runs the same plan again, waiting for itself.
TEST(UpdateInstall, AnInterruptedUpdaterIsStartedAgainOnItsPlan) {
    Package p({{"VelantraClipwell.exe", "new app"}, {"updater.exe", "new updater"}, {"updater", "new updater"}});
    auto svc = p.MakeService();
    auto prepared = svc.PrepareAndLaunch({});
    ASSERT_TRUE(prepared) << prepared.error().Text();
    const std::string backup = platform::JoinPath({p.paths.DataDir, "updates", "backup", "1.2.0"});
    const std::string planPath = platform::JoinPath({p.paths.DataDir, "updates", "plans", "update-plan-1.2.0.json"});
    ASSERT_EQ(p.started.size(), 1u);

    // The updater ended by itself (no marker): nothing to do.
    auto none = svc.ResumeInterruptedUpdate();
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_FALSE(*none);
    EXPECT_EQ(p.started.size(), 1u);

    update::Plan plan;
    ASSERT_TRUE(json::Read(Read(planPath), plan));
    // A different id is written on purpose: finding 4242 in the plan afterwards proves that
    // resuming rewrote it, since the first preparation had stored 4242 too.
    plan.ParentPID = 77;  // the process that prepared the update, long gone
    ASSERT_TRUE(platform::WriteFile(planPath, json::Write(plan)));
    // The marker is an empty file; its presence in the backup folder is what counts.
    ASSERT_TRUE(platform::WriteFile(platform::JoinPath({backup, std::string(update::kUnfinishedMarker)}), ""));
    auto resumed = svc.ResumeInterruptedUpdate();
    ASSERT_TRUE(resumed) << resumed.error().Text();
    EXPECT_TRUE(*resumed);
    ASSERT_EQ(p.started.size(), 2u);
    EXPECT_EQ(p.started[1].program, p.started[0].program);
    EXPECT_EQ(p.started[1].args, (std::vector<std::string>{"--plan", planPath}));
    plan.ParentPID = 4242;  // this process
    EXPECT_EQ(Read(planPath), json::Write(plan));

    // A marker without its plan cannot be finished: said, and nothing started.
    ASSERT_TRUE(platform::RemoveFile(planPath));
    EXPECT_TRUE(svc.ResumeInterruptedUpdate().error().Is(std::errc::no_such_file_or_directory));
    EXPECT_EQ(p.started.size(), 2u);
}

// A leftover marker from an update that was stopped half-way, with its plan.
struct Leftover {
    std::string backup, planPath;
    update::Plan plan;
    // Builds on disk what an interrupted update leaves, without running one. Feed and package path
    // stay unset in the plan, and resuming works without them. The caller's fixture must outlive
    // the service but is not kept here.
    Leftover(const FeedFixture& f, const std::string& version) {
        backup = platform::JoinPath({f.paths.DataDir, "updates", "backup", version});
        planPath = platform::JoinPath({f.paths.DataDir, "updates", "plans", "update-plan-" + version + ".json"});
        plan.AppExecutable = f.exePath;
        plan.LaunchAfter = f.exePath;
        plan.AppDirectory = f.paths.AppDir;
        plan.StagingDir = platform::JoinPath({f.paths.DataDir, "updates", "staging", version});
        plan.BackupDir = backup;
        plan.ParentPID = 77;
        EXPECT_TRUE(platform::MkdirAll(backup));
        EXPECT_TRUE(platform::MkdirAll(platform::DirName(planPath)));
        EXPECT_TRUE(platform::MkdirAll(plan.StagingDir));
        EXPECT_TRUE(platform::WriteFile(platform::JoinPath({plan.StagingDir, update::kUpdaterFileName}), "updater"));
        EXPECT_TRUE(platform::WriteFile(platform::JoinPath({backup, std::string(update::kUnfinishedMarker)}), ""));
        Write();
    }
    // Separate from the constructor so that a test can alter the plan and store it again over the
    // first one.
    void Write() const { EXPECT_TRUE(platform::WriteFile(planPath, json::Write(plan))); }
};

// Resumed only by the installation that prepared it, and never back to a
// version older than the one running (1.0.1 here: one installed by hand).
TEST(UpdateResume, OnlyTheSameProgramAndNeverBackwards) {
    struct Case {
        const char* name;
        const char* version;
        bool otherProgram;
        bool resumed;
    };
    // The running version is 1.0.1. An equal version is resumed because its files may be half
    // replaced, while 1.0.0 is below it and stays untouched. The last row has a newer version, so
    // the different program path alone must stop it.
    const Case cases[] = {
        {"newer, same program", "1.2.0", false, true},
        {"this very version, half replaced", "1.0.1", false, true},
        {"older than the running one", "1.0.0", false, false},
        {"another installation's program", "1.2.0", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per row keeps markers and recorded starts of one case out of the next.
        FeedFixture f;
        Leftover left(f, c.version);
        if (c.otherProgram) {
            left.plan.AppExecutable = platform::JoinPath({f.root.Path(), "other", "VelantraClipwell.exe"});
            left.Write();
        }
        auto svc = f.MakeService();
        auto r = svc.ResumeInterruptedUpdate();
        // A refusal is not a failure: the call succeeds and carries false, and the application
        // simply opens.
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(*r, c.resumed);
        EXPECT_EQ(f.started.size(), c.resumed ? 1u : 0u);
    }
}

// The plan is rewritten as a new file that takes the name when whole: a
// reader that opened it before still reads the whole previous plan.
TEST(UpdateResume, ThePlanIsReplacedNotRewrittenInPlace) {
    if (platform::kPathSeparator == '\\')
        GTEST_SKIP() << "Windows replaces no file that a reader holds open: the old content shows only on POSIX";
    FeedFixture f;
    Leftover left(f, "1.2.0");
    // Taken before resuming, when the plan still names process 77.
    const std::string before = json::Write(left.plan);
    auto reader = platform::File::Open(left.planPath, platform::File::Mode::Read);
    ASSERT_TRUE(reader);
    auto svc = f.MakeService();
    ASSERT_TRUE(svc.ResumeInterruptedUpdate().value_or(false));
    // The buffer is 64 bytes larger than the old plan, so a longer text would show as well.
    // Replacing 77 by 4242 makes the plan two bytes longer; had it been rewritten in place, this
    // reader would get those bytes and the comparison would fail.
    std::string seen(before.size() + 64, '\0');
    auto n = reader->Read(seen.data(), seen.size());
    ASSERT_TRUE(n);
    seen.resize(*n);
    EXPECT_EQ(seen, before);
    left.plan.ParentPID = 4242;
    EXPECT_EQ(Read(left.planPath), json::Write(left.plan));
    // The temporary file must have become the plan by renaming, with no copy left next to it.
    EXPECT_FALSE(Exists(left.planPath + ".tmp"));
}

// After a declined elevation prompt the application opens once without
// asking; the start after that offers to finish again.
TEST(UpdateResume, ADeclinedElevationOpensTheApplicationOnce) {
    FeedFixture f;
    Leftover left(f, "1.2.0");
    // The note lies in the backup folder beside the marker. The first call removes the note and
    // leaves the marker, which is why the second call finds an update to resume.
    const std::string note = platform::JoinPath({left.backup, std::string(update::kDeclinedNote)});
    ASSERT_TRUE(platform::WriteFile(note, ""));
    auto svc = f.MakeService();
    auto first = svc.ResumeInterruptedUpdate();
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_FALSE(*first);
    EXPECT_TRUE(f.started.empty());
    EXPECT_FALSE(Exists(note));
    EXPECT_TRUE(svc.ResumeInterruptedUpdate().value_or(false));
    EXPECT_EQ(f.started.size(), 1u);
}

// An updater at work holds the run lock: the application starts no second
// one over it. Once that updater is dead (killed), its marker is resumed.
TEST(UpdateResume, NotWhileAnUpdaterHoldsTheRunLockButOnceItIsKilled) {
    // Here a helper program really runs and takes the lock in a process of its own, because the
    // test needs a holder that can be killed. The old application file gives it something to
    // replace.
    Package p({{"VelantraClipwell.exe", "new app"},
               {"readme.txt", "new readme"},
               {"updater.exe", "new updater"},
               {"updater", "new updater"}});
    ASSERT_TRUE(platform::MkdirAll(p.paths.AppDir));
    ASSERT_TRUE(platform::WriteFile(p.exePath, "old app"));
    auto svc = p.MakeService();
    auto prepared = svc.PrepareAndLaunch({});
    ASSERT_TRUE(prepared) << prepared.error().Text();
    ASSERT_EQ(p.started.size(), 1u);
    const std::string planPath = p.started[0].args.at(1);
    update::Plan plan;
    ASSERT_TRUE(json::Read(Read(planPath), plan));
    plan.ParentPID = 0;  // the application has closed
    ASSERT_TRUE(platform::WriteFile(planPath, json::Write(plan)));

    // May be fulfilled just once, as a second set_value throws; the flag told keeps the output
    // callback and the fallback after the process apart.
    std::promise<void> held;
    // Declared after the promise and the plan path, so it is destroyed before them. If an
    // assertion leaves the test early, the destructor of the jthread requests a stop and joins,
    // which ends the helper through o.stop.
    std::jthread updater([&](std::stop_token stop) {
        platform::ProcessOptions o;
        o.program = platform::JoinPath({testsupport::BuildBinDir(), "updater_interrupted" + testsupport::ExeSuffix()});
        o.args = {"hold", "1", "--plan", planPath};
        o.stop = stop;
        o.timeLimit = std::chrono::seconds(120);
        bool told = false;
        o.onStdout = [&](std::string_view chunk) {
            if (!told && chunk.find("held") != std::string_view::npos) {
                told = true;
                held.set_value();
            }
        };
        (void)platform::RunProcess(o);
        // Reached when the helper ended without reporting, for example because it could not be
        // started. Without it the wait below would block forever; with it the marker check fails
        // the test instead.
        if (!told) held.set_value();
    });
    held.get_future().wait();
    ASSERT_TRUE(Exists(platform::JoinPath({plan.BackupDir, std::string(update::kUnfinishedMarker)})));

    auto whileHeld = svc.ResumeInterruptedUpdate();
    ASSERT_TRUE(whileHeld) << whileHeld.error().Text();
    EXPECT_TRUE(*whileHeld);  // the application closes: that updater starts it when done
    EXPECT_EQ(p.started.size(), 1u) << "a second updater was started over the first";

    updater.request_stop();
    // The lock is free only when the process has ended, so the thread is joined before the second
    // attempt to resume.
    updater.join();
    auto afterKill = svc.ResumeInterruptedUpdate();
    ASSERT_TRUE(afterKill) << afterKill.error().Text();
    EXPECT_TRUE(*afterKill);
    ASSERT_EQ(p.started.size(), 2u);
    EXPECT_EQ(p.started[1].args, (std::vector<std::string>{"--plan", planPath}));
}

TEST(UpdateInstall, ResumesAPartialDownloadWithRange) {
    Package p;
    auto svc = p.MakeService();
    ASSERT_TRUE(platform::MkdirAll(p.Downloads("")));
    // All but the last byte is there: the rest comes in one read, so the one
    // report counts what was there before as well.
    const std::size_t present = p.bytes.size() - 1;
    ASSERT_TRUE(platform::WriteFile(p.Partial(), p.bytes.substr(0, present)));
    auto path = svc.downloadPackage({}, p.manifest);
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(Read(*path), p.bytes);
    // The request starts at the first missing byte, whose offset equals the number of bytes
    // present: with 999 of 1000 bytes on disk it is "bytes=999-".
    EXPECT_EQ(p.ranges, (std::vector<std::string>{"bytes=" + std::to_string(present) + "-"}));
    ASSERT_FALSE(p.events.empty());
    EXPECT_EQ(p.events[0].Stage, "download");
    EXPECT_EQ(p.events[0].DownloadedBytes, static_cast<std::int64_t>(p.bytes.size()));
    EXPECT_EQ(p.events[0].TotalBytes, static_cast<std::int64_t>(p.bytes.size()));
    EXPECT_EQ(p.events[0].Percent, 90);
}

// A 200 answer to a ranged request carries the file from its beginning. The old part must be
// dropped and the body used at once, so there is one request and no wait.
TEST(UpdateInstall, AServerIgnoringRangeRestartsTheFileInTheSameAttempt) {
    Package p;
    p.SetMode("ignore");
    auto svc = p.MakeService();
    ASSERT_TRUE(platform::MkdirAll(p.Downloads("")));
    ASSERT_TRUE(platform::WriteFile(p.Partial(), "garbage that must not stay in front"));
    auto path = svc.downloadPackage({}, p.manifest);
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(Read(*path), p.bytes);
    EXPECT_EQ(p.ranges.size(), 1u);
    EXPECT_TRUE(p.sleeps.empty());
}

TEST(UpdateInstall, A416DeletesThePartialFileAndTheNextAttemptStartsAnew) {
    Package p;
    p.SetMode("416");
    auto svc = p.MakeService();
    ASSERT_TRUE(platform::MkdirAll(p.Downloads("")));
    ASSERT_TRUE(platform::WriteFile(p.Partial(), std::string(10000, 'x')));
    // After the first answer the server behaves.
    p.package = [&, inner = p.package](const testsupport::HttpRequest& r, testsupport::HttpConn& c) {
        inner(r, c);
        p.SetMode("range");
    };
    auto path = svc.downloadPackage({}, p.manifest);
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(Read(*path), p.bytes);
    // The empty second entry shows that the partial file was gone: with 10000 bytes still there,
    // the second request would have asked for a range again.
    EXPECT_EQ(p.ranges, (std::vector<std::string>{"bytes=10000-", ""}));
    EXPECT_EQ(p.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)}));
    ASSERT_GE(p.events.size(), 2u);
    EXPECT_EQ(p.events[0].Stage, "retry");
    EXPECT_EQ(p.events[0].Message, "Bağlantı koptu, tekrar deneniyor (1/5)");
    EXPECT_EQ(p.events[1].Stage, "download");
}

TEST(UpdateInstall, FiveFailuresWaitOneToFiveSecondsThenGiveUp) {
    Package p;
    p.SetMode("fail");
    auto svc = p.MakeService();
    auto path = svc.downloadPackage({}, p.manifest);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().Text(), "paket indirilemedi: HTTP 500");
    using std::chrono::seconds;
    // The wait after failure n is n seconds, 15 in total, and they are recorded in the list. The
    // fifth failure is also followed by a report and a wait, although no sixth request comes.
    EXPECT_EQ(p.sleeps,
              (std::vector<std::chrono::milliseconds>{seconds(1), seconds(2), seconds(3), seconds(4), seconds(5)}));
    std::vector<std::string> messages;
    for (const auto& e : p.events) messages.push_back(e.Stage + " " + e.Message);
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "retry Bağlantı koptu, tekrar deneniyor (1/5)", "retry Bağlantı koptu, tekrar deneniyor (2/5)",
                  "retry Bağlantı koptu, tekrar deneniyor (3/5)", "retry Bağlantı koptu, tekrar deneniyor (4/5)",
                  "retry Bağlantı koptu, tekrar deneniyor (5/5)"}));
    EXPECT_EQ(p.ranges.size(), 5u);
}

TEST(UpdateInstall, ACancelledDownloadStopsAtOnce) {
    Package p;
    p.SetMode("fail");
    auto svc = p.MakeService();
    std::stop_source stop;
    // The stop is requested before the call, so the service meets it at its first chance and must
    // not enter the waits between attempts.
    stop.request_stop();
    auto path = svc.downloadPackage(stop.get_token(), p.manifest);
    ASSERT_FALSE(path);
    EXPECT_TRUE(p.sleeps.empty());
}

TEST(UpdateInstall, ADigestMismatchDeletesTheDownload) {
    Package p;
    auto svc = p.MakeService();
    auto m = p.manifest;
    // Well-formed but wrong, so the comparison fails and not the decoding. The error repeats the
    // wanted digest as the manifest spells it, capitals included.
    m.SHA256 = "ABCDEF0000000000000000000000000000000000000000000000000000000000";
    auto path = svc.downloadPackage({}, m);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().Text(),
              "paket doğrulaması başarısız: beklenen " + m.SHA256 + ", gelen " + crypto::HexSum256(p.bytes));
    // A part with wrong content must not stay, or the next attempt would resume behind it and fail
    // the same way.
    EXPECT_FALSE(Exists(p.Partial()));
    EXPECT_FALSE(Exists(p.Complete()));
}

TEST(UpdateInstall, AMatchingCompletePackageIsReusedWithoutARequest) {
    Package p;
    auto svc = p.MakeService();
    ASSERT_TRUE(platform::MkdirAll(p.Downloads("")));
    ASSERT_TRUE(platform::WriteFile(p.Complete(), p.bytes));
    ASSERT_TRUE(platform::MkdirAll(p.paths.AppDir));
    ASSERT_TRUE(platform::WriteFile(platform::JoinPath({p.paths.AppDir, update::kUpdaterFileName}), "installed"));
    ASSERT_TRUE(svc.PrepareAndLaunch({}));
    EXPECT_EQ(p.server.Hits("/pkg/update.zip"), 0);
    ASSERT_FALSE(p.events.empty());
    // With a matching file on disk the download and verify stages are not reported; extraction
    // comes first.
    EXPECT_EQ(p.events[0].Stage, "extract");
    // No updater in the package: the installed one applies it.
    ASSERT_EQ(p.started.size(), 1u);
    EXPECT_EQ(p.started[0].program, platform::JoinPath({p.paths.AppDir, update::kUpdaterFileName}));

    // A complete file that no longer matches is downloaded again.
    ASSERT_TRUE(platform::WriteFile(p.Complete(), "stale"));
    p.events.clear();
    ASSERT_TRUE(svc.downloadPackage({}, p.manifest));
    EXPECT_EQ(p.server.Hits("/pkg/update.zip"), 1);
    EXPECT_EQ(Read(p.Complete()), p.bytes);
}

TEST(UpdateInstall, UnknownLengthReportsNoTotal) {
    Package p;
    p.SetMode("chunked");
    auto svc = p.MakeService();
    ASSERT_TRUE(svc.downloadPackage({}, p.manifest));
    ASSERT_FALSE(p.events.empty());
    // Without a length the total is -1, shown as "-", and the percentage stays at 0 because there
    // is nothing to divide by.
    EXPECT_EQ(p.events[0].TotalBytes, -1);
    EXPECT_EQ(p.events[0].TotalText, "-");
    EXPECT_EQ(p.events[0].Percent, 0);
}

TEST(UpdateInstall, NothingNewerToInstall) {
    Package p;
    // The running 1.0.1 is below the minimum 1.0.2, so an update is required, yet the latest
    // version is 1.0.1 as well and there is nothing to install. The two answers are independent.
    auto m = p.Offer("1.0.1", "1.0.2");  // a raised minimum alone
    p.Publish(m);
    auto svc = p.MakeService();
    auto status = svc.Check({}, update::kManual).value();
    EXPECT_TRUE(status.UpdateRequired);
    auto r = svc.PrepareAndLaunch({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "kurulacak yeni sürüm bulunamadı");
}

// The feed may change between the check and the fetch that the installation
// uses: a version that is not newer than the running one is never installed.
TEST(UpdateInstall, AnOlderReleaseAtTheSecondFetchIsRefused) {
    for (const char* second : {"1.0.0", "1.0.1"}) {
        Package p;
        // The first fetch still gets 1.2.0 and the second gets this offer. Refusal must come from
        // the second one, before a package request is made.
        p.PublishNext(p.Offer(second, "0.9.0"));
        auto r = p.MakeService().PrepareAndLaunch({});
        ASSERT_FALSE(r) << second;
        EXPECT_EQ(r.error().Text(), "kurulacak yeni sürüm bulunamadı") << second;
        EXPECT_EQ(p.FeedHits(), 2) << second;
        EXPECT_EQ(p.server.Hits("/pkg/update.zip"), 0) << second;
        EXPECT_TRUE(p.started.empty()) << second;
    }
}

TEST(UpdateInstall, MissingPiecesAreReported) {
    {
        Package p({{"other.exe", "x"}, {"readme.txt", "y"}});
        auto r = p.MakeService().PrepareAndLaunch({});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "paket içinde VelantraClipwell.exe bulunamadı");
    }
    {
        Package p;  // no updater anywhere
        auto r = p.MakeService().PrepareAndLaunch({});
        ASSERT_FALSE(r);
        // Only the beginning is compared, since what follows the colon is not fixed by this test.
        EXPECT_TRUE(r.error().Text().starts_with(std::string(update::kUpdaterFileName) + " bulunamadı: "))
            << r.error().Text();
        EXPECT_TRUE(p.started.empty());
    }
}

// Accepted names come out with backslashes and without empty or "." parts on each platform. A ".."
// takes back the part before it: "a/../b" becomes "b", while "a/../../evil.exe" has one too many
// and is refused. A null second value means refusal.
TEST(UpdateExtract, EntryNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"VelantraClipwell.exe", "VelantraClipwell.exe"},
        {"sub\\dir\\file.txt", "sub\\dir\\file.txt"},
        {"a//b/./c", "a\\b\\c"},
        {"a/../b", "b"},
        {"..", ".."},  // refused later, by the folder check
        {"../evil.exe", nullptr},
        {"a/../../evil.exe", nullptr},
        {"..\\evil.exe", nullptr},
        {"C:\\Windows\\evil.exe", nullptr},
        {"\\\\host\\share\\evil.exe", nullptr},
        {".", nullptr},
        {"./", nullptr},
    };
    for (auto [name, want] : cases) {
        auto r = update::cleanEntryName(name);
        if (want) {
            ASSERT_TRUE(r) << name;
            EXPECT_EQ(*r, want);
        } else {
            ASSERT_FALSE(r) << name;
            // The message quotes the name as it stands in the package, not the cleaned form.
            EXPECT_EQ(r.error().Text(), std::string("paket içinde güvenli olmayan yol: ") + name);
        }
    }
}

TEST(UpdateExtract, UnsafeEntriesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* entry;
        const char* error;
    };
    const Case cases[] = {
        {"../evil.exe", "paket içinde güvenli olmayan yol: ../evil.exe"},
        {"C:\\evil.exe", "paket içinde güvenli olmayan yol: C:\\evil.exe"},
        {"..", "paket hedef klasör dışına çıkıyor: .."},
    };
    for (const auto& c : cases) {
        // The bad entry sits between two good ones, so the absence of zz-after.txt shows that
        // extraction did not carry on behind it.
        Package p({{"VelantraClipwell.exe", "app"}, {c.entry, "payload"}, {"zz-after.txt", "later"}});
        auto svc = p.MakeService();
        ASSERT_TRUE(platform::MkdirAll(p.Downloads("")));
        ASSERT_TRUE(platform::WriteFile(p.Complete(), p.bytes));
        auto r = svc.extractPackage(p.Complete(), "1.2.0");
        ASSERT_FALSE(r) << c.entry;
        EXPECT_EQ(r.error().Text(), c.error);
        const std::string updates = platform::JoinPath({p.paths.DataDir, "updates"});
        // From staging/1.2.0 one ".." leads to the staging folder; the folder above it is checked
        // too.
        EXPECT_FALSE(Exists(platform::JoinPath({updates, "evil.exe"})));
        EXPECT_FALSE(Exists(platform::JoinPath({updates, "staging", "evil.exe"})));
        EXPECT_FALSE(Exists(platform::JoinPath({updates, "staging", "1.2.0", "zz-after.txt"})));
    }
}

TEST(UpdateExtract, BackslashesMakeFolders) {
    // The names use backslashes, which POSIX would accept as ordinary characters in one file name;
    // they have to become folders there too. The trailing slash marks an entry that is a folder
    // without content.
    Package p({{"VelantraClipwell.exe", "app"}, {"lang\\tr\\strings.json", "tr"}, {"empty/", ""}});
    auto svc = p.MakeService();
    ASSERT_TRUE(platform::MkdirAll(p.Downloads("")));
    ASSERT_TRUE(platform::WriteFile(p.Complete(), p.bytes));
    // A stale file from an earlier preparation goes.
    const std::string staging = platform::JoinPath({p.paths.DataDir, "updates", "staging", "1.2.0"});
    ASSERT_TRUE(platform::MkdirAll(staging));
    ASSERT_TRUE(platform::WriteFile(platform::JoinPath({staging, "stale.txt"}), "old"));
    auto r = svc.extractPackage(p.Complete(), "1.2.0");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, staging);
    EXPECT_EQ(Read(platform::JoinPath({staging, "lang", "tr", "strings.json"})), "tr");
    EXPECT_TRUE(platform::Stat(platform::JoinPath({staging, "empty"}))->isDir);
    EXPECT_FALSE(Exists(platform::JoinPath({staging, "stale.txt"})));
}

}  // namespace
