// The download list across runs of the program itself: VelantraClipwell
// --serve on loopback as a process of its own, on a home folder of the
// test's, with the fake tool as yt-dlp and ffmpeg downloading from the
// loopback server. Everything goes through the page's calls in browser mode.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "platform/fs.h"
#include "support/httpserver.h"
#include "support/servedprogram_linux.h"
#include "support/testsupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// Byte i comes from i and the seed alone, so the same arguments give the same body and a delivered
// file can be compared byte for byte. For i = 1 and seed 1 the sum is 2654435762, shifted right by
// 7 it is 20737779, and the low eight bits give 243.
std::string Bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed + i / 4093) >> 7);
    return s;
}

// Polls what only the file system tells (a partial file's growth).
bool PollUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock is read, so it is tested at least once and one that
    // already holds returns without a sleep.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A missing file gives -1, which can't be mistaken for an empty file or for one of the offsets the
// tests hold at.
std::int64_t FileSize(const std::string& path) {
    auto st = platform::Stat(path);
    return st ? st->size : -1;
}

// Each test gets a fresh object, with a folder, a server and a program of its own. Members are
// built in the order written and destroyed in reverse: dir must stay first, because home, out and
// data are made from it, and program goes before the server it downloads from.
class DownloadList : public ::testing::Test {
protected:
    TempDir dir;
    testsupport::HttpServer server;
    std::map<std::string, std::shared_ptr<testsupport::RangedFile>> files;  // by name: "a", "b", "c"
    std::string home = dir / "home";
    std::string out = dir / "out";
    std::string data = dir / "home/.local/share/Velantra/Clipwell";
    // Null until SetUp reaches its last line, which a failed assertion there can prevent, so
    // TearDown checks it.
    std::unique_ptr<testsupport::ServedProgram> program;

    void SetUp() override {
        ASSERT_TRUE(platform::MkdirAll(home));
        ASSERT_TRUE(platform::MkdirAll(out));
        // The program in a folder of its own, which is its tool folder too.
        const std::string exe = dir / "app/VelantraClipwell";
        ASSERT_TRUE(platform::MkdirAll(dir / "app"));
        auto bytes = platform::ReadFile(platform::JoinPath({testsupport::BuildBinDir(), "VelantraClipwell"}));
        ASSERT_TRUE(bytes);
        // The mode has to be given, because the copy is run as a process and needs its execute
        // bits.
        ASSERT_TRUE(platform::WriteFile(exe, *bytes, 0755));
        // The tool's script is built as blocks: one answers the version question, then one for
        // each link.
        std::string script = "when-arg --version\nstdout 2099.01.01\nexit 0\nend\n";
        unsigned seed = 1;
        for (const char* name : {"a", "b", "c"}) {
            const std::string path = std::string("/") + name;
            // The sizes are 301000, 302000 and 303000 bytes. They differ, so one file delivered in
            // place of another fails the size check too, and all lie above the largest hold of
            // 120000, so a held download stops partway.
            files[name] = server.ServeRanged(path, Bytes(300000 + 1000 * seed, seed));
            ++seed;
            // Each link's block names a pid file, which KillTools and the pause test read to find
            // the tool's process, and then the file name that Part and Delivered expect.
            script += "when-arg " + server.URL(path) + "\npid " + (dir / ("pid-" + std::string(name))) + "\nfetch " +
                      server.URL(path) + " clip-" + name + ".mp4 8192\nexit 0\nend\n";
        }
        // The tail stands outside the when-arg blocks, so a link the script doesn't know ends with
        // an error instead of a file.
        testsupport::InstallFakeTool(dir / "app", testsupport::ToolFile("yt-dlp"),
                                     script + "stderr ERROR: unknown link\nexit 1\n");
        testsupport::InstallFakeTool(dir / "app", testsupport::ToolFile("ffmpeg"), "stdout ffmpeg version 5.1\n");
        server.Start();
        // Only prepares the program. A test starts it itself and can first set holds or put files
        // in the data folder.
        program = std::make_unique<testsupport::ServedProgram>(exe, home);
    }
    void TearDown() override {
        // Holds are lifted first, so that no transfer is still held back while the program is
        // being stopped.
        for (auto& [name, f] : files) f->HoldAt = -1;
        if (program) program->Stop();
        KillTools();
    }

