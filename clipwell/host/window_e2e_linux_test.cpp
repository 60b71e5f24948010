// The real program in its real window: Xvfb, the WebKitGTK window, the page,
// Debian's yt-dlp and ffmpeg, and a loopback server with media made by ffmpeg.
// A person's steps are played with xdotool; screenshots of the window are kept
// in test-artifacts/window/.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "support/mediaserver_linux.h"
#include "support/testsupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, a.data(), e.data()) != 0) return -1;
    return pid;
}

// Waits for a child; its exit code, or -1 when it has not ended in time.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

// Runs a helper program (xdotool, import, convert); its standard output.
std::string Tool(const std::string& program, std::vector<std::string> args) {
    platform::ProcessOptions o;
    o.program = program;
    o.args = std::move(args);
    o.timeLimit = 30s;
    std::string out;
    o.onStdout = [&out](std::string_view c) { out.append(c); };
    auto r = platform::RunProcess(o);
    EXPECT_TRUE(r && r->Succeeded()) << program << " failed";
    return out;
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        // A display of our own. Xvfb picks a free number itself and writes it
        // to the pipe once it listens. Two servers starting at the same moment
        // can still trip over each other's sockets, so one test at a time
        // starts its server (a lock on a file every test process shares).
        const int startLock = open("/tmp/clipwell-window-test-xvfb.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(startLock, 0);
        ASSERT_EQ(flock(startLock, LOCK_EX), 0);
        struct unlockAtEnd {
            int fd;
            ~unlockAtEnd() { close(fd); }  // closing releases the lock
        } unlock{startLock};
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);  // the copy has no close-on-exec
        const std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3",
                                               "-screen",       "0",          std::to_string(kScreenWidth) + "x800x24",
                                               "-nolisten",     "tcp"};
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        char* noEnv[] = {nullptr};
        const int spawned = posix_spawn(&xvfb, a[0], &actions, nullptr, a.data(), noEnv);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (spawned != 0) xvfb = -1;
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        while (xvfb > 0 && number.find('\n') == std::string::npos && poll(&p, 1, 10'000) > 0) {
            char buf[16];
            const auto got = read(ready[0], buf, sizeof buf);
            if (got <= 0) break;
            number.append(buf, static_cast<std::size_t>(got));
        }
        close(ready[0]);
        if (number.find('\n') != std::string::npos) display = ":" + number.substr(0, number.find('\n'));
        ASSERT_FALSE(display.empty()) << "no display could be started";
        setenv("DISPLAY", display.c_str(), 1);
        (void)platform::MkdirAll(artifacts);
    }
    void TearDown() override {
        if (app > 0 && WaitExit(app, 0ms) == -1) {
            kill(app, SIGKILL);
            waitpid(app, nullptr, 0);
        }
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
    }

    void Screenshot(const std::string& name) {
        Tool("/usr/bin/import", {"-window", "root", platform::JoinPath({artifacts, name + ".png"})});
    }
    // The colour of one pixel of the screen, as ImageMagick names it.
    std::string Pixel(int x, int y) {
        const std::string shot = home / "probe.png";
        Tool("/usr/bin/import", {"-window", "root", shot});
        return Tool("/usr/bin/convert",
                    {shot, "-format", "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
    }
    void ClickAt(int x, int y) {
        Tool("/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(originX + x), std::to_string(originY + y)});
        Tool("/usr/bin/xdotool", {"click", "1"});
    }
    // Puts the pointer beside the window, where it lights and explains nothing.
    void PointerAway() { Tool("/usr/bin/xdotool", {"mousemove", "--sync", "1275", "795"}); }

    // Starts the program and waits until its window is up and the page has
    // asked for its initial state: the settings file is written first, the
    // update state last.
    void Open(const std::string& exe, std::vector<std::string> args = {}) {
        wid.clear();
        args.insert(args.begin(), exe);
        app = Spawn(args,
                    {"HOME=" + home.Path(), "DISPLAY=" + display, "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"});
        ASSERT_GT(app, 0);
        ASSERT_TRUE(WaitFor(
            [&] {
                platform::ProcessOptions o;
                o.program = "/usr/bin/xdotool";
                o.args = {"search", "--name", "^Velantra Clipwell$"};
                o.onStdout = [this](std::string_view c) { wid.append(c); };
                (void)platform::RunProcess(o);
                return !wid.empty();
            },
            30s))
            << "no window";
        wid = wid.substr(0, wid.find('\n'));
        const std::string config = home / ".config/Velantra/Clipwell";
        ASSERT_TRUE(WaitFor([&] { return platform::Stat(config + "/update-state.json").has_value(); }, 60s))
            << "the page never got its initial state";
    }
    // Reads where the window is (into originX and originY); its size.
    std::pair<int, int> Place() {
        const std::string geometry = Tool("/usr/bin/xdotool", {"getwindowgeometry", "--shell", wid});
        auto field = [&](std::string_view key) {
            auto at = geometry.find(std::string(key) + "=");
            return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + key.size() + 1);
        };
        originX = field("X");
        originY = field("Y");
        return {field("WIDTH"), field("HEIGHT")};
    }
    // The screen as it shows now, as RGB bytes, and a part of it by window
    // coordinates ("" when the part is off the screen).
    std::string Screen() { return Tool("/usr/bin/import", {"-window", "root", "-depth", "8", "rgb:-"}); }
    std::string Part(const std::string& screen, int x, int y, int width, int height) const {
        std::string out;
        for (int row = 0; row < height; ++row) {
            const auto at = (static_cast<std::size_t>(originY + y + row) * kScreenWidth + originX + x) * 3;
            if (originX + x < 0 || originX + x + width > kScreenWidth || at + width * 3 > screen.size()) return {};
            out.append(screen, at, static_cast<std::size_t>(width) * 3);
        }
        return out;
    }

    static constexpr int kScreenWidth = 1280;
    TempDir home;
    std::string display;
    pid_t xvfb = -1, app = -1;
    std::string wid;
    int originX = 0, originY = 0;
    const std::string artifacts = CLIPWELL_ARTIFACTS_DIR "/window";
};

TEST_F(Window, ALinkTypedIntoThePageDownloadsToMP4AndClosingTheWindowEndsTheProgram) {
    testsupport::MediaServer media;
    ASSERT_TRUE(media.Ready());
    ASSERT_NO_FATAL_FAILURE(Open(platform::JoinPath({testsupport::BuildBinDir(), "VelantraClipwell"})));
    std::this_thread::sleep_for(1500ms);  // the page renders the answer

    EXPECT_EQ(Place(), std::make_pair(680, 430));
    Screenshot("1-start");

    // Paste the link and press "Başlat". Debian's yt-dlp is years old, so the
    // download view opens with the "yt-dlp güncel değil" notice above the link
    // field, and everything below it sits 40 pixels lower.
    ClickAt(350, 164);
    Tool("/usr/bin/xdotool", {"type", "--delay", "10", media.Base() + "/manifest.mpd"});
    // The keys reach the page after xdotool has returned; under load a click
    // right away started the download with the end of the link still missing.
    std::this_thread::sleep_for(1500ms);
    const std::string track = Pixel(originX + 640, originY + 337);
    ClickAt(432, 237);
    std::this_thread::sleep_for(1500ms);
    Screenshot("2-during");

    const std::string file = home / "Documents/Velantra Download/manifest.mp4";
    ASSERT_TRUE(WaitFor([&] { return platform::Stat(file).has_value(); }, 120s)) << "no MP4 in the download folder";
    // The bar fills to its end when the page hears "download:finished".
    EXPECT_TRUE(WaitFor([&] { return Pixel(originX + 640, originY + 337) != track; }, 20s))
        << "the progress bar did not reach its end";
    std::this_thread::sleep_for(500ms);
    Screenshot("3-after");
    auto head = platform::ReadFile(file);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->substr(4, 4), "ftyp");

    // The title bar's close button ends the program.
    ClickAt(655, 20);
    EXPECT_EQ(WaitExit(app, 15s), 0);
    app = -1;
}

