// The download list: the actions in each state, the scheduler, pause and
// resume in one work folder, and the list file across restarts.

#include "download/download_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "download/runner.h"
#include "json/json.h"
#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

using download::Item;
using download::List;
using testsupport::InstallFakeTool;
using testsupport::TempDir;
using testsupport::ToolFile;

// Every event as the page gets it, with a wait for the list's item events.
class Events final : public download::EventSink {
public:
    void Emit(std::string_view name, std::string payloadJSON) override {
        std::lock_guard lock(mu_);
        if (name == download::kEventItem) {
            Item item;
            EXPECT_TRUE(json::Read(payloadJSON, item)) << payloadJSON;
            items_.push_back(item);
        }
        all_.emplace_back(std::string(name), std::move(payloadJSON));
        cv_.notify_all();
    }
    // Waits until an item event, from the from-th on, satisfies pred.
    bool WaitItem(const std::function<bool(const Item&)>& pred, std::size_t from = 0) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::any_of(items_.begin() + static_cast<std::ptrdiff_t>(std::min(from, items_.size())),
                               items_.end(), pred);
        });
    }
    // Waits until n item events say the item is in state.
    bool WaitState(const std::string& id, std::string_view state, std::size_t n = 1) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            return static_cast<std::size_t>(std::ranges::count_if(
                       items_, [&](const Item& it) { return it.ID == id && it.State == state; })) >= n;
        });
    }
    bool WaitTitle(const std::string& id, std::string_view title) {
        return WaitItem([&](const Item& it) { return it.ID == id && it.Title == title; });
    }
    // The number of item events so far.
    std::size_t Mark() {
        std::lock_guard lock(mu_);
        return items_.size();
    }
    std::vector<std::pair<std::string, std::string>> All() {
        std::lock_guard lock(mu_);
        return all_;
    }
    std::vector<Item> Items() {
        std::lock_guard lock(mu_);
        return items_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Item> items_;
    std::vector<std::pair<std::string, std::string>> all_;
};

// What the fake yt-dlp does for each link of these tests.
constexpr const char* kScript =
    "when-arg --version\nstdout 2023.03.04\nexit 0\nend\n"
    // Runs until stopped.
    "when-arg https://media.example/block\nstdout [download] Destination: Uzun klip.f137.mp4\nsleep 60000\nend\n"
    // Merging, until stopped.
    "when-arg https://media.example/merge\nstdout [Merger] Merging formats into \"x.mp4\"\nsleep 60000\nend\n"
    // Delivers a file at once.
    "when-arg https://media.example/finish\nout-append Bitti.mp4 12345\n"
    "stdout [download] Destination: Bitti.mp4\nexit 0\nend\n"
    // Fails for good.
    "when-arg https://media.example/fail\nstderr ERROR: Unsupported URL: https://media.example/fail\nexit 1\nend\n";

class ListTest : public ::testing::Test {
protected:
    ListTest() { InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), "exit 0\n"); }
    void Tool(const std::string& script) { InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), script); }

    download::ListOptions Options() {
        return {
            .file = data / "downloads.json",
            .jobsDir = data / "jobs",
            .parallel = [this] { return parallel.load(); },
            .now = [this] { return now.load(); },
            .clock =
                [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.load())); },
        };
    }
    // A new list on the same files, as after a restart.
    void Restart() {
        list.reset();
        list = std::make_unique<List>(svc, Options());
        list->Load();
    }
    download::Request Req(const std::string& what) { return {"https://media.example/" + what, out.Path(), "video"}; }
    std::string Add(const std::string& what) {
        auto id = list->Add({}, Req(what));
        EXPECT_TRUE(id) << id.error().Text();
        return id.value_or("");
    }
    Item Get(const std::string& id) {
        for (auto& it : list->Snapshot().Items) {
            if (it.ID == id) return it;
        }
        return Item{.State = "gone"};
    }
    std::string Stored() { return platform::ReadFile(data / "downloads.json").value_or(""); }

    TempDir bin, out, data;
    std::atomic<int> parallel = 1;
    std::atomic<std::int64_t> now = 1700000000000;  // 2023-11-14 22:13:20 UTC
    std::atomic<std::int64_t> clockMs = 1000000;
    engine::Manager engines{[this] {
        platform::Paths p;
        p.BinDir = bin.Path();
        return p;
    }()};
    std::shared_ptr<Events> events = std::make_shared<Events>();
    download::Service svc{engines, events, [](std::stop_token, std::chrono::milliseconds) { return true; }};
    std::unique_ptr<List> list = [this] {
        Tool(kScript);
        auto l = std::make_unique<List>(svc, Options());
        l->Load();
        return l;
    }();
};