    // A tool the program left behind when it was killed goes too, as on a machine that stops.
    void KillTools() {
        for (const char* name : {"a", "b", "c"}) {
            auto pid = platform::ReadFile(dir / ("pid-" + std::string(name)));
            // A missing or empty pid file means there is nothing to end. The result of kill is
            // ignored, since the tool may have finished already.
            if (pid && !pid->empty()) ::kill(std::stoi(*pid), SIGKILL);
        }
    }

    // Also used for the second start after a kill. A failed ASSERT leaves only this method, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void StartProgram(int parallel = 1) {
        auto started = program->Start();
        ASSERT_TRUE(started) << started.error().Text();
        auto state = program->Call("GetInitialState", "[]");
        ASSERT_TRUE(state) << state.error().Text();
        // The current settings are read, two of them changed and the whole object sent back, so
        // the others keep the values the program gave.
        json::Value settings = json::Value::parse(*state)["settings"];
        settings["downloadDirectory"] = out;
        settings["parallelDownloads"] = parallel;
        auto saved = program->Call("SaveSettings", "[" + settings.dump() + "]");
        ASSERT_TRUE(saved) << saved.error().Text();
    }

    // Returns the new item's id, or an empty string when the call fails. ASSERT can't be used in a
    // method that returns a value, so the failure is only recorded here and the caller has to look
    // at the id.
    std::string Add(const std::string& name) {
        json::Value req = {
            {"url", server.URL("/" + name)}, {"downloadDirectory", out}, {"mode", "video"}, {"quality", "best"}};
        auto id = program->Call("StartDownload", "[" + req.dump() + "]");
        EXPECT_TRUE(id) << (id ? "" : id.error().Text());
        return id ? json::Value::parse(*id).get<std::string>() : std::string();
    }
    core::Result<std::string> Act(const std::string& method, const std::string& id) {
        // Arguments travel as a JSON array. Dumping the id as a JSON value adds the quotes and
        // escapes, so x1 is sent as ["x1"].
        return program->Call(method, "[" + json::Value(id).dump() + "]");
    }
    json::Value List() {
        auto list = program->Call("ListDownloads", "[]");
        EXPECT_TRUE(list) << (list ? "" : list.error().Text());
        return list ? json::Value::parse(*list) : json::Value::object();
    }
    // Asks for the list anew at each call. An unknown id gives an empty object, whose value()
    // lookups return their defaults, so the caller's checks fail with a message instead of
    // throwing.
    json::Value Item(const std::string& id) {
        const json::Value list = List();
        for (const auto& item : list["items"]) {
            if (item["id"] == id) return item;
        }
        return json::Value::object();
    }
    bool WaitForState(const std::string& id, const std::string& state, std::chrono::milliseconds limit = 20s) {
        return program->WaitForEvent(
            [&](const testsupport::PageEvent& e) {
                if (e.Name != "download:item") return false;
                // Parsed without exceptions: a payload that isn't JSON becomes a discarded value,
                // which is no object and so no match.
                auto item = json::Value::parse(e.Payload, nullptr, false);
                return item.is_object() && item.value("id", "") == id && item.value("state", "") == state;
            },
            limit);
    }
    std::string Part(const std::string& id, const std::string& name) {
        return platform::JoinPath({data, "jobs", id, "clip-" + name + ".mp4.part"});
    }
    std::string Delivered(const std::string& name) { return platform::JoinPath({out, "clip-" + name + ".mp4"}); }
    // The list file says so: what a restart would find.
    bool ListFileSays(const std::string& id, const std::string& state) {
        // Meant for polling: a file that is missing, can't be parsed or doesn't list the item yet
        // is simply a "not yet".
        auto text = platform::ReadFile(platform::JoinPath({data, "downloads.json"}));
        if (!text) return false;
        auto doc = json::Value::parse(*text, nullptr, false);
        if (doc.is_discarded()) return false;
        // Takes the items from an object with an "items" key or from a bare array, so the check
        // doesn't depend on which of the two the file uses.
        const json::Value& items = doc.is_object() && doc.contains("items") ? doc["items"] : doc;
        if (!items.is_array()) return false;
        for (const auto& item : items) {
            if (item.is_object() && item.value("id", "") == id) return item.value("state", "") == state;
        }
        return false;
    }
    void ExpectDelivered(const std::string& id, const std::string& name) {
        // The fallback "?" can't equal a served body, so a file that can't be read fails the
        // comparison.
        EXPECT_EQ(platform::ReadFile(Delivered(name)).value_or("?"), files[name]->Body()) << name;
        json::Value item = Item(id);
        EXPECT_EQ(item.value("state", ""), "finished") << item.dump();
        EXPECT_EQ(item.value("file", ""), Delivered(name));
        EXPECT_EQ(item.value("size", std::int64_t{0}), static_cast<std::int64_t>(files[name]->Body().size()));
        EXPECT_EQ(item.value("title", ""), "clip-" + name);
        EXPECT_FALSE(platform::Stat(platform::JoinPath({data, "jobs", id}))) << "the work folder stays";
    }
};

