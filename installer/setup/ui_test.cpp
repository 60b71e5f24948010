/*
 * Tests the window state without a window or a real installation. FakeWindow counts what the state
 * asks of the system window, while Calls scripts the answers of the system functions and records
 * how they were used. The test thread plays the window thread: it clicks, starts runs and calls
 * drainUpdates in a loop, while the install task runs on its own thread as in the program. Tests
 * that need a run in progress set started by hand, so that no task interferes. The last test calls
 * the real runElevated on a file that does not exist.
 */
#include "setup/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/fs.h"
#ifdef _WIN32
#include "platform/win32.h"
#endif
#include "support/testsupport.h"

namespace {

using setup::installerUpdate;

// notified is atomic because the install task raises it. The other members are touched on the test
// thread, which does the drawing requests, the closing and the folder choice.
class FakeWindow final : public setup::WindowOps {
public:
    void invalidate() override { ++invalidated; }
    void destroy() override { ++destroyed; }
    void minimize() override { ++minimized; }
    void notify() override { ++notified; }
    core::Result<std::string> browseFolder(const std::string& title) override {
        browseTitle = title;
        return picked;
    }
    int invalidated = 0, destroyed = 0, minimized = 0;
    std::atomic<int> notified = 0;
    std::string browseTitle;
    // The default answer is a cancelled dialog; a test that wants a choice sets it first.
    core::Result<std::string> picked = core::Fail("cancelled");
};

// The answers are set before a run and the records read after it. The task writes the records
// without a lock, so a test must first see the run's closing update, whose passage through the
// mailbox puts those writes before the reads. The defaults describe a plain success: no elevation
// needed, checks passed, no warnings.
struct Calls {
    bool relaunched = false;
    bool needsElevation = false;
    core::Result<bool> elevated = false;
    core::Result<> elevateResult;
    std::vector<std::string> elevatedArgs;
    std::string elevatedExe;
    core::Result<> runtimeCheck;
    core::Result<std::vector<std::string>> installResult = std::vector<std::string>{};
    std::vector<std::tuple<int, int, std::string>> reports;  // what the engine reports
    int installs = 0;
    std::string installedInto;
    std::string refusedFolder = "C:\\Windows";
};

// The functions hold a reference to c, so it must outlive the installerUI, whose destructor waits
// for the task. Answers are looked up at the time of the call, but relaunched is copied here and
// has to be set before.
setup::InstallSystem FakeSystem(Calls& c) {
    setup::InstallSystem s;
    s.relaunched = c.relaunched;
    s.needsElevation = [&c](std::string_view, const vlpackage::Manifest&) { return c.needsElevation; };
    s.isElevated = [&c] { return c.elevated; };
    s.runElevated = [&c](std::string_view exe, const std::vector<std::string>& args) {
        c.elevatedExe = exe;
        c.elevatedArgs = args;
        return c.elevateResult;
    };
    s.validateRuntimeInstallDir = [&c](std::string_view, const vlpackage::Manifest&) { return c.runtimeCheck; };
    s.performInstall = [&c](const setup::ProgressFunc& p, setup::installContext ctx) {
        ++c.installs;
        c.installedInto = ctx.installDir;
        // The scripted reports go out before the result, in the order an engine would send them,
        // so the closing update comes after them.
        for (const auto& [s, pc, t] : c.reports) p(s, pc, t);
        return c.installResult;
    };
    s.validateInstallDir = [&c](std::string_view dir) -> core::Result<> {
        if (dir == c.refusedFolder) return core::Fail("bu klasöre kurulum yapılamaz: " + std::string(dir));
        return {};
    };
    return s;
}

setup::installContext Context() {
    setup::installContext ctx;
    ctx.exePath = "C:\\Users\\u\\Downloads\\Clipwell-setup.exe";
    // The spaces around the name are there for productName to trim.
    ctx.manifest.Product = {"  Clipwell  ", "1.0.1", "Velantra", "Velantra", "VelantraClipwell.exe"};
    ctx.installDir = "C:\\Users\\u\\AppData\\Local\\Velantra\\Clipwell";
    return ctx;
}

class InstallerUI : public ::testing::Test {
protected:
    // Polls the mailbox instead of waiting for notify. It gives up after 2000 rounds of at least 2
    // ms, about 4 seconds, so a stuck run fails the checks that follow instead of blocking here. A
    // destroyed window also ends it, because a hand-off never sets finished.
    void WaitForEnd(setup::installerUI& ui) {
        for (int i = 0; i < 2000 && !ui.finished && win.destroyed == 0; ++i) {
            ui.drainUpdates();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // As fixture members, the window and the calls outlive the installerUI that each test creates
    // locally.
    FakeWindow win;
    Calls calls;
};

TEST_F(InstallerUI, InitialStateAndProductName) {
    setup::installerUI ui(Context(), win, FakeSystem(calls));
    EXPECT_EQ(ui.stage, 0);
    EXPECT_EQ(ui.percent, 0);
    EXPECT_EQ(ui.status, "Kurulum başlatılmaya hazır.");
    EXPECT_EQ(
        ui.detail,
        "Güvenli kurulum motoru paket bütünlüğünü doğruladı. Devam ettiğinizde dosyalar hedef klasöre kurulacak.");
    EXPECT_FALSE(ui.started || ui.finished || ui.failed);
    EXPECT_EQ(ui.productName(), "Clipwell");
    auto blank = Context();
    blank.manifest.Product.Name = " \t ";
    // A name of spaces and a tab trims to nothing, so the general title takes its place.
    EXPECT_EQ(setup::installerUI(blank, win, FakeSystem(calls)).productName(), "Velantra Installer");
}

TEST_F(InstallerUI, SuccessfulRunWithWarningsEndsFinished) {
    calls.reports = {{1, 10, "Dosyalar kopyalanıyor"}, {2, 90, "Kısayollar oluşturuluyor"}};
    calls.installResult =
        std::vector<std::string>{"Masaüstü kısayolu oluşturulamadı", "Başlat menüsü kısayolu oluşturulamadı"};
    setup::installerUI ui(Context(), win, FakeSystem(calls));
    ui.startInstall();
    EXPECT_TRUE(ui.started);
    // True even if the task is already done: finished changes only when the test thread drains the
    // closing update.
    EXPECT_TRUE(ui.installing());
    WaitForEnd(ui);
    ASSERT_TRUE(ui.finished);
    EXPECT_FALSE(ui.failed);
    EXPECT_EQ(calls.installs, 1);
    EXPECT_EQ(calls.installedInto, Context().installDir);
    EXPECT_EQ(ui.stage, 3);
    EXPECT_EQ(ui.percent, 100);
    EXPECT_EQ(ui.status, "Kurulum tamamlandı.");
    // Both warnings appear under one heading, each with its own dash, and the name is the trimmed
    // one.
    EXPECT_EQ(ui.detail,
              "Clipwell başarıyla kuruldu.\r\n\r\nHedef klasör:\r\n" + Context().installDir +
                  "\r\n\r\nUyarılar:\r\n- Masaüstü kısayolu oluşturulamadı\r\n- Başlat menüsü kısayolu oluşturulamadı");
    EXPECT_GT(win.invalidated, 0);
    // Close now works; "Kapat" and "İptal" close too.
    ui.onClose();
    EXPECT_EQ(win.destroyed, 1);
    // After a finished run the same call closes the window. The second destroy is only counted by
    // the fake, and installs stays at 1.
    ui.startInstall();
    EXPECT_EQ(win.destroyed, 2);
    EXPECT_EQ(calls.installs, 1);
}

TEST_F(InstallerUI, SummaryWithoutWarnings) {
    setup::installerUI ui(Context(), win, FakeSystem(calls));
    ui.startInstall();
    WaitForEnd(ui);
    // With no warnings the text ends at the folder, without an empty heading.
    EXPECT_EQ(ui.detail, "Clipwell başarıyla kuruldu.\r\n\r\nHedef klasör:\r\n" + Context().installDir);
}

// Each row breaks one step of runInstall and leaves the others at their defaults. The expected
// texts show which step reported, and the last two values show how far the run got.
TEST_F(InstallerUI, FailuresOfTheRun) {
    struct Case {
        const char* name;
        std::function<void(Calls&)> arrange;
        std::string status, detail;
        // Whether runElevated was reached, not whether elevation was needed.
        bool elevationAsked;
        // Zero unless the row reaches the engine. The engine row expects 1, because performInstall
        // is called and then fails.
        int installs = 0;
    };
    const Case cases[] = {
        {"runtime check", [](Calls& c) { c.runtimeCheck = core::Fail("seçilen klasör yönetici yetkisi gerektiriyor"); },
         "Kurulum konumu uygun değil.", "seçilen klasör yönetici yetkisi gerektiriyor", false},
        {"engine", [](Calls& c) { c.installResult = core::Fail("disk dolu"); }, "Kurulum tamamlanamadı.", "disk dolu",
         false, 1},
        {"elevation check",
         [](Calls& c) {
             c.needsElevation = true;
             // Not knowing whether the process is elevated ends the run: neither a new copy nor
             // the engine is started.
             c.elevated = core::Fail("OpenProcessToken: erişim engellendi");
         },
         "Kurulum konumu uygun değil.", "Yönetici yetkisi kontrol edilemedi: OpenProcessToken: erişim engellendi",
         false},
        {"elevation declined",
         [](Calls& c) {
             c.needsElevation = true;
             // elevated keeps its default of false, so the run gets as far as asking, and the
             // refusal becomes the detail text.
             c.elevateResult = core::Fail("yönetici yetkisi istenemedi: The operation was canceled by the user.");
         },
         "Yönetici yetkisi alınamadı.", "yönetici yetkisi istenemedi: The operation was canceled by the user.", true},
        // The copy started by elevation, still without the rights, never starts another.
        {"relaunched without rights",
         [](Calls& c) {
             c.needsElevation = true;
             // The same situation as the row above but for this flag, which stops the run before
             // runElevated.
             c.relaunched = true;
         },
         "Yönetici yetkisi alınamadı.",
         "Yönetici olarak başlatılan kurulum yönetici yetkisi almadı; yeniden başlatılmayacak.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window and fresh records for each row, so the counts do not add up across rows.
        FakeWindow w;
        Calls k;
        c.arrange(k);
        setup::installerUI ui(Context(), w, FakeSystem(k));
        ui.startInstall();
        for (int i = 0; i < 2000 && !ui.finished; ++i) {
            ui.drainUpdates();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(ui.finished);
        EXPECT_TRUE(ui.failed);
        // Stage and percentage are both 0 after a failure, whichever step it came from.
        EXPECT_EQ(ui.stage, 0);
        EXPECT_EQ(ui.percent, 0);
        EXPECT_EQ(ui.status, c.status);
        EXPECT_EQ(ui.detail, c.detail);
        EXPECT_EQ(k.installs, c.installs);
        // The fake stores the arguments it was given, so a non-empty list means that runElevated
        // was called.
        EXPECT_EQ(!k.elevatedArgs.empty(), c.elevationAsked);
        EXPECT_EQ(w.destroyed, 0);
        // A failed run is not retried: the start button now closes.
        ui.onLeftButtonUp(800, 530);
        EXPECT_EQ(w.destroyed, 1);
        EXPECT_EQ(k.installs, c.installs);
    }
}

TEST_F(InstallerUI, ElevationHandsOverTheValidatedFolderAndCloses) {
    calls.needsElevation = true;
    auto ctx = Context();
    // The space and the trailing backslash must reach runElevated untouched, as a single argument;
    // quoting is left to the function that builds the command line.
    ctx.installDir = "C:\\Program Files\\Velantra\\Clip well\\";
    setup::installerUI ui(ctx, win, FakeSystem(calls));
    ui.startInstall();
    // Waits for the window to be destroyed, since a hand-off leaves finished false and waiting for
    // that would use up all the rounds.
    for (int i = 0; i < 2000 && win.destroyed == 0; ++i) {
        ui.drainUpdates();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(win.destroyed, 1);
    EXPECT_FALSE(ui.finished);
    EXPECT_EQ(calls.installs, 0);
    EXPECT_EQ(calls.elevatedExe, ctx.exePath);
    EXPECT_EQ(calls.elevatedArgs,
              (std::vector<std::string>{"--install-dir", ctx.installDir, "--auto-start", "--elevated"}));

    // Already elevated: installs here.
    FakeWindow w2;
    Calls k;
    k.needsElevation = true;
    k.elevated = true;
    // The mark alone does not stop a run: a relaunched copy that did get the rights installs like
    // any other.
    k.relaunched = true;
    setup::installerUI ui2(ctx, w2, FakeSystem(k));
    ui2.startInstall();
    for (int i = 0; i < 2000 && !ui2.finished; ++i) {
        ui2.drainUpdates();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(ui2.finished);
    EXPECT_EQ(k.installs, 1);
    EXPECT_TRUE(k.elevatedArgs.empty());
}

TEST_F(InstallerUI, CloseAndButtonsWhileInstallingDoNothing) {
    setup::installerUI ui(Context(), win, FakeSystem(calls));
    // Mark a run as started without a task, as the window sees it mid-run.
    ui.started = true;
    ui.onClose();
    // One point each in the close box, the cancel button, the start button and the folder button.
    // All four clicks are taken, yet none has an effect.
    for (auto [x, y] : {std::pair{880, 20}, {700, 530}, {800, 530}, {780, 300}}) EXPECT_TRUE(ui.onLeftButtonUp(x, y));
    EXPECT_EQ(win.destroyed, 0);
    EXPECT_EQ(win.browseTitle, "");
    EXPECT_EQ(calls.installs, 0);
    EXPECT_TRUE(ui.onLeftButtonUp(830, 20));  // minimise still works
    EXPECT_EQ(win.minimized, 1);
}

TEST_F(InstallerUI, HitAreasBeforeARun) {
    setup::installerUI ui(Context(), win, FakeSystem(calls));
    // Edges are inside; one pixel beyond is not.
    EXPECT_TRUE(ui.onLeftButtonUp(824, 8));
    // The corner opposite to the one above, so both ends of both ranges are covered.
    EXPECT_TRUE(ui.onLeftButtonUp(864, 38));
    EXPECT_EQ(win.minimized, 2);
    // The minimise box ends at 864 and the close box begins at 868.
    EXPECT_FALSE(ui.onLeftButtonUp(866, 20));  // between the boxes
    EXPECT_FALSE(ui.onLeftButtonUp(500, 300));
    // The last x of the close box but one row below it, where y ends at 38.
    EXPECT_FALSE(ui.onLeftButtonUp(908, 39));
    EXPECT_TRUE(ui.onLeftButtonUp(648, 512));  // "İptal"
    EXPECT_EQ(win.destroyed, 1);
    EXPECT_TRUE(ui.onLeftButtonUp(908, 38));  // close box
    EXPECT_EQ(win.destroyed, 2);
    EXPECT_TRUE(ui.onLeftButtonUp(736, 279));  // "Konum seç"
    // The fake dialog answers as cancelled, so the recorded title is the trace that the click
    // opened it.
    EXPECT_EQ(win.browseTitle, "Kurulum klasörünü seçin");

    EXPECT_TRUE(setup::installerUI::inDragArea(0, 0));
    // The last pixel of the strip. The next one to the right already belongs to the minimise box,
    // and the next row down is outside.
    EXPECT_TRUE(setup::installerUI::inDragArea(823, 44));
    EXPECT_FALSE(setup::installerUI::inDragArea(824, 10));
    EXPECT_FALSE(setup::installerUI::inDragArea(100, 45));
    EXPECT_FALSE(setup::installerUI::inDragArea(-1, 10));
}

TEST_F(InstallerUI, FolderChoice) {
    setup::installerUI ui(Context(), win, FakeSystem(calls));
    const std::string before = ui.ctx.installDir;

    ui.chooseInstallLocation();  // cancelled
    EXPECT_EQ(ui.ctx.installDir, before);
    EXPECT_EQ(ui.status, "Kurulum başlatılmaya hazır.");
    // A blank answer is treated like a cancelled dialog: no message and no change of folder.
    win.picked = std::string("  ");
    ui.chooseInstallLocation();  // blank
    EXPECT_EQ(ui.status, "Kurulum başlatılmaya hazır.");

    // Matches refusedFolder, the one path that the fake guard turns down.
    win.picked = std::string("C:\\Windows");
    ui.chooseInstallLocation();
    EXPECT_TRUE(ui.failed);
    EXPECT_EQ(ui.ctx.installDir, before);
    EXPECT_EQ(ui.status, "Seçilen konum uygun değil.");
    EXPECT_EQ(ui.detail, "bu klasöre kurulum yapılamaz: C:\\Windows");

    // "Kur" after a refused choice installs into the earlier folder.
    ui.startInstall();
    WaitForEnd(ui);
    EXPECT_EQ(calls.installedInto, before);
    // startInstall cleared the mark left by the refused folder, and the successful run did not set
    // it again.
    EXPECT_FALSE(ui.failed);

    FakeWindow w2;
    setup::installerUI ui2(Context(), w2, FakeSystem(calls));
    // A refusal followed by a good choice shows that the second one clears the failure and
    // replaces the refusal's text.
    w2.picked = std::string("C:\\Windows");
    ui2.chooseInstallLocation();
    w2.picked = std::string("D:\\Uygulamalar\\Clipwell");
    ui2.chooseInstallLocation();
    EXPECT_FALSE(ui2.failed);
    EXPECT_EQ(ui2.ctx.installDir, "D:\\Uygulamalar\\Clipwell");
    EXPECT_EQ(ui2.status, "Kurulum konumu güncellendi.");
    EXPECT_EQ(
        ui2.detail,
        "Güvenli kurulum motoru paket bütünlüğünü doğruladı. Devam ettiğinizde dosyalar seçilen klasöre kurulacak.");
    EXPECT_EQ(ui2.percent, 0);

    // No choice once a run has started.
    ui2.started = true;
    // Emptied first, so a title appearing afterwards would mean that the dialog had been opened.
    w2.browseTitle.clear();
    ui2.chooseInstallLocation();
    EXPECT_EQ(w2.browseTitle, "");
}

TEST_F(InstallerUI, ApplyUpdateRules) {
    setup::installerUI ui(Context(), win, FakeSystem(calls));
    ui.started = true;
    installerUpdate progress;
    progress.stage = 1;
    // Beyond both ends of the range, here 140 and later -5, to show that the limit is applied to
    // whatever an update carries.
    progress.percent = 140;
    progress.status = "Dosyalar kopyalanıyor";
    ui.applyUpdate(progress);
    EXPECT_EQ(ui.percent, 100);  // clamped
    EXPECT_EQ(ui.stage, 1);
    EXPECT_EQ(ui.detail, std::string(setup::kReadyDetail));  // empty detail keeps it
    EXPECT_FALSE(ui.finished);
    progress.percent = -5;
    ui.applyUpdate(progress);
    EXPECT_EQ(ui.percent, 0);

    installerUpdate close;
    close.closeWindow = true;
    close.status = "ignored";
    // closeWindow ends applyUpdate early, so the status sent with it must not show up.
    ui.applyUpdate(close);
    EXPECT_EQ(win.destroyed, 1);
    EXPECT_EQ(ui.status, "Dosyalar kopyalanıyor");
}

// Many fast reports: the task never waits for the window, and the window ends
// up showing the newest one.
TEST_F(InstallerUI, MailboxKeepsOnlyTheNewestUpdate) {
    setup::installerUI ui(Context(), win, FakeSystem(calls));
    // Marked by hand, so the thread below is the only one that posts.
    ui.started = true;
    ui.drainUpdates();  // nothing pending: nothing changes
    EXPECT_EQ(ui.status, "Kurulum başlatılmaya hazır.");
    EXPECT_EQ(win.invalidated, 0);

    std::atomic<bool> done = false;
    std::thread task([&] {
        // Posts 20001 reports, numbered 0 to 20000. Dividing by 200 brings the last one to exactly
        // 100 percent.
        for (int i = 0; i <= 20000; ++i) {
            installerUpdate u;
            u.stage = 1;
            u.percent = i / 200;
            u.status = "report " + std::to_string(i);
            ui.postUpdate(std::move(u));
        }
        done = true;
    });
    int applied = 0;
    // Drains at full speed while the other thread posts, so both sides compete for the lock. A
    // drain that finds the slot empty leaves the status as it was and is not counted.
    while (!done) {
        const std::string before = ui.status;
        ui.drainUpdates();
        if (ui.status != before) ++applied;
    }
    task.join();
    // The last report may have arrived after the final drain in the loop. With the thread joined,
    // this one is sure to find it if it is still waiting.
    ui.drainUpdates();
    EXPECT_EQ(ui.status, "report 20000");
    EXPECT_EQ(ui.percent, 100);
    // Each post notifies, including those whose update was replaced before it was read.
    EXPECT_EQ(win.notified.load(), 20001);
    // Fewer changes than posts: the window does not go through every report.
    EXPECT_LT(applied, 20001);
    const int invalidated = win.invalidated;
    ui.drainUpdates();  // already applied: not again
    // A drain with nothing new must not ask for a repaint.
    EXPECT_EQ(win.invalidated, invalidated);
}

// setup words a failed elevation as it always has, whatever the system says.
TEST(RunElevated, KeepsSetupsText) {
    testsupport::TempDir dir;
    // Nothing is created at this path, so the start is bound to fail.
    const std::string missing = platform::JoinPath({dir.Path(), "setup.exe"});
    auto r = setup::runElevated(missing, {"--install-dir", "C:\\Program Files\\V", "--auto-start"});
    ASSERT_FALSE(r);
#ifdef _WIN32
    EXPECT_EQ(r.error().Text(), "yönetici yetkisi istenemedi: " + platform::win::SystemMessage(ERROR_FILE_NOT_FOUND));
    // The system's reason can still be tested for behind setup's own words, because runElevated
    // wraps it instead of copying its text.
    EXPECT_TRUE(r.error().Is(std::errc::no_such_file_or_directory));
#else
    // Here the text stands alone, with no colon and no cause after it.
    EXPECT_EQ(r.error().Text(), "yönetici yetkisi istenemedi");
#endif
}

}  // namespace