// Each action in each state: the state it leads to, or its refusal with the
// state left as it was.
TEST_F(ListTest, EachActionInEachState) {
    enum Action { Pause, Resume, Cancel, Retry, Remove, Open };
    const char* actionNames[] = {"Pause", "Resume", "Cancel", "Retry", "Remove", "Open"};
    // Into the state: the item's ID, waited until it is there.
    std::map<std::string, std::function<std::string()>> into = {
        {"waiting",
         [&] {
             Add("block");
             return Add("block");
         }},
        {"downloading", [&] { return Add("block"); }},
        {"processing",
         [&] {
             auto id = Add("merge");
             EXPECT_TRUE(events->WaitState(id, "processing"));
             return id;
         }},
        {"paused",
         [&] {
             auto id = Add("block");
             EXPECT_TRUE(list->Pause(id));
             return id;
         }},
        {"finished",
         [&] {
             auto id = Add("finish");
             EXPECT_TRUE(events->WaitState(id, "finished"));
             return id;
         }},
        {"failed",
         [&] {
             auto id = Add("fail");
             EXPECT_TRUE(events->WaitState(id, "failed"));
             return id;
         }},
        {"cancelled",
         [&] {
             auto id = Add("block");
             EXPECT_TRUE(list->Cancel(id));
             return id;
         }},
    };
    // state, action -> the state after it ("" for a refusal), "gone" when it left the list.
    struct Row {
        const char* state;
        const char* after[6];  // Pause, Resume, Cancel, Retry, Remove, Open
    } rows[] = {
        {"waiting", {"paused", "", "cancelled", "", "gone", ""}},
        {"downloading", {"paused", "", "cancelled", "", "gone", ""}},
        {"processing", {"paused", "", "cancelled", "", "gone", ""}},
        {"paused", {"", "downloading", "cancelled", "", "gone", ""}},
        {"finished", {"", "", "", "", "gone", "finished"}},
        {"failed", {"", "", "", "waiting", "gone", ""}},
        {"cancelled", {"", "", "", "waiting", "gone", ""}},
    };
    for (const Row& row : rows) {
        for (int a = Pause; a <= Open; ++a) {
            SCOPED_TRACE(std::string(row.state) + " " + actionNames[a]);
            Restart();
            for (const auto& it : list->Snapshot().Items) ASSERT_TRUE(list->Remove(it.ID));
            const std::string id = into[row.state]();
            ASSERT_EQ(Get(id).State, row.state);
            const std::size_t mark = events->Mark();
            core::Result<> r;
            switch (a) {
                case Pause: r = list->Pause(id); break;
                case Resume: r = list->Resume(id); break;
                case Cancel: r = list->Cancel(id); break;
                case Retry: r = list->Retry(id); break;
                case Remove: r = list->Remove(id); break;
                default: {
                    auto file = list->DeliveredFile(id);
                    if (!file) r = core::Fail(file.error());
                    else EXPECT_EQ(*file, out / "Bitti.mp4");
                }
            }
            const std::string want = row.after[a];
            if (want.empty()) {
                ASSERT_FALSE(r);
                EXPECT_EQ(Get(id).State, row.state) << "a refused action changed the item";
                continue;
            }
            ASSERT_TRUE(r) << r.error().Text();
            if (want == "gone" || a == Open) {
                EXPECT_EQ(Get(id).State, want);
            } else {
                // The item event says so (a resumed item starts once its old tool has ended).
                EXPECT_TRUE(events->WaitItem([&](const Item& it) { return it.ID == id && it.State == want; }, mark));
            }
        }
    }
    list.reset();
    svc.Wait();
}

TEST_F(ListTest, RefusalsAreTurkishAndNameTheState) {
    const std::string id = Add("finish");
    ASSERT_TRUE(events->WaitState(id, "finished"));
    EXPECT_EQ(list->Pause(id).error().Text(), "Duraklatılamaz: indirmenin durumu \"Tamamlandı\"");
    EXPECT_EQ(list->Resume(id).error().Text(), "Sürdürülemez: indirmenin durumu \"Tamamlandı\"");
    EXPECT_EQ(list->Cancel(id).error().Text(), "İptal edilemez: indirmenin durumu \"Tamamlandı\"");
    EXPECT_EQ(list->Retry(id).error().Text(), "Yeniden denenemez: indirmenin durumu \"Tamamlandı\"");
    EXPECT_EQ(list->Pause("job-1").error().Text(), "İndirme bulunamadı: job-1");
    EXPECT_EQ(list->DeliveredFile("job-1").error().Text(), "İndirme bulunamadı: job-1");
    // The file the list recorded, while it is there.
    ASSERT_EQ(list->DeliveredFile(id).value_or(""), out / "Bitti.mp4");
    ASSERT_TRUE(platform::RemoveFile(out / "Bitti.mp4"));
    EXPECT_EQ(list->DeliveredFile(id).error().Text(), "Dosya bulunamadı: " + (out / "Bitti.mp4"));
    // A bad request adds nothing, with today's text.
    auto bad = list->Add({}, {"ftp://x", out.Path(), "video"});
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().Text(), testing::HasSubstr("desteklenmeyen bağlantı türü"));
    EXPECT_EQ(list->Snapshot().Items.size(), 1u);
}