// What the user reads of a playlist keeps every Turkish letter: its rows, and
// the file name under the progress bar while an entry downloads. Each text is
// shown beside a twin that has I where it has İ, and a third equal to the
// twin: the twins look alike (the parts compared are the same), and İ must
// not look like I. A fake yt-dlp lists the three and, for each entry, prints
// its file and waits until the test lets it end.
TEST_F(Window, TurkishLettersKeepTheDotOfTheCapitalIInThePlaylistAndTheFileName) {
    const std::string dotted = testsupport::kTurkishTitle;
    std::string plain = dotted;
    for (std::size_t at; (at = plain.find("İ")) != std::string::npos;) plain.replace(at, std::string("İ").size(), "I");
    const std::string titles[] = {dotted, plain, plain};

    // The program in a folder of its own, which is its tool folder too.
    TempDir dir;
    const std::string exe = dir / "VelantraClipwell";
    auto program = platform::ReadFile(platform::JoinPath({testsupport::BuildBinDir(), "VelantraClipwell"}));
    ASSERT_TRUE(program);
    ASSERT_TRUE(platform::WriteFile(exe, *program, 0755));
    std::string script = "when-arg --version\nstdout 2099.01.01\nexit 0\nend\n";
    script += "when-arg --dump-single-json\nstdout {\"title\": \"Liste\", \"entries\": [";
    for (int n = 1; n <= 3; ++n) {
        script += std::string(n > 1 ? ", " : "") + "{\"url\": \"https://v.example/" + std::to_string(n) +
                  "\", \"title\": \"" + titles[n - 1] + "\"}";
    }
    script += "]}\ntouch " + (dir / "listed") + "\nexit 0\nend\n";
    for (int n = 1; n <= 3; ++n) {
        const std::string k = std::to_string(n);
        script += "when-arg https://v.example/" + k + "\nstdout [download] Destination: " + (dir / titles[n - 1]) +
                  ".mp4\nstdout [progress] 50.0%;;;1.00MiB/s;;;00:01\ntouch " + (dir / ("at-" + k)) + "\nwait-for " +
                  (dir / ("go-" + k)) + "\nexit 1\nend\n";
    }
    testsupport::InstallFakeTool(dir.Path(), testsupport::ToolFile("yt-dlp"), script + "exit 2\n");
    // However the test ends, no entry's tool is left waiting.
    struct releaser {
        const TempDir& dir;
        ~releaser() {
            for (const char* go : {"go-1", "go-2", "go-3"}) (void)platform::WriteFile(dir / go, "");
        }
    } release{dir};

    // Whether some pixels differ from the first: something is drawn there.
    auto inked = [](const std::string& pixels) {
        return pixels.size() > 3 && pixels.find_first_not_of(pixels.substr(0, 3)) != std::string::npos;
    };
    ASSERT_NO_FATAL_FAILURE(Open(exe));
    // The page has drawn its first view once the link field's hint shows.
    ASSERT_TRUE(
        WaitFor([&] { return Place() == std::make_pair(680, 430) && inked(Part(Screen(), 150, 115, 200, 18)); }, 20s));
    ClickAt(350, 124);
    Tool("/usr/bin/xdotool", {"type", "--delay", "10", "https://list.example/p?list=1"});
    PointerAway();

    // The panel widens the window (which is centred again); once the list is
    // read, the rows come, 24 pixels apart, their text from x = 707.
    std::string rows[3];
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!platform::Stat(dir / "listed") || Place() != std::make_pair(960, 460)) return false;
            const std::string screen = Screen();
            for (int n = 0; n < 3; ++n) rows[n] = Part(screen, 703, 119 + 24 * n, 237, 22);
            return inked(rows[0]) && inked(rows[1]) && rows[1] == rows[2];
        },
        20s))
        << "the playlist's rows never showed (or the same title looks different in two rows)";
    Screenshot("turkish-1-rows");
    EXPECT_TRUE(rows[0] != rows[1]) << "the playlist shows İ as I";

    // One entry at a time: only its box ticked, then "Seçilen (1)". The line
    // under the bar is read once the bar shows the entry's progress (so the
    // line names the file, no longer the entry) and the line has stayed the
    // same over two looks.
    auto line = [&](const std::string& screen) { return Part(screen, 145, 305, 495, 22); };
    auto progressShown = [&](const std::string& screen) {
        return Part(screen, 210, 297, 1, 1) != Part(screen, 630, 297, 1, 1);
    };
    bool ticked[] = {true, true, true};
    std::string shown[3];
    for (int n = 0; n < 3; ++n) {
        for (int i = 0; i < 3; ++i) {
            if (ticked[i] != (i == n)) ClickAt(693, 130 + 24 * i);
            ticked[i] = i == n;
        }
        ClickAt(428, 197);
        PointerAway();
        const std::string k = std::to_string(n + 1);
        ASSERT_TRUE(WaitFor([&] { return platform::Stat(dir / ("at-" + k)).has_value(); }, 20s))
            << "entry " << k << " never started";
        std::string last, now;
        ASSERT_TRUE(WaitFor(
            [&] {
                const std::string screen = Screen();
                last = std::exchange(now, line(screen));
                return inked(now) && now == last && progressShown(screen);
            },
            10s))
            << "the line under the bar never settled on entry " << k;
        shown[n] = now;
        Screenshot("turkish-" + std::to_string(n + 2) + "-entry-" + k);
        // The entry ends (a failure here): the line changes, and the next may start.
        ASSERT_TRUE(platform::WriteFile(dir / ("go-" + k), ""));
        ASSERT_TRUE(WaitFor([&] { return line(Screen()) != shown[n]; }, 20s)) << "entry " << k << " never ended";
    }
    EXPECT_TRUE(shown[1] == shown[2])
        << "the same file name looks different twice: the line is not where the test looks";
    EXPECT_TRUE(shown[0] != shown[1]) << "the file name under the bar shows İ as I";
}