// Killed in the middle of a download, started again: the item is paused with
// its partial file, and resuming asks the server only for the rest.
TEST_F(DownloadList, AKilledProgramsDownloadComesBackPausedAndResumesWithTheRest) {
    constexpr std::int64_t kHeld = 120000;
    // Set before the download is added, so the transfer stops at 120000 of 301000 bytes and the
    // kill is sure to come in the middle.
    files["a"]->HoldAt = kHeld;
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const std::string id = Add("a");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(PollUntil([&] { return FileSize(Part(id, "a")) == kHeld; })) << FileSize(Part(id, "a"));
    // The list file must already say "downloading" before the kill. Otherwise the restart could
    // find an older state, and the change to "paused" would not be tested.
    ASSERT_TRUE(PollUntil([&] { return ListFileSays(id, "downloading"); }));

    program->Kill();
    // A tool that outlived the program could go on writing the partial file once the hold is
    // lifted, next to the one the resume starts.
    KillTools();
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    json::Value item = Item(id);
    EXPECT_EQ(item.value("state", ""), "paused") << item.dump();
    EXPECT_EQ(item.value("url", ""), server.URL("/a"));
    EXPECT_EQ(FileSize(Part(id, "a")), kHeld);

    files["a"]->HoldAt = -1;
    ASSERT_TRUE(Act("ResumeDownload", id));
    ASSERT_TRUE(WaitForState(id, "finished")) << Item(id).dump();
    ExpectDelivered(id, "a");
    // The empty entry is the first request, made without a range; the second starts at byte
    // 120000. Exactly two entries also show that the restart alone asked for nothing.
    EXPECT_EQ(files["a"]->Ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(kHeld) + "-"}));
}

// Three links with two slots: never more than two run, the third starts
// when one ends, and every file arrives whole.
TEST_F(DownloadList, ThreeItemsWithTwoSlotsRunTwoAtATime) {
    for (auto& [name, f] : files) f->HoldAt = 50000;
    ASSERT_NO_FATAL_FAILURE(StartProgram(2));
    const std::vector<std::string> ids = {Add("a"), Add("b"), Add("c")};
    // The states are read only when both transfers stand at their hold, so neither can finish and
    // free a slot in between.
    ASSERT_TRUE(
        PollUntil([&] { return FileSize(Part(ids[0], "a")) == 50000 && FileSize(Part(ids[1], "b")) == 50000; }));
    json::Value items = List()["items"];
    ASSERT_EQ(items.size(), 3u);
    std::vector<std::string> states;
    for (const auto& item : items) states.push_back(item.value("state", ""));
    EXPECT_EQ(states, (std::vector<std::string>{"downloading", "downloading", "waiting"}));
    EXPECT_TRUE(files["c"]->Ranges().empty()) << "the third started without a free slot";

    // Only the first is let go. The second still holds its slot, so the third can only have
    // started in the one the first gave up.
    files["a"]->HoldAt = -1;
    ASSERT_TRUE(WaitForState(ids[0], "finished"));
    ASSERT_TRUE(PollUntil([&] { return FileSize(Part(ids[2], "c")) == 50000; }));
    files["b"]->HoldAt = -1;
    files["c"]->HoldAt = -1;
    ASSERT_TRUE(WaitForState(ids[1], "finished"));
    ASSERT_TRUE(WaitForState(ids[2], "finished"));
    ExpectDelivered(ids[0], "a");
    ExpectDelivered(ids[1], "b");
    ExpectDelivered(ids[2], "c");

    // Over the whole run, as the page saw it.
    std::map<std::string, std::string> state;
    // Replays the events, keeping each item's latest state and counting the running ones after
    // each step. Two downloading give 2, the first finishing gives 1, the third starting gives 2;
    // a start reported before that finish would give 3.
    std::size_t most = 0;
    for (const auto& e : program->Events()) {
        if (e.Name != "download:item") continue;
        auto item = json::Value::parse(e.Payload);
        state[item.value("id", "")] = item.value("state", "");
        std::size_t running = 0;
        for (const auto& [id, s] : state) running += s == "downloading" || s == "processing";
        most = std::max(most, running);
    }
    // Equality, not a limit: a run that took the items one by one would give 1 and fail too.
    EXPECT_EQ(most, 2u);
}