// Waiting items start in the order they were added while fewer than the
// setting's count run; the setting is read whenever a slot frees.
TEST_F(ListTest, SchedulerKeepsTheSettingsNumberRunning) {
    for (int slots = 1; slots <= 3; ++slots) {
        SCOPED_TRACE(slots);
        Restart();
        parallel = slots;
        std::vector<std::string> ids;
        for (int i = 0; i < 4; ++i) ids.push_back(Add("block"));
        auto states = [&] {
            std::string s;
            for (const auto& id : ids) s += Get(id).State.substr(0, 1);  // d, w, c, ...
            return s;
        };
        EXPECT_EQ(states(), std::string(slots, 'd') + std::string(4 - slots, 'w'));
        EXPECT_TRUE(list->Running());
        // A slot frees: the next in order starts.
        ASSERT_TRUE(list->Cancel(ids[0]));
        ASSERT_TRUE(events->WaitState(ids[slots < 4 ? slots : 3], "downloading"));
        EXPECT_EQ(states(), "c" + std::string(slots, 'd') + std::string(3 - slots, 'w'));
        for (const auto& id : ids) (void)list->Cancel(id);  // some ended already
    }
    // Lowering the setting stops nothing; only what starts next waits for it.
    Restart();
    parallel = 3;
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(Add("block"));
    parallel = 2;
    ASSERT_TRUE(list->Cancel(ids[0]));
    ASSERT_TRUE(events->WaitState(ids[0], "cancelled", 2)) << "the job's end comes as a second item event";
    EXPECT_EQ(Get(ids[1]).State, "downloading");
    EXPECT_EQ(Get(ids[2]).State, "downloading");
    EXPECT_EQ(Get(ids[3]).State, "waiting");
    ASSERT_TRUE(list->Pause(ids[1]));
    ASSERT_TRUE(events->WaitState(ids[3], "downloading"));
    list.reset();
    svc.Wait();
}

// A pause ends the tool and keeps its partial file; the resume runs in the
// same folder, and the delivered file holds both runs' bytes.
TEST_F(ListTest, PauseKeepsTheWorkFolderAndResumeGoesOnInIt) {
    TempDir marks;
    Tool(std::string("when-arg --version\nstdout 2023.03.04\nexit 0\nend\n") + "when-missing " + (marks / "first") +
         "\ntouch " + (marks / "first") + "\nout-append Klip.mp4.part first-\n" +
         "stdout [download] Destination: Klip.mp4\nsleep 60000\nend\n" +
         "out-append Klip.mp4.part second\nout-move Klip.mp4.part Klip.mp4\n" +
         "stdout [download] Destination: Klip.mp4\nexit 0\n");
    const std::string id = Add("clip");
    const std::string work = platform::JoinPath({data / "jobs", id});
    EXPECT_EQ(list->WorkDir(id), work);
    ASSERT_TRUE(events->WaitTitle(id, "Klip"));  // printed after the first bytes were written
    ASSERT_TRUE(list->Pause(id));
    ASSERT_TRUE(events->WaitState(id, "paused"));
    svc.Wait();  // the tool has ended
    EXPECT_EQ(platform::ReadFile(platform::JoinPath({work, "Klip.mp4.part"})).value_or("?"), "first-");
    for (const auto& [name, payload] : events->All()) {
        EXPECT_NE(name, download::kEventFailed) << "a pause is no failure: " << payload;
    }
    ASSERT_TRUE(list->Resume(id));
    ASSERT_TRUE(events->WaitState(id, "finished"));
    const Item done = Get(id);
    EXPECT_EQ(done.File, out / "Klip.mp4");
    EXPECT_EQ(platform::ReadFile(done.File).value_or(""), "first-second");
    EXPECT_EQ(done.Size, 12);
    EXPECT_EQ(done.Title, "Klip");
    EXPECT_EQ(done.Percent, 100);
    EXPECT_EQ(done.FinishedAt, now.load());
    EXPECT_FALSE(platform::Stat(work)) << "a finished item's work folder stays";
    EXPECT_FALSE(list->Running());
}