// Closing with a download running asks first. The question's default is
// No, so Enter keeps the window and the download; a yes ends the program
// with the item paused, and it is still paused after a restart. The link
// comes on the command line, a second launch's link joins the same list, and
// a fake yt-dlp holds the download until the end.
TEST_F(Window, ClosingWithADownloadRunningAsksAndAYesLeavesItPaused) {
    TempDir dir;
    const std::string exe = dir / "VelantraClipwell";
    auto program = platform::ReadFile(platform::JoinPath({testsupport::BuildBinDir(), "VelantraClipwell"}));
    ASSERT_TRUE(program);
    ASSERT_TRUE(platform::WriteFile(exe, *program, 0755));
    ASSERT_TRUE(platform::MkdirAll(home / "Documents/Velantra Download"));
    const std::string script =
        "when-arg --version\nstdout 2099.01.01\nexit 0\nend\nstdout [download] Destination: " + (dir / "clip.mp4") +
        "\nstdout [download]  10.0% of 1.00MiB at 1.00MiB/s ETA 00:01\n" + "touch " + (dir / "running") +
        "\nwait-for " + (dir / "never") + "\nexit 1\n";
    testsupport::InstallFakeTool(dir.Path(), testsupport::ToolFile("yt-dlp"), script);
    ASSERT_NO_FATAL_FAILURE(Open(exe, {"https://v.example/held"}));
    ASSERT_TRUE(WaitFor([&] { return platform::Stat(dir / "running").has_value(); }, 30s)) << "the link never started";
    Place();

    // Both windows have the program's name: the question is the second.
    auto windows = [] {
        platform::ProcessOptions o;
        o.program = "/usr/bin/xdotool";
        o.args = {"search", "--onlyvisible", "--name", "^Velantra Clipwell$"};
        std::string out;
        o.onStdout = [&out](std::string_view c) { out.append(c); };
        (void)platform::RunProcess(o);
        std::vector<std::string> ids;
        for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            ids.push_back(out.substr(at, end - at));
        }
        return ids;
    };
    // Opens the question with the title bar's close button and puts the
    // pointer over it, which gives it the keyboard without a window manager.
    auto ask = [&] {
        ClickAt(655, 20);
        std::vector<std::string> ids;
        EXPECT_TRUE(WaitFor(
            [&] {
                ids = windows();
                return ids.size() == 2;
            },
            15s))
            << "no question";
        if (ids.size() != 2) {
            Screenshot("close-no-question");
            return false;
        }
        const std::string question = ids[0] == wid ? ids[1] : ids[0];
        const std::string geometry = Tool("/usr/bin/xdotool", {"getwindowgeometry", "--shell", question});
        auto field = [&](std::string_view key) {
            auto at = geometry.find(std::string(key) + "=");
            return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + key.size() + 1);
        };
        Tool("/usr/bin/xdotool",
             {"mousemove", "--sync", std::to_string(field("X") + field("WIDTH") / 2), std::to_string(field("Y") + 10)});
        std::this_thread::sleep_for(500ms);
        return true;
    };

    // The window shows once its page is ready.
    ASSERT_TRUE(WaitFor([&] { return windows().size() == 1; }, 30s)) << "the window never showed";
    std::this_thread::sleep_for(1000ms);  // the page paints its first view
    Screenshot("close-running");

    // A second launch hands its link to this window's list and ends.
    const pid_t second =
        Spawn({exe, "https://v.example/second"},
              {"HOME=" + home.Path(), "DISPLAY=" + display, "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"});
    EXPECT_EQ(WaitExit(second, 30s), 0);
    const std::string list = home / ".local/share/Velantra/Clipwell/downloads.json";
    EXPECT_TRUE(WaitFor(
        [&] { return platform::ReadFile(list).value_or("").find("v.example/second") != std::string::npos; }, 10s))
        << "the second launch's link is not in the list";
    EXPECT_EQ(windows().size(), 1U) << "the second launch opened a window of its own";

    ASSERT_TRUE(ask());
    Screenshot("close-question");
    Tool("/usr/bin/xdotool", {"key", "Return"});
    EXPECT_TRUE(WaitFor([&] { return windows().size() == 1; }, 10s)) << "the question stayed";
    EXPECT_EQ(WaitExit(app, 1000ms), -1) << "Enter closed the program";
    EXPECT_NE(platform::ReadFile(list).value_or("").find("\"downloading\""), std::string::npos)
        << "the download did not go on";

    ASSERT_TRUE(ask());
    Tool("/usr/bin/xdotool", {"key", "alt+e"});  // "_Evet"
    EXPECT_EQ(WaitExit(app, 30s), 0);
    app = -1;
    EXPECT_NE(platform::ReadFile(list).value_or("").find("\"paused\""), std::string::npos)
        << platform::ReadFile(list).value_or("");

    // After a restart the item is still paused, waiting for the user.
    ASSERT_NO_FATAL_FAILURE(Open(exe));
    std::this_thread::sleep_for(1500ms);
    Screenshot("close-restarted");
    const std::string again = platform::ReadFile(list).value_or("");
    EXPECT_NE(again.find("\"paused\""), std::string::npos) << again;
    EXPECT_NE(again.find("https://v.example/held"), std::string::npos);
}

}  // namespace

