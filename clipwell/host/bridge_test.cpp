#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>

#include "download/events.h"
#include "host/bridge.h"
#include "json/json.h"
#include "report/sink.h"
#include "support/appfixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A window whose thread is the test: posted closures wait until Pump runs them.
struct FakeWindow final : host::Window {
    std::mutex mu;
    std::deque<std::function<void()>> queue;
    std::vector<std::string> page;  // messages, in the order the page got them
    std::vector<std::string> opened;
    std::vector<std::string> files;  // "open <path>", "show <path>"
    std::vector<std::pair<int, int>> sizes;
    int closes = 0;
    core::Result<std::string> folder = std::string("/chosen");
    core::Result<std::string> clipboard = std::string("https://example.com/v");

    void Post(std::function<void()> fn) override {
        std::lock_guard l(mu);
        queue.push_back(std::move(fn));
    }
    void SendToPage(const std::string& message) override { page.push_back(message); }
    void SetSize(int w, int h) override { sizes.emplace_back(w, h); }
    void Centre() override {}
    void Minimise() override {}
    void Close() override {
        ++closes;
        page.push_back(R"({"kind":"close"})");  // where the page stands when the window goes
    }
    void BeginDrag() override {}
    void OpenURL(const std::string& url) override { opened.push_back(url); }
    void ReadClipboard(std::function<void(core::Result<std::string>)> done) override { done(clipboard); }
    void PickFolder(const std::string&, const std::string&,
                    std::function<void(core::Result<std::string>)> done) override {
        done(folder);
    }
    core::Result<> OpenFile(const std::string& path) override {
        files.push_back("open " + path);
        return {};
    }
    core::Result<> ShowInFolder(const std::string& path) override {
        files.push_back("show " + path);
        return core::Fail("gösterilemedi");
    }

    // Runs what was posted until `until` holds or the time is up.
    bool Pump(const std::function<bool()>& until, std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!until()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::function<void()> fn;
            {
                std::lock_guard l(mu);
                if (!queue.empty()) {
                    fn = std::move(queue.front());
                    queue.pop_front();
                }
            }
            if (fn) fn();
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

struct Msg {
    std::string kind, name, payload, value, error;
    std::int64_t id = 0;
    bool ok = false;
    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("kind", s.kind);
        v("name", s.name);
        v("payload", s.payload);
        v("value", s.value);
        v("error", s.error);
        v("id", s.id);
        v("ok", s.ok);
    }
};

// Holds back the final event of every download job; Release hands it on to
// the application's sink afterwards.
struct FinalEventHolder final : report::Sink {
    std::shared_ptr<report::Sink> next;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> held;

    void Emit(std::string_view name, std::string payloadJSON) override {
        // A job's last event: its end, or the list's word that it paused.
        const bool paused =
            name == download::kEventItem && payloadJSON.find(R"("state":"paused")") != std::string::npos;
        if (name == download::kEventFinished || name == download::kEventFailed || paused) {
            std::lock_guard l(mu);
            held.emplace_back(std::string(name), std::move(payloadJSON));
            cv.notify_all();
            return;
        }
        next->Emit(name, std::move(payloadJSON));
    }
    bool Holding() {
        std::lock_guard l(mu);
        return !held.empty();
    }
    bool WaitHolding() {
        std::unique_lock l(mu);
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return !held.empty(); });
    }
    void Release() {
        std::vector<std::pair<std::string, std::string>> events;
        {
            std::lock_guard l(mu);
            events.swap(held);
        }
        for (auto& [name, payload] : events) next->Emit(name, std::move(payload));
    }
};

Msg Decode(const std::string& text) {
    Msg m;
    EXPECT_TRUE(json::Read(text, m)) << text;
    return m;
}

struct BridgeTest : apptest::AppFixture, ::testing::Test {
    FakeWindow window;
    std::unique_ptr<host::Bridge> bridge = std::make_unique<host::Bridge>(*app, window);

    ~BridgeTest() override { bridge.reset(); }

    void Started() {
        bridge->Start();
        ASSERT_TRUE(app->Call("GetEngineStatus", "[]"));  // returns once startup has run
    }
    std::optional<Msg> ResultOf(std::int64_t id) {
        for (const auto& text : window.page) {
            Msg m = Decode(text);
            if (m.kind == "result" && m.id == id) return m;
        }
        return std::nullopt;
    }
    Msg Await(std::int64_t id) {
        EXPECT_TRUE(window.Pump([&] { return ResultOf(id).has_value(); })) << "no result for call " << id;
        return ResultOf(id).value_or(Msg{});
    }
};