// The file after a restart: ended items as they were, running and waiting
// ones paused without speed or time left, their partial files kept, work
// folders of no item removed.
TEST_F(ListTest, ARestartBringsTheListBackWithRunningItemsPaused) {
    parallel = 2;
    const std::string done = Add("finish");
    ASSERT_TRUE(events->WaitState(done, "finished"));
    const std::string running = Add("block"), merging = Add("merge"), waiting = Add("block");
    ASSERT_TRUE(events->WaitState(merging, "processing"));
    ASSERT_EQ(Get(waiting).State, "waiting");
    ASSERT_TRUE(events->WaitTitle(running, "Uzun klip"));
    ASSERT_TRUE(platform::MkdirAll(list->WorkDir(running)));
    ASSERT_TRUE(platform::WriteFile(platform::JoinPath({list->WorkDir(running), "a.part"}), "part"));
    ASSERT_TRUE(platform::MkdirAll(platform::JoinPath({data / "jobs", "job-1"})));  // of no item
    // As if the program were killed: the file holds what the last change wrote.
    const std::string lastWritten = Stored();
    list.reset();
    svc.Wait();
    ASSERT_TRUE(platform::WriteFile(data / "downloads.json", lastWritten));
    Restart();
    const auto snap = list->Snapshot();
    ASSERT_EQ(snap.Items.size(), 4u);
    EXPECT_EQ(snap.Notice, "");
    EXPECT_EQ(snap.Items[0].ID, done);
    EXPECT_EQ(snap.Items[0].State, "finished");
    EXPECT_EQ(snap.Items[0].File, out / "Bitti.mp4");
    EXPECT_EQ(snap.Items[0].Size, 5);
    EXPECT_EQ(snap.Items[0].Title, "Bitti");
    EXPECT_EQ(snap.Items[0].Req.URL, "https://media.example/finish");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(snap.Items[i].State, "paused") << snap.Items[i].ID;
        EXPECT_EQ(snap.Items[i].Speed, "");
        EXPECT_EQ(snap.Items[i].ETA, "");
    }
    EXPECT_EQ(snap.Items[1].Title, "Uzun klip");
    EXPECT_TRUE(platform::Stat(platform::JoinPath({list->WorkDir(running), "a.part"})));
    EXPECT_FALSE(platform::Stat(platform::JoinPath({data / "jobs", "job-1"})));
    EXPECT_FALSE(list->Running()) << "nothing starts before the user says so";
    // A paused item whose work folder went still resumes (yt-dlp starts over).
    ASSERT_TRUE(platform::RemoveAll(list->WorkDir(running)));
    ASSERT_TRUE(list->Resume(running));
    EXPECT_EQ(Get(running).State, "downloading");
    list.reset();
    svc.Wait();
}

// Only the newest ended items stay: at start and as items end, the oldest
// go with "download:removed".
TEST_F(ListTest, HistoryKeepsTheNewestEndedItems) {
    std::vector<Item> stored;
    for (int i = 0; i < 4; ++i) {
        stored.push_back({.ID = "job-" + std::to_string(i),
                          .State = i == 3 ? "paused" : "finished",
                          .FinishedAt = i == 3 ? 0 : 1000 - i});  // job-2 ended first
    }
    ASSERT_TRUE(download::WriteListFile(data / "downloads.json", stored));
    list.reset();
    auto options = Options();
    options.historyLimit = 2;
    list = std::make_unique<List>(svc, options);
    list->Load();
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& it : list->Snapshot().Items) out.push_back(it.ID);
        return out;
    };
    EXPECT_THAT(ids(), testing::ElementsAre("job-0", "job-1", "job-3"));
    const std::string id = Add("finish");
    ASSERT_TRUE(events->WaitState(id, "finished"));
    EXPECT_THAT(ids(), testing::ElementsAre("job-0", "job-3", id));
    EXPECT_THAT(events->All(), testing::Contains(std::pair<std::string, std::string>(
                                   "download:removed", R"({"jobId":"job-1","message":""})")));
    EXPECT_THAT(Stored(), testing::Not(testing::HasSubstr(R"("job-1")")));
}

