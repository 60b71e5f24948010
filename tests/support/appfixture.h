/*
 * Builds the application object on folders below the fixture's temporary root and connects it to
 * the update service that FeedFixture makes, so its requests end at the loopback server. The
 * constructor sets the paths and creates the object without starting it. A test then puts tools, a
 * package or an update state in place, calls Start, and reads the outcome from RecordingPlatform.
 * That recorder's methods share one mutex, so a test can wait on events that arrive from other
 * threads.
 */
#pragma once
// An application on temporary folders, with fake tools, a loopback update
// feed and a platform that records what the application asks of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "core/io.h"
#include "crypto/sha256.h"
#include "platform/fs.h"
#include "support/feedfixture.h"
#include "support/testsupport.h"
#include "zip/zip.h"

namespace apptest {

// The methods take mu themselves. A test that reads a field directly while calls may still arrive
// must hold mu, and must release it before calling Names or WaitEvent, because std::mutex is not
// recursive.
struct RecordingPlatform final : appcore::Platform {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;
    // A success holding an empty path until a test puts another answer or an error here.
    core::Result<std::string> folderAnswer = std::string();
    std::vector<std::pair<std::string, std::string>> pickerCalls;  // title, start
    int quits = 0;
    std::vector<std::string> opened, shown;  // OpenFile's and ShowInFolder's paths
    std::condition_variable changed;         // with mu: an event came

    void EmitEvent(std::string_view name, std::string payloadJSON) override {
        std::lock_guard l(mu);
        events.emplace_back(std::string(name), std::move(payloadJSON));
        changed.notify_all();
    }
    core::Result<> OpenFile(const std::string& path) override {
        std::lock_guard l(mu);
        opened.push_back(path);
        return {};
    }
    core::Result<> ShowInFolder(const std::string& path) override {
        std::lock_guard l(mu);
        shown.push_back(path);
        return {};
    }
    // Waits until an event's name and payload contain what is asked.
    bool WaitEvent(std::string_view name, std::string_view part) {
        std::unique_lock l(mu);
        // The predicate looks through all recorded events under mu, so one that came before the
        // call counts at once, and the same event can satisfy several waits. The result is false
        // after 60 seconds without a match.
        return changed.wait_for(l, std::chrono::seconds(60), [&] {
            return std::ranges::any_of(
                events, [&](const auto& e) { return e.first == name && e.second.find(part) != std::string::npos; });
        });
    }
    core::Result<std::string> ChooseFolder(const std::string& title, const std::string& start) override {
        std::lock_guard l(mu);
        pickerCalls.emplace_back(title, start);
        return folderAnswer;
    }
    void Quit() override {
        std::lock_guard l(mu);
        ++quits;
    }
    std::vector<std::string> Names() {
        std::lock_guard l(mu);
        std::vector<std::string> out;
        for (auto& e : events) out.push_back(e.first);
        return out;
    }
};

struct AppFixture : updatetest::FeedFixture {
    platform::Paths p;
    RecordingPlatform platform;
    std::unique_ptr<appcore::App> app;

    AppFixture() {
        p.Company = "Velantra";
        p.Product = "Clipwell";
        p.AppDir = root / "app";
        p.DataDir = root / "data";
        p.BinDir = root / "bin";
        p.LogDir = platform::JoinPath({p.DataDir, "logs"});
        p.ConfigDir = platform::JoinPath({p.DataDir, "config"});
        p.ConfigFile = platform::JoinPath({p.ConfigDir, "settings.json"});
        p.DownloadsDir = root / "downloads";
        // MakeService reads the base's paths, not p, so the two must name the same folders before
        // the application is built.
        paths = p;
        app = std::make_unique<appcore::App>(Services());
    }
    // The application's collaborators: the fixture's folders, no tool
    // downloads and the loopback feed.
    appcore::Services Services() {
        // The updates callback ignores the paths it is given and captures this, so the fixture
        // must outlive the application.
        return appcore::Services{
            .paths = p,
            .engines = [](const platform::Paths& q) { return engine::Manager(q, engine::Sources{}); },
            .updates = [this](const platform::Paths&) { return MakeService(); },
        };
    }
    // The application goes first, while the platform and the server it may still use exist; the
    // base's destructor stops the server afterwards.
    ~AppFixture() { app.reset(); }

    void Start() { app->startup({}, platform); }

    std::string Tool(std::string_view name) const { return testsupport::ToolFile(name); }
    void InstallTools(std::string_view ytdlpScript = "stdout 2023.03.04\n") {
        // A failed ASSERT returns from this helper only; the calling test goes on unless it checks
        // for the fatal failure.
        ASSERT_TRUE(platform::MkdirAll(p.BinDir));
        testsupport::InstallFakeTool(p.BinDir, Tool("yt-dlp"), ytdlpScript);
        testsupport::InstallFakeTool(p.BinDir, Tool("ffmpeg"), "stdout ffmpeg version 5.1\n");
    }
    // Serves a package of 1.2.0 and publishes it in the feed.
    void OfferPackage() {
        core::StringWriter out;
        zip::Writer w(out);
        ASSERT_TRUE(w.Add("VelantraClipwell.exe", "new app", zip::Store));
        ASSERT_TRUE(w.Add(std::string("updater") + testsupport::ExeSuffix(), "new updater", zip::Store));
        // Close comes before the bytes are taken, because a zip's central directory is written at
        // the end.
        ASSERT_TRUE(w.Close());
        // The handler keeps its own copy of these bytes, since it runs on a server thread after
        // this function has returned.
        const std::string bytes = out.Data();
        package = [bytes](const testsupport::HttpRequest&, testsupport::HttpConn& c) { c.Respond(200, "OK", bytes); };
        auto m = Offer("1.2.0");
        // The hash is of exactly the bytes served, and is set before Publish, which signs and
        // serialises the manifest; a later change to m would not reach the feed.
        m.SHA256 = crypto::HexSum256(bytes);
        Publish(m);
    }
    // The update state of a check made an hour before the fixture's clock.
    void RecentCheck() {
        // The recorded version equals the 1.0.1 that MakeService gives as the running one, so this
        // state names no newer release.
        ASSERT_TRUE(platform::MkdirAll(p.ConfigDir));
        ASSERT_TRUE(platform::WriteFile(
            platform::JoinPath({p.ConfigDir, "update-state.json"}),
            R"({"lastCheckedAt": "2026-12-14T18:08:24+03:00", "lastKnownLatestVersion": "1.0.1"})"));
    }
};

}  // namespace apptest