TEST_F(BridgeTest, EventsOfACallReachThePageBeforeItsResultAndInOrder) {
    OfferPackage();
    Started();

    bridge->OnMessage(R"({"id":7,"op":"invoke","method":"InstallUpdate","args":"[]"})");
    Msg result = Await(7);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, "null");

    std::vector<std::string> stages;
    std::size_t resultAt = 0;
    for (std::size_t i = 0; i < window.page.size(); ++i) {
        Msg msg = Decode(window.page[i]);
        if (msg.kind == "result") resultAt = i;
        if (msg.kind == "event") {
            EXPECT_EQ(msg.name, "update:progress");
            EXPECT_EQ(resultAt, 0u) << "an event came after the result";
            report::TransferProgress e;
            ASSERT_TRUE(json::Read(msg.payload, e));
            if (stages.empty() || stages.back() != e.Stage) stages.push_back(e.Stage);
        }
    }
    EXPECT_THAT(stages, ElementsAre("download", "verify", "extract", "launch"));
    // The hand-off ends the application, after the result.
    EXPECT_TRUE(window.Pump([&] { return window.closes == 1; }));
    ASSERT_GE(window.page.size(), 2u);
    EXPECT_EQ(Decode(window.page.back()).kind, "close");
    EXPECT_EQ(resultAt, window.page.size() - 2) << "the window closed before the page had the result";
}

TEST_F(BridgeTest, CallsResolveOrRejectByTheirIds) {
    Started();
    bridge->OnMessage(R"({"id":1,"op":"invoke","method":"NoSuchMethod","args":"[]"})");
    bridge->OnMessage(R"({"id":2,"op":"invoke","method":"CancelDownload","args":"[\"x\"]"})");
    bridge->OnMessage(R"({"id":3,"op":"invoke","method":"GetEngineStatus","args":"[]"})");
    bridge->OnMessage(R"({"id":4,"op":"readClipboard"})");
    bridge->OnMessage(R"({"id":5,"op":"fly"})");
    bridge->OnMessage(R"({"id":6,"op":"invoke","method":"ChooseDownloadDirectory","args":"[\"/start\"]"})");
    bridge->OnMessage("not json at all");
    bridge->OnMessage(R"([1,2,3])");

    EXPECT_EQ(Await(1).error, "unknown method: NoSuchMethod");
    EXPECT_FALSE(Await(1).ok);
    EXPECT_EQ(Await(2).error, "İndirme bulunamadı: x");
    Msg status = Await(3);
    ASSERT_TRUE(status.ok);
    engine::Status s;
    EXPECT_TRUE(json::Read(status.value, s));
    EXPECT_EQ(s.EngineDir, p.BinDir);
    EXPECT_EQ(Await(4).value, "https://example.com/v");
    EXPECT_EQ(Await(5).error, "unknown host operation: fly");
    EXPECT_EQ(Await(6).value, "\"/chosen\"");

    window.clipboard = core::Fail("no clipboard");
    bridge->OnMessage(R"({"id":9,"op":"readClipboard"})");
    EXPECT_EQ(Await(9).error, "no clipboard");
    window.Pump([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(window.closes, 0) << "only quit and the update hand-off end the application";
}

// Each call runs on a task of its own, so a later save may be applied first:
// the settings the page sent last stay, however the saves overlap.
TEST_F(BridgeTest, SettingsSavesTakeEffectInTheOrderThePageMadeThem) {
    config::Settings first = config::DefaultSettings(), second = first;
    first.Theme = "light";
    second.Theme = "ember";
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto services = Services();
    services.beforeSettingsSave = [&](const config::Settings& s) {
        if (s.Theme == "light") released.wait();  // the first save, until the second has been applied
    };
    bridge.reset();
    app = std::make_unique<appcore::App>(services);
    bridge = std::make_unique<host::Bridge>(*app, window);
    Started();

    auto save = [&](int id, const config::Settings& s) {
        json::Writer w(json::Style::Compact);
        w.BeginObject();
        w.Key("id");
        w.Int(id);
        w.Key("op");
        w.String("invoke");
        w.Key("method");
        w.String("SaveSettings");
        w.Key("args");
        w.String(json::Write(std::vector<config::Settings>{s}, json::Style::Compact));
        w.EndObject();
        bridge->OnMessage(w.Take());
    };
    save(1, first);
    save(2, second);
    EXPECT_TRUE(Await(2).ok);
    release.set_value();
    EXPECT_TRUE(Await(1).ok) << "an older save is not an error";
    auto saved = config::Service(p.ConfigFile).Load();
    ASSERT_TRUE(saved) << saved.error().Text();
    EXPECT_EQ(saved->Theme, "ember");
}

// The system may refuse a thread: the start-up and a prefetch then run
// without one, and a call is refused with the reason instead of throwing out
// of the message handler; the next call goes ahead.
TEST_F(BridgeTest, ACallWithoutAThreadIsRefusedAndTheBridgeGoesOn) {
    std::atomic<bool> refuse{true};
    bridge =
        std::make_unique<host::Bridge>(*app, window, host::CallLimits{.startThread = [&](std::function<void()> fn) {
            if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(fn));
        }});
    bridge->Start();
    bridge->Prefetch("GetEngineStatus");
    EXPECT_NO_THROW(bridge->OnMessage(R"({"id":1,"op":"invoke","method":"CancelDownload","args":"[\"x\"]"})"));
    Msg refused = Await(1);
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, ::testing::StartsWith(std::string(host::kCallNotStartedText) + ": "));

    refuse = false;
    bridge->OnMessage(R"({"id":2,"op":"invoke","method":"GetEngineStatus","args":"[]"})");
    EXPECT_TRUE(Await(2).ok) << Await(2).error;
}

// Calls beyond the bound are refused at once, in Turkish; a place that frees
// up takes a call again.
TEST_F(BridgeTest, CallsBeyondTheBoundAreRefusedAtOnce) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto services = Services();
    services.beforeSettingsSave = [&](const config::Settings&) { released.wait(); };
    bridge.reset();
    app = std::make_unique<appcore::App>(services);
    bridge = std::make_unique<host::Bridge>(*app, window, host::CallLimits{.maxCalls = 2});
    Started();

    const std::string save =
        json::Write(std::vector<config::Settings>{config::DefaultSettings()}, json::Style::Compact);
    for (int id : {1, 2}) {
        bridge->OnMessage(R"({"id":)" + std::to_string(id) + R"(,"op":"invoke","method":"SaveSettings","args":)" +
                          json::Write(save, json::Style::Compact) + "}");
    }
    bridge->OnMessage(R"({"id":3,"op":"invoke","method":"GetEngineStatus","args":"[]"})");
    Msg refused = Await(3);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, host::kTooManyCallsText);
    release.set_value();
    EXPECT_TRUE(Await(1).ok);
    EXPECT_TRUE(Await(2).ok);
    // A place is free again once the page has a call's result.
    bridge->OnMessage(R"({"id":4,"op":"invoke","method":"GetEngineStatus","args":"[]"})");
    EXPECT_TRUE(Await(4).ok) << Await(4).error;
}