// Progress alone writes the file at most every 2 s; a change of state at once.
TEST_F(ListTest, ProgressIsWrittenAtMostEveryTwoSeconds) {
    Tool("when-arg --version\nstdout 2023.03.04\nexit 0\nend\nsleep 60000\n");  // silent: only this test's progress
    const std::string id = Add("block");
    auto storedPercent = [&] {
        auto items = download::DecodeList(Stored());
        return items && items->size() == 1 ? (*items)[0].Percent : -1;
    };
    download::ProgressEvent ev{.JobID = id, .Percent = 30, .Speed = "1MiB/s", .Stage = download::kStageVideo};
    clockMs += 1999;
    list->OnProgress(ev);
    EXPECT_EQ(storedPercent(), 0);
    EXPECT_EQ(Get(id).Percent, 30) << "the list itself is current";
    clockMs += 1;
    ev.Percent = 40;
    list->OnProgress(ev);
    EXPECT_EQ(storedPercent(), 40);
    ev.Percent = 50;
    list->OnProgress(ev);
    EXPECT_EQ(storedPercent(), 40);
    ev.Stage = download::kStageMerging;  // a change of state
    list->OnProgress(ev);
    EXPECT_EQ(storedPercent(), 50);
    EXPECT_EQ(Get(id).State, "processing");
}

// A list file that cannot be read is kept beside under a dated name; the list
// starts empty and says where the file went.
TEST_F(ListTest, ADamagedListFileIsKeptAsideWithANotice) {
    const std::string good =
        R"({"id":"job-1","url":"https://media.example/a","state":"finished","request":{"url":"https://media.example/a"}})";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"not JSON", "ceci n'est pas une liste"},
        {"empty", ""},
        {"truncated", R"({"version":1,"items":[)" + good.substr(0, 40)},
        {"an array", "[" + good + "]"},
        {"items not an array", R"({"items":{"a":1}})"},
        {"no items", R"({"version":1})"},
        {"an item not an object", R"({"items":[42]})"},
        {"a wrong type", R"({"items":[{"id":"job-1","state":"paused","percent":"half"}]})"},
        {"a wrong type in the request", R"({"items":[{"id":"job-1","state":"paused","request":{"subtitles":"yes"}}]})"},
        {"an unknown state", R"({"items":[{"id":"job-1","state":"sleeping"}]})"},
        {"a missing id", R"({"items":[{"url":"https://media.example/a","state":"paused"}]})"},
        {"duplicate ids", R"({"items":[)" + good + "," + good + "]}"},
    };
    const std::string kept = data / "downloads.json.damaged-20231114-221320";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::RemoveAll(kept));
        ASSERT_TRUE(platform::WriteFile(data / "downloads.json", c.text));
        Restart();
        const auto snap = list->Snapshot();
        EXPECT_TRUE(snap.Items.empty());
        EXPECT_EQ(snap.Notice, "İndirme listesi okunamadı, boş bir listeyle başlandı. Bozuk dosya saklandı: " + kept);
        EXPECT_EQ(platform::ReadFile(kept).value_or("<none>"), c.text);
        EXPECT_FALSE(platform::Stat(data / "downloads.json"));
    }
    // A second damaged file in the same second keeps the first.
    ASSERT_TRUE(platform::WriteFile(data / "downloads.json", "{"));
    Restart();
    EXPECT_THAT(list->Snapshot().Notice, testing::EndsWith(kept + "-2"));
    // Unknown keys are no damage.
    ASSERT_TRUE(platform::RemoveAll(kept));
    ASSERT_TRUE(platform::WriteFile(
        data / "downloads.json",
        R"({"version":9,"extra":1,"items":[)" + good.substr(0, good.size() - 1) + R"(,"later":{"x":[1]}}]})"));
    Restart();
    ASSERT_EQ(list->Snapshot().Items.size(), 1u);
    EXPECT_EQ(list->Snapshot().Notice, "");
    EXPECT_FALSE(platform::Stat(kept));
}

TEST(ListFile, RoundTripKeepsEveryField) {
    Item item{.ID = "job-7",
              .URL = "https://media.example/ç",
              .Title = "Kapaklı klip",
              .State = "failed",
              .Percent = 42.5,
              .Stage = "Video indiriliyor",
              .CurrentFile = "a.mp4",
              .File = "/x/a.mp4",
              .Size = 1234567890123,
              .Message = "Hata\nÖneri",
              .Action = "ytDlp",
              .AddedAt = 1,
              .FinishedAt = 2};
    item.Req.URL = item.URL;
    item.Req.Subtitles = true;
    item.Req.RangeStart = "0:05";
    auto back = download::DecodeList(download::EncodeList({item, Item{.ID = "job-8"}}));
    ASSERT_TRUE(back) << back.error().Text();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(download::ItemJSON((*back)[0]), download::ItemJSON(item));
    EXPECT_EQ((*back)[1].State, "waiting");
    // The page's list: items always an array.
    EXPECT_EQ(download::SnapshotJSON({}), R"({"items":[],"notice":""})");
}

}  // namespace
