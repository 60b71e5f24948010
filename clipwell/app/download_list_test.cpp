// The download list through the page's method table, with the fake tool
// downloading from the loopback server: several at once, pause and resume
// continuing the partial file, and the list read back by a second App on the
// same data folder. Portable: it runs natively and, in the Windows build,
// under Wine.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "platform/fs.h"
#include "support/appfixture.h"
#include "support/httpserver.h"

namespace {

using namespace std::chrono_literals;

// Only bits 7 to 14 of the sum reach the result, so it makes no difference whether size_t has 32
// or 64 bits and the product wraps: native and Windows builds serve the same bodies.
std::string Bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed + i / 4093) >> 7);
    return s;
}

// The page's side: every event, and a wait for one.
struct Page final : appcore::Platform {
    // Guards events, which the app may add to from its own threads while the test waits.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> events;

    void EmitEvent(std::string_view name, std::string payloadJSON) override {
        std::lock_guard l(mu);
        events.emplace_back(std::string(name), std::move(payloadJSON));
        cv.notify_all();
    }
    core::Result<std::string> ChooseFolder(const std::string&, const std::string&) override { return std::string(); }
    void Quit() override {}

    bool WaitForState(const std::string& id, const std::string& state, std::chrono::milliseconds limit = 30s) {
        std::unique_lock l(mu);
        return cv.wait_for(l, limit, [&] {
            // Searches every event since the page was made, so a state reported before the call
            // isn't missed. For the same reason, waiting for a state the item has already been
            // through returns at once; a test that needs a new occurrence needs a new Page.
            for (const auto& [name, payload] : events) {
                if (name != "download:item") continue;
                auto item = json::Value::parse(payload, nullptr, false);
                if (item.is_object() && item.value("id", "") == id && item.value("state", "") == state) return true;
            }
            return false;
        });
    }
};

// The App lives in the test's own process here, so a restart is played by shutting one App down,
// destroying it and building another on the same folders.
class DownloadListApp : public apptest::AppFixture, public ::testing::Test {
protected:
    testsupport::HttpServer files;
    std::map<std::string, std::shared_ptr<testsupport::RangedFile>> served;
    // Held by pointer so that a second App can get a page with no events. The App is handed a
    // reference to it, so the page has to outlive the App that was started with it.
    std::unique_ptr<Page> page = std::make_unique<Page>();

    void SetUp() override {
        std::string script = "when-arg --version\nstdout 2023.03.04\nexit 0\nend\n";
        unsigned seed = 1;
        for (const char* name : {"a", "b", "c"}) {
            const std::string path = std::string("/") + name;
            // Bodies of 40100, 40200 and 40300 bytes, well above the largest hold of 12288, so a
            // held transfer is partial.
            served[name] = files.ServeRanged(path, Bytes(40000 + 100 * seed, seed));
            ++seed;
            script += "when-arg " + files.URL(path) + "\nfetch " + files.URL(path) + " clip-" + name +
                      ".mp4 4096\nexit 0\nend\n";
        }
        files.Start();
        // The closing exit 1 lies outside the blocks, so a call that none of them matches fails.
        ASSERT_NO_FATAL_FAILURE(InstallTools(script + "exit 1\n"));
        ASSERT_TRUE(platform::MkdirAll(p.DownloadsDir));
    }
    void TearDown() override {
        // The order matters: lift the holds, end the app, then stop the server it downloads from.
        // The reset must happen here because page, a member of this class, is destroyed before the
        // members of the base classes.
        for (auto& [name, f] : served) f->HoldAt = -1;
        if (app) app->shutdown();
        app.reset();
        files.Stop();
    }

    // Run once for each App, and before any other call to it. It sends back the settings the app
    // gave with only the number of slots changed.
    void Begin(int parallel) {
        app->startup({}, *page);
        auto state = app->Call("GetInitialState", "[]");
        ASSERT_TRUE(state) << state.error().Text();
        json::Value settings = json::Value::parse(*state)["settings"];
        settings["parallelDownloads"] = parallel;
        ASSERT_TRUE(app->Call("SaveSettings", "[" + settings.dump() + "]"));
    }
    std::string Add(const std::string& name) {
        json::Value req = {{"url", files.URL("/" + name)}, {"downloadDirectory", p.DownloadsDir}, {"mode", "video"}};
        auto id = app->Call("StartDownload", "[" + req.dump() + "]");
        EXPECT_TRUE(id) << (id ? "" : id.error().Text());
        return id ? json::Value::parse(*id).get<std::string>() : std::string();
    }
    core::Result<std::string> Act(const std::string& method, const std::string& id) {
        return app->Call(method, "[" + json::Value(id).dump() + "]");
    }
    // A failed call is recorded and gives an empty array, so callers can still loop over the
    // result and check its size.
    json::Value Items() {
        auto list = app->Call("ListDownloads", "[]");
        EXPECT_TRUE(list) << (list ? "" : list.error().Text());
        return list ? json::Value::parse(*list)["items"] : json::Value::array();
    }
    // Keeps the list's order, so comparing the whole vector checks the number and order of the
    // items along with their states.
    std::vector<std::string> States() {
        std::vector<std::string> out;
        for (const auto& item : Items()) out.push_back(item.value("state", ""));
        return out;
    }
    std::string Part(const std::string& id, const std::string& name) {
        return platform::JoinPath({p.DataDir, "jobs", id, "clip-" + name + ".mp4.part"});
    }
    std::int64_t PartSize(const std::string& id, const std::string& name) {
        auto st = platform::Stat(Part(id, name));
        return st ? st->size : -1;
    }
    // Waits until the tool has written held bytes and the server holds it there.
    bool Held(const std::string& id, const std::string& name, std::int64_t held) {
        // 3000 rounds of 10 ms make about 30 seconds, the same limit as the page's wait. The size
        // must match exactly, which works because a held file stays at that size.
        for (int i = 0; i < 3000; ++i) {
            if (PartSize(id, name) == held) return true;
            std::this_thread::sleep_for(10ms);  // polls the file: only the file system says it
        }
        return false;
    }
    void ExpectDelivered(const json::Value& item, const std::string& name) {
        const std::string file = platform::JoinPath({p.DownloadsDir, "clip-" + name + ".mp4"});
        EXPECT_EQ(item.value("state", ""), "finished") << item.dump();
        EXPECT_EQ(item.value("file", ""), file);
        EXPECT_EQ(item.value("size", std::int64_t{0}), static_cast<std::int64_t>(served[name]->Body().size()));
        EXPECT_EQ(platform::ReadFile(file).value_or("?"), served[name]->Body()) << name;
    }
};