// The window asks for the page's first call before the page has loaded; the
// page's call then takes that answer instead of doing the work again.
TEST_F(BridgeTest, APrefetchedCallRunsAtOnceAndAnswersOnlyThePagesFirstSuchCall) {
    const std::string queried = root / "queried", log = root / "queries";
    InstallTools("when-arg --version\ntouch " + queried + "\nargs " + log + "\nstdout 2023.03.04\nexit 0\nend\n");
    RecentCheck();
    Started();  // queries the tools once itself
    // The version answers are kept while yt-dlp's file is unchanged: a new
    // modification time makes the initial state ask it again, which shows
    // whether the prefetch or the page's call did that work.
    auto ytdlp = platform::Stat(platform::JoinPath({p.BinDir, Tool("yt-dlp")}));
    ASSERT_TRUE(ytdlp);
    ASSERT_TRUE(platform::SetModTime(platform::JoinPath({p.BinDir, Tool("yt-dlp")}), ytdlp->modTime - 60'000'000'000));
    ASSERT_TRUE(platform::RemoveFile(queried));
    ASSERT_TRUE(platform::RemoveFile(log));
    auto queries = [&] {
        auto text = platform::ReadFile(log);
        return text ? std::count(text->begin(), text->end(), '\n') : 0;
    };
    bridge->Prefetch("GetInitialState");
    ASSERT_TRUE(window.Pump([&] { return platform::Stat(queried).has_value() && queries() > 0; }))
        << "the prefetch did not run";
    const auto before = queries();
    // A change after the prefetch: the prefetched answer does not know it.
    config::Settings ember = config::DefaultSettings();
    ember.Theme = "ember";
    ASSERT_TRUE(app->SaveSettings(ember));

    auto call = [&](std::int64_t id) {
        bridge->OnMessage(R"({"id":)" + std::to_string(id) +
                          R"(,"op":"invoke","method":"GetInitialState","args":"[]"})");
        Msg m = Await(id);
        EXPECT_TRUE(m.ok) << m.error;
        appcore::InitialState s;
        EXPECT_TRUE(json::Read(m.value, s)) << m.value;
        return s;
    };
    appcore::InitialState first = call(1);
    EXPECT_EQ(first.Engine.YTDLPVersion, "2023.03.04");
    EXPECT_EQ(first.Settings.Theme, config::DefaultSettings().Theme);
    EXPECT_EQ(queries(), before) << "the page's call did the work again";

    // Only the first: a later call asks the application.
    EXPECT_EQ(call(2).Settings.Theme, "ember");
}

TEST_F(BridgeTest, WindowOperationsAndTheirLimits) {
    Started();
    bridge->OnMessage(R"({"op":"setSize","width":900,"height":600})");
    bridge->OnMessage(R"({"op":"setSize","width":0,"height":600})");
    bridge->OnMessage(R"({"op":"setSize","width":1e9,"height":600})");
    EXPECT_THAT(window.sizes, ElementsAre(std::make_pair(900, 600)));
    bridge->OnMessage(R"({"op":"quit"})");
    EXPECT_EQ(window.closes, 1);

    for (std::string_view url : {"https://velantra.example/clipwell", "http://example.com", "HTTPS://EXAMPLE.COM/a?b#c",
                                 "file:///etc/passwd", "javascript:alert(1)", "clipwell://app/", "https://",
                                 "https:///x", "ms-settings:", "https://user@evil.example/", "https://a.example/\nb",
                                 "//example.com", "https://a.example/ b"}) {
        std::string message = R"({"op":"openExternal","url":)";
        json::AppendQuoted(message, url);
        bridge->OnMessage(message + "}");
    }
    EXPECT_THAT(window.opened,
                ElementsAre("https://velantra.example/clipwell", "http://example.com", "HTTPS://EXAMPLE.COM/a?b#c"));
}

// The application's file actions reach the host's window with their answer.
TEST_F(BridgeTest, FileActionsGoToTheWindow) {
    appcore::Platform& platform = *bridge;
    EXPECT_TRUE(platform.OpenFile("/d/Kapaklı klip.mp4"));
    auto shown = platform.ShowInFolder("/d/b.mp4");
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error().Text(), "gösterilemedi");
    EXPECT_THAT(window.files, ElementsAre("open /d/Kapaklı klip.mp4", "show /d/b.mp4"));
}

TEST_F(BridgeTest, ShutdownEndsAFolderPickerThatTheWindowNeverAnswered) {
    Started();
    // The picker's closure is posted but never run: the window has gone.
    auto call = std::async(std::launch::async, [&] { return app->Call("ChooseDownloadDirectory", "[\"/start\"]"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bridge->Shutdown();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "the window has closed");
}

// The hosts' order: the bridge goes with the window, the application after
// it. A download running then ends before the bridge does, and its final
// event, even one that comes late, never reaches the bridge that has gone.
TEST_F(BridgeTest, TheBridgeGoesBeforeTheApplicationAndHearsNothingAfterwards) {
    auto holder = std::make_shared<FinalEventHolder>();
    bridge.reset();
    auto services = Services();
    services.downloads = [holder](engine::Manager& engines, std::shared_ptr<report::Sink> sink) {
        holder->next = std::move(sink);
        return download::NewService(engines, holder);
    };
    app = std::make_unique<appcore::App>(std::move(services));
    bridge = std::make_unique<host::Bridge>(*app, window);

    InstallTools("when-arg --version\nstdout 2023.03.04\nexit 0\nend\nsleep 30000\n");
    ASSERT_TRUE(platform::MkdirAll(root / "dl"));
    Started();
    download::Request req{.URL = "https://example.com/v", .DownloadDirectory = root / "dl", .Mode = "video"};
    std::string args;
    json::AppendQuoted(args, json::Write(std::vector<download::Request>{req}, json::Style::Compact));
    bridge->OnMessage(R"({"id":1,"op":"invoke","method":"StartDownload","args":)" + args + "}");
    ASSERT_TRUE(Await(1).ok);

    bridge.reset();
    const bool endedFirst = holder->Holding();
    ASSERT_TRUE(holder->WaitHolding()) << "the paused download sent no last event";
    // Past the bridge's end: under AddressSanitizer a bridge still attached
    // is a use after free here.
    holder->Release();
    EXPECT_TRUE(endedFirst) << "the download still ran when the bridge had gone";
    app.reset();
}

// Closing the window ends the application: a download still running is
// cancelled and the tools it started end with it.
TEST_F(BridgeTest, ShutdownCancelsARunningDownloadAndItsTools) {
    const std::string late = root / "written-by-a-child";
    InstallTools("when-arg --version\nstdout 2023.03.04\nexit 0\nend\nspawn-sleeper 1500 " + late + "\nsleep 30000\n");
    ASSERT_TRUE(platform::MkdirAll(root / "dl"));
    Started();
    download::Request req{.URL = "https://example.com/v", .DownloadDirectory = root / "dl", .Mode = "video"};
    bridge->OnMessage(R"({"id":1,"op":"invoke","method":"StartDownload","args":)" + [&] {
        std::string quoted;
        json::AppendQuoted(quoted, json::Write(std::vector<download::Request>{req}, json::Style::Compact));
        return quoted;
    }() + "}");
    ASSERT_TRUE(Await(1).ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto begin = std::chrono::steady_clock::now();
    bridge->Shutdown();
    app.reset();  // as main does once the window has gone
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_FALSE(platform::Stat(late)) << "a tool's child outlived the application";
}

}  // namespace