// A pause ends the tool and keeps the partial file; a resume continues it.
TEST_F(DownloadList, PauseKeepsThePartialFileAndResumeContinuesIt) {
    constexpr std::int64_t kHeld = 80000;
    files["b"]->HoldAt = kHeld;
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const std::string id = Add("b");
    ASSERT_TRUE(PollUntil([&] { return FileSize(Part(id, "b")) == kHeld; }));
    ASSERT_TRUE(Act("PauseDownload", id));
    ASSERT_TRUE(WaitForState(id, "paused"));
    const int tool = std::stoi(platform::ReadFile(dir / "pid-b").value_or("0"));
    // Signal 0 sends nothing and only tells whether the process exists; one that ended but wasn't
    // waited for still counts. With the fallback pid 0 the call addresses the test's own process
    // group and succeeds, so a missing pid file fails this check.
    EXPECT_TRUE(PollUntil([&] { return ::kill(tool, 0) != 0; }, 5s)) << "the tool still runs";
    EXPECT_EQ(FileSize(Part(id, "b")), kHeld);
    for (const auto& e : program->Events()) EXPECT_NE(e.Name, "download:failed") << e.Payload;

    files["b"]->HoldAt = -1;
    ASSERT_TRUE(Act("ResumeDownload", id));
    ASSERT_TRUE(WaitForState(id, "finished"));
    ExpectDelivered(id, "b");
    EXPECT_EQ(files["b"]->Ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(kHeld) + "-"}));
}

// A list file that cannot be read is moved aside, told about, and the list starts empty.
TEST_F(DownloadList, ADamagedListFileIsKeptBesideAndTheListStartsEmpty) {
    // JSON cut off in the middle, bytes that aren't JSON, and valid JSON of the wrong shape. The
    // second needs its length of 11, because it begins with a zero byte where a plain C string
    // would end.
    const std::string cases[] = {"{\"items\": [{\"id\": ", std::string("\x00\xff\xfe garbage", 11), "[1, 2, 3]"};
    const std::string file = platform::JoinPath({data, "downloads.json"});
    for (const auto& bad : cases) {
        // The replace handler is needed because dump throws on invalid UTF-8 by default, and the
        // second case contains some.
        SCOPED_TRACE(json::Value(bad).dump(-1, ' ', true, json::Value::error_handler_t::replace));
        ASSERT_TRUE(platform::MkdirAll(data));
        // Clears the list file and the copies kept by the case before, so that the copy found
        // below can only come from this start.
        for (const auto& name : platform::ListDir(data).value_or(std::vector<std::string>{})) {
            if (name.starts_with("downloads.json")) {
                ASSERT_TRUE(platform::RemoveFile(platform::JoinPath({data, name})));
            }
        }
        ASSERT_TRUE(platform::WriteFile(file, bad));
        auto started = program->Start();
        ASSERT_TRUE(started) << started.error().Text();
        json::Value list = List();
        EXPECT_TRUE(list["items"].empty()) << list.dump();
        std::string kept;
        for (const auto& name : platform::ListDir(data).value_or(std::vector<std::string>{})) {
            if (name.starts_with("downloads.json.damaged-")) kept = platform::JoinPath({data, name});
        }
        ASSERT_FALSE(kept.empty());
        EXPECT_TRUE(std::regex_match(platform::BaseName(kept), std::regex(R"(downloads\.json\.damaged-\d{8}-\d{6})")))
            << kept;
        EXPECT_EQ(platform::ReadFile(kept).value_or("?"), bad);
        EXPECT_EQ(list.value("notice", ""),
                  "İndirme listesi okunamadı, boş bir listeyle başlandı. Bozuk dosya saklandı: " + kept);
        // Each case must end its program before the next one clears the folder and starts it
        // again.
        EXPECT_EQ(program->Stop(), 0);
    }
}

}  // namespace