TEST_F(DownloadListApp, SeveralAtOnceWithPauseAndResumeContinuingThePartialFile) {
    for (auto& [name, f] : served) f->HoldAt = 8192;
    ASSERT_NO_FATAL_FAILURE(Begin(2));
    const std::vector<std::string> ids = {Add("a"), Add("b"), Add("c")};
    // Both must stand at the hold before the states are read, or a slot could come free in
    // between.
    ASSERT_TRUE(Held(ids[0], "a", 8192));
    ASSERT_TRUE(Held(ids[1], "b", 8192));
    EXPECT_EQ(States(), (std::vector<std::string>{"downloading", "downloading", "waiting"}));
    EXPECT_TRUE(served["c"]->Ranges().empty());

    // A pause frees its slot for the waiting one and keeps its partial file.
    ASSERT_TRUE(Act("PauseDownload", ids[0]));
    ASSERT_TRUE(page->WaitForState(ids[0], "paused"));
    // The third had sent no request before the pause, so these bytes show that it took the freed
    // slot.
    ASSERT_TRUE(Held(ids[2], "c", 8192));
    EXPECT_EQ(PartSize(ids[0], "a"), 8192);
    EXPECT_EQ(States(), (std::vector<std::string>{"paused", "downloading", "downloading"}));
    // Resumed without a free slot, it waits.
    ASSERT_TRUE(Act("ResumeDownload", ids[0]));
    // Read without waiting: the item must already be "waiting" when the resume call returns. The
    // other two are still held, so no slot can have come free.
    EXPECT_EQ(States(), (std::vector<std::string>{"waiting", "downloading", "downloading"}));

    for (auto& [name, f] : served) f->HoldAt = -1;
    for (const auto& id : ids) ASSERT_TRUE(page->WaitForState(id, "finished")) << id;
    auto items = Items();
    ASSERT_EQ(items.size(), 3u);
    ExpectDelivered(items[0], "a");
    ExpectDelivered(items[1], "b");
    ExpectDelivered(items[2], "c");
    // First the whole file, then only the part after the 8192 bytes that were kept. A resume that
    // began anew would show a second empty entry.
    EXPECT_EQ(served["a"]->Ranges(), (std::vector<std::string>{"", "bytes=8192-"}));
    for (const auto& id : ids) EXPECT_FALSE(platform::Stat(platform::JoinPath({p.DataDir, "jobs", id})));
}

TEST_F(DownloadListApp, ASecondAppOnTheSameDataFolderReadsTheListBack) {
    // Only the second file is held, so one item finishes and the other is still running when the
    // app ends. The list read back then has both kinds.
    served["b"]->HoldAt = 12288;
    ASSERT_NO_FATAL_FAILURE(Begin(2));
    const std::string a = Add("a");
    const std::string b = Add("b");
    ASSERT_TRUE(page->WaitForState(a, "finished"));
    ASSERT_TRUE(Held(b, "b", 12288));
    // The end with a download running pauses it.
    app->shutdown();
    // The first App is destroyed before the next is built, so the two never use the data folder at
    // the same time.
    app.reset();
    EXPECT_EQ(PartSize(b, "b"), 12288);

    app = std::make_unique<appcore::App>(Services());
    // Replaced only now that the App that knew the old page is gone. With no events from the first
    // run in it, the wait for "finished" below can only be met by the second App.
    page = std::make_unique<Page>();
    ASSERT_NO_FATAL_FAILURE(Begin(2));
    auto items = Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].value("id", ""), a);
    // The finished item must come back with its file path and size, not just its state.
    ExpectDelivered(items[0], "a");
    EXPECT_EQ(items[1].value("id", ""), b);
    EXPECT_EQ(items[1].value("state", ""), "paused") << items[1].dump();
    EXPECT_EQ(items[1].value("url", ""), files.URL("/b"));

    served["b"]->HoldAt = -1;
    ASSERT_TRUE(Act("ResumeDownload", b));
    ASSERT_TRUE(page->WaitForState(b, "finished"));
    ExpectDelivered(Items()[1], "b");
    // The server outlives both Apps, so its record spans them: one full request from the first,
    // one for the rest from the second.
    EXPECT_EQ(served["b"]->Ranges(), (std::vector<std::string>{"", "bytes=12288-"}));
}

}  // namespace