namespace {

// The states the list file gives its items, in their order ("" when it cannot be read).
std::vector<std::string> ListFileStates(const std::string& file) {
    auto text = platform::ReadFile(file);
    std::vector<std::string> states;
    if (!text) return states;
    // Every item has one "state" key; nothing else in the file is named so.
    static const std::regex state(R"re("state"\s*:\s*"([a-z]+)")re");
    for (std::sregex_iterator it(text->begin(), text->end(), state), end; it != end; ++it) states.push_back((*it)[1]);
    return states;
}

}  // namespace

// Three links pasted into the link field at once with "Aynı anda indirme" 2:
// all three arrive as playable MP4s, never more than two run at once, and
// after the window is closed and opened again the list still holds them, finished.
TEST_F(Window, ThreeLinksPastedAtOnceDownloadTwoAtATimeAndStayInTheListAfterARestart) {
    testsupport::MediaServer media;
    ASSERT_TRUE(media.Ready());
    ASSERT_TRUE(media.Add(testsupport::Media::SixSeconds));
    // The settings in the one folder an earlier build kept everything in: the
    // program moves them to their own folder before it reads them.
    const std::string old = home / ".cache/Velantra/Clipwell";
    ASSERT_TRUE(platform::MkdirAll(old + "/config"));
    ASSERT_TRUE(platform::WriteFile(old + "/config/settings.json", R"({"parallelDownloads": 2})"));
    const std::string exe = platform::JoinPath({testsupport::BuildBinDir(), "VelantraClipwell"});
    ASSERT_NO_FATAL_FAILURE(Open(exe));
    EXPECT_FALSE(platform::Stat(old + "/config/settings.json"));
    EXPECT_TRUE(platform::Stat(home / ".config/Velantra/Clipwell/settings.json"));
    const std::string data = home / ".local/share/Velantra/Clipwell";
    ASSERT_TRUE(WaitFor([&] { return Place() == std::make_pair(680, 430); }, 20s));

    // The link field and "Başlat" sit 40 pixels lower under the "yt-dlp güncel değil" notice.
    ClickAt(350, 164);
    Tool("/usr/bin/xdotool",
         {"type", "--delay", "5",
          media.Base() + "/clip.mp4 " + media.Base() + "/manifest.mpd " + media.Base() + "/six.mp4"});
    std::this_thread::sleep_for(1500ms);  // the keys reach the page after xdotool has returned
    ClickAt(432, 237);

    const std::string saved = home / "Documents/Velantra Download";
    const std::vector<std::string> names = {"clip.mp4", "manifest.mp4", "six.mp4"};
    std::size_t most = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto states = ListFileStates(data + "/downloads.json");
            most = std::max<std::size_t>(most, std::count(states.begin(), states.end(), "downloading") +
                                                   std::count(states.begin(), states.end(), "processing"));
            return states == std::vector<std::string>(3, "finished");
        },
        180s))
        << "the list file says: " << platform::ReadFile(data + "/downloads.json").value_or("(none)");
    EXPECT_LE(most, 2u);
    Screenshot("list-1-finished");
    for (const auto& name : names) {
        const std::string file = platform::JoinPath({saved, name});
        EXPECT_EQ(platform::ReadFile(file).value_or("").substr(4, 4), "ftyp") << name;
        const std::string duration =
            Tool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
        EXPECT_GT(std::atof(duration.c_str()), 1.0) << name;
    }

    // Closed with nothing running, it ends at once; opened again, the history is there.
    ClickAt(655, 20);
    ASSERT_EQ(WaitExit(app, 15s), 0);
    app = -1;
    ASSERT_NO_FATAL_FAILURE(Open(exe));
    std::this_thread::sleep_for(1500ms);  // the page renders the list
    // The list lies below the link field: the wheel over the view brings it up.
    Tool("/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(originX + 400), std::to_string(originY + 300)});
    Tool("/usr/bin/xdotool", {"click", "--repeat", "15", "5"});
    std::this_thread::sleep_for(500ms);
    Screenshot("list-2-after-restart");
    EXPECT_EQ(ListFileStates(data + "/downloads.json"), std::vector<std::string>(3, "finished"));
}
