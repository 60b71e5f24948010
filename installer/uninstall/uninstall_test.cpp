/*
 * Runs the uninstaller against a sample installation in a temporary environment and checks what is
 * left on disk, what was shown and which tools were started. Each full run goes through
 * uninstall::run with scripted dialogs in place of message boxes, while the fixture's fake reg and
 * powershell log their arguments for ToolRuns to read back. Elevation is played by lambdas that
 * record the relaunch or run the elevated copy in this same process. Working folder and profile
 * variables belong to the whole process, so tests that switch to others and back do so before
 * their first fatal check.
 */
#include "uninstall/uninstall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "crypto/sha256.h"
#include "installguard/guard.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/installfixture.h"
#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace {

// Defaulted equality lets a test compare title, text and flags of a box, or a whole list of boxes,
// in one check.
struct Shown {
    std::string title, text;
    unsigned flags;
    bool operator==(const Shown&) const = default;
};

// Answers at once instead of waiting for a user, and keeps the boxes in the order shown so that
// tests can also prove that none appeared.
class ScriptedDialogs final : public uninstall::Dialogs {
public:
    explicit ScriptedDialogs(int answer) : answer_(answer) {}
    int messageBox(const std::string& title, const std::string& text, unsigned flags) override {
        shown.push_back({title, text, flags});
        // The low four bits of the flags select the buttons. 52 is 0x34, which leaves 4 (Yes/No)
        // and gives the scripted answer; 16 and 64 leave 0 (OK only) and give 1, the OK button.
        return (flags & 0xF) == 4 ? answer_ : 1;
    }
    std::vector<Shown> shown;

private:
    int answer_;
};

// The system's IDYES and IDNO.
constexpr int kYes = 6, kNo = 7;

// InstallSample must come first in a test that needs an installation. It ends by deleting the tool
// logs, so that ToolRuns afterwards counts only what the uninstaller started and not what setup
// ran.
class UninstallTest : public installtest::InstallEnv {
protected:
    // Installs the sample product with fake tools and places its shortcuts.
    void InstallSample(vlpackage::Manifest m) {
        // The fakes have to be in place before the engine runs, or the installation would call the
        // real reg and powershell.
        UseFakeTools(true, true);
        auto r = setup::Engine(setup::EngineSystem{[] { return core::Result<bool>(true); },
                                                   [] { return std::chrono::steady_clock::now(); }})
                     .performInstall(Recorder(), Context(SamplePayload(), m));
        ASSERT_TRUE(r) << r.error().Text();
        // The fake powershell makes no shortcuts; put files where they would be.
        ASSERT_TRUE(platform::WriteFile(setup::desktopShortcutPath(m), "lnk"));
        ASSERT_TRUE(
            platform::WriteFile(platform::JoinPath({setup::startMenuFolder(m), m.Product.Name + ".lnk"}), "lnk"));
        (void)platform::RemoveFile(tmp / "reg.log");
        (void)platform::RemoveFile(tmp / "powershell.log");
    }
    std::string Uninstaller() const { return In("Uninstall.exe"); }
    std::string In(std::string_view rel) const { return platform::JoinPath({installDir, rel}); }
    // A path whose Stat fails for whatever reason counts as absent.
    bool Exists(std::string_view p) const { return platform::Stat(p).has_value(); }
};

TEST_F(UninstallTest, FullRunLeavesNothingOfOurs) {
    auto m = SampleManifest();
    InstallSample(m);
    ScriptedDialogs ui(kYes);
    auto r = uninstall::run(ui, Uninstaller());
    ASSERT_TRUE(r) << r.error().Text();
    // Comparing the whole list also proves that nothing else was shown: one Yes/No warning (52)
    // first, one information box (64) last.
    EXPECT_EQ(ui.shown, (std::vector<Shown>{{productName, productName + " kaldırılacak.\n\nDevam edilsin mi?", 52},
                                            {productName, "Kaldırma tamamlandı.", 64}}));
    // With powershell faked, the folder has to go within run itself and not through the clean-up
    // script.
    EXPECT_FALSE(Exists(installDir));
    EXPECT_TRUE(Exists(platform::JoinPath({root, "apps", "Velantra"})));  // not ours to remove
    EXPECT_FALSE(Exists(setup::desktopShortcutPath(m)));
    EXPECT_FALSE(Exists(setup::startMenuFolder(m)));
    EXPECT_TRUE(Exists(platform::DirName(setup::startMenuFolder(m))));  // the Programs folder stays
    using V = std::vector<std::string>;
    // Exactly one call, for the current user's key; /f keeps reg from asking for confirmation.
    EXPECT_EQ(ToolRuns("reg"),
              (std::vector<V>{
                  {"delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productName, "/f"}}));
    // The clean-up script is started, not waited for; give it a moment to log.
    std::vector<std::vector<std::string>> ps;
    // Polls for at most 100 times 50 ms, five seconds, and stops at the first logged run.
    for (int i = 0; i < 100 && ps.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ps = ToolRuns("powershell");
    }
    // Fatal, because ps[0] below must not be read from an empty list.
    ASSERT_EQ(ps.size(), 1u);
    // The run happens inside the test process, so the script waits for this process's own id; with
    // no parent id there is no second wait.
    EXPECT_EQ(ps[0],
              (V{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-Command",
                 uninstall::selfCleanupScript(platform::CurrentProcessId(), Uninstaller(), installDir)}));
}

// Files the user changed (or that the record cannot prove ours) are kept and
// listed, and the removal completes: entry, record and uninstaller go.
TEST_F(UninstallTest, KeepsWhatIsNotProvablyOursAndStillCompletes) {
    auto m = SampleManifest();
    InstallSample(m);
    // Changed since installation, added by the user, and recorded without a digest.
    ASSERT_TRUE(platform::WriteFile(In("resources/lang/tr.json"), "edited"));
    // Not in the record, so it must survive without being counted or listed in the final message.
    ASSERT_TRUE(platform::WriteFile(In("user.txt"), "mine"));
    // Takes the record from a package rebuilt from the same payload and manifest, alters it and
    // writes it over the installed one.
    auto record = vlpackage::DecodeManifest(Context(SamplePayload(), m).packageBytes);
    ASSERT_TRUE(record);
    for (auto& f : record->Files) {
        // Blanks count as no digest: the file is unchanged, yet nothing proves it, so it is kept.
        if (f.Path == "updater.exe") f.SHA256 = "  ";
        if (f.Path == "VelantraClipwell.exe") {
            // The cast to unsigned char is needed because toupper is undefined for negative char
            // values.
            for (char& c : f.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    // A path leaving the folder, with the digest of what lies there.
    ASSERT_TRUE(platform::WriteFile(platform::JoinPath({root, "apps", "outside.txt"}), "outside"));
    // Size and digest are right for the file two levels up, so the path leaving the install folder
    // is the only reason left to spare it.
    record->Files.push_back({"../../outside.txt", 7, crypto::HexSum256("outside")});
    ASSERT_TRUE(platform::WriteFile(In("vl-install.json"), vlpackage::EncodeManifest(*record)));

    ScriptedDialogs ui(kYes);
    auto r = uninstall::run(ui, Uninstaller());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(Exists(In("VelantraClipwell.exe")));  // upper-case digest matched
    EXPECT_FALSE(Exists(In("resources/empty.bin")));
    EXPECT_EQ(Read(In("resources/lang/tr.json")), "edited");
    EXPECT_EQ(Read(In("updater.exe")), "the updater");
    EXPECT_EQ(Read(In("user.txt")), "mine");
    EXPECT_EQ(Read(platform::JoinPath({root, "apps", "outside.txt"})), "outside");
    EXPECT_FALSE(Exists(setup::desktopShortcutPath(m)));
    ASSERT_EQ(ui.shown.size(), 2u);
    // Two files count: updater.exe for its blank digest and tr.json for its edit, in the record's
    // order. Neither user.txt nor the outside path is mentioned.
    EXPECT_EQ(ui.shown[1], (Shown{productName,
                                  "Kaldırma tamamlandı.\n\nKurulumdan sonra değiştirildiği için 2 dosya silinmedi ve "
                                  "şu klasörde bırakıldı:\n" +
                                      installDir + "\n\nupdater.exe\nresources/lang/tr.json",
                                  64}));
    EXPECT_EQ(ToolRuns("reg").size(), 1u);  // the uninstall entry is gone
    EXPECT_FALSE(Exists(In("vl-install.json")));
    EXPECT_FALSE(Exists(In("Uninstall.exe")));
}

// A file still as installed that cannot be deleted (in use) is not a kept
// file: the removal fails, names it, and keeps the entry, the record and the
// uninstaller so that it can be run again.
TEST_F(UninstallTest, AFileThatCannotBeDeletedKeepsTheEntry) {
    auto m = SampleManifest();
    InstallSample(m);
    ASSERT_TRUE(platform::WriteFile(In("resources/lang/tr.json"), "edited"));
    // One failed and one kept file: the error reports them in separate sections, each with its own
    // count and folder, so the edited file is not blamed on a lock.
    const std::string expected =
        productName +
        " tam kaldırılamadı: 1 dosya silinemedi (kullanımda ya da erişim engellendi) ve şu klasörde kaldı:\n" +
        installDir +
        "\n\nVelantraClipwell.exe\n\nWindows kaldırma kaydı silinmedi; dosyaları kapatıp kaldırmayı yeniden "
        "başlatabilirsiniz.\n\nKurulumdan sonra değiştirildiği için 1 dosya silinmedi ve şu klasörde bırakıldı:\n" +
        installDir + "\n\nresources/lang/tr.json";
    // Shared by both ways of making the delete fail. On Windows it runs twice on one installation;
    // the second time updater.exe is already gone, and the unchanged text shows that missing files
    // are not counted as failures.
    auto refused = [&](const uninstall::RemoveFault& fault) {
        ScriptedDialogs ui(kYes);
        auto r = uninstall::run(ui, Uninstaller(), uninstall::SystemElevation(false), fault);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), expected);
        EXPECT_TRUE(Exists(In("VelantraClipwell.exe")));
        EXPECT_FALSE(Exists(In("updater.exe")));  // the others went
        // The uninstall entry must outlast a failed removal, since it is how the user starts the
        // next attempt.
        EXPECT_TRUE(ToolRuns("reg").empty());
        EXPECT_TRUE(Exists(In("vl-install.json")));
        EXPECT_TRUE(Exists(In("Uninstall.exe")));
        EXPECT_EQ(ui.shown.size(), 1u);  // the question only
    };
    {
        SCOPED_TRACE("the delete fails");
        refused([](std::string_view name) -> core::Result<> {
            if (name == "VelantraClipwell.exe")
                return core::Fail(core::Error("in use", std::make_error_code(std::errc::permission_denied)));
            // An empty result lets the real delete go ahead, so only the one named file stays.
            return {};
        });
    }
#ifdef _WIN32
    {
        SCOPED_TRACE("held open by a running program");
        // Sharing read but not delete lets the uninstaller still read the file and match its
        // digest, while the delete itself is refused. Without read sharing the test would not
        // reach the delete.
        platform::win::Handle held(CreateFileW(platform::win::WidenLossy(In("VelantraClipwell.exe")).c_str(),
                                               GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(held.Get(), INVALID_HANDLE_VALUE);
        // No fault function here: the refusal comes from the system.
        refused({});
    }
#endif

    // Closed again, a second run finishes the removal.
    ScriptedDialogs again(kYes);
    // Works from the record the failed run left behind; files already removed are passed over and
    // the edited one is still kept.
    auto second = uninstall::run(again, Uninstaller());
    ASSERT_TRUE(second) << second.error().Text();
    EXPECT_FALSE(Exists(In("VelantraClipwell.exe")));
    EXPECT_EQ(ToolRuns("reg").size(), 1u);
    EXPECT_FALSE(Exists(In("vl-install.json")));
    EXPECT_EQ(Read(In("resources/lang/tr.json")), "edited");
}

// An installation that needed administrator rights is removed by an elevated
// copy; a declined prompt changes nothing and says so.
TEST_F(UninstallTest, AProtectedInstallationIsRemovedByAnElevatedCopy) {
    auto m = SampleManifest();
    // Goes into the installed record, and is what makes a run without administrator rights
    // relaunch instead of asking.
    m.Install.RequireAdmin = true;
    InstallSample(m);
    std::vector<std::string> relaunched;
    // Builds an Elevation from three switches. The relaunch lambda only notes the path it was
    // given, and as the list is captured by reference it collects calls from several runs.
    auto elevation = [&](bool elevated, bool declined, bool isCopy) {
        return uninstall::Elevation{
            [elevated] { return core::Result<bool>(elevated); },
            [&relaunched, declined](std::string_view exe) -> core::Result<int> {
                relaunched.emplace_back(exe);
                if (declined)
                    return core::Fail(core::Error("cancelled", std::make_error_code(std::errc::operation_canceled)));
                // Reports success although nothing was removed. That is why untouched() still
                // holds afterwards: a zero exit code alone must not make the caller delete the
                // shortcuts and the entry.
                return 0;
            },
            isCopy};
    };
    // Compares every payload file's content, then the desktop shortcut and the reg log, so a
    // partial removal would show.
    auto untouched = [&] {
        for (const auto& [path, data] : SamplePayload()) EXPECT_EQ(Read(In(path)), data) << path;
        EXPECT_TRUE(Exists(setup::desktopShortcutPath(m)));
        EXPECT_TRUE(ToolRuns("reg").empty());
    };

    ScriptedDialogs first(kYes);
    // Not elevated and not a copy: relaunches once with its own path and succeeds without a box of
    // its own.
    ASSERT_TRUE(uninstall::run(first, Uninstaller(), elevation(false, false, false)));
    EXPECT_EQ(relaunched, std::vector<std::string>{Uninstaller()});
    EXPECT_TRUE(first.shown.empty());  // the elevated copy asks
    untouched();

    ScriptedDialogs declined(kYes);
    auto r = uninstall::run(declined, Uninstaller(), elevation(false, true, false));
    ASSERT_FALSE(r);
    // The operation_canceled code from the relaunch is what selects this wording.
    EXPECT_EQ(r.error().Text(), productName + " kaldırılmadı: yönetici izni verilmedi. Hiçbir şey değiştirilmedi.");
    EXPECT_TRUE(declined.shown.empty());
    untouched();

    // The copy itself never starts another, elevated or not.
    relaunched.clear();
    // A copy without administrator rights must ask and go on by itself, or relaunching could
    // repeat without end. Answering No keeps the installation for the next run.
    ScriptedDialogs copy(kNo);
    ASSERT_TRUE(uninstall::run(copy, Uninstaller(), elevation(false, false, true)));
    EXPECT_EQ(copy.shown.size(), 1u);
    EXPECT_TRUE(relaunched.empty());
    ScriptedDialogs elevated(kYes);
    // Already elevated from the start: no relaunch, and the removal runs to its end here.
    ASSERT_TRUE(uninstall::run(elevated, Uninstaller(), elevation(true, false, false)));
    EXPECT_TRUE(relaunched.empty());
    EXPECT_EQ(elevated.shown.back().text, "Kaldırma tamamlandı.");
    EXPECT_FALSE(Exists(installDir));
}

// The elevated copy may run as another account (an administrator's): it
// removes the files only. The copy that started it removes this user's
// shortcuts and uninstall entry, and only once the removal has succeeded.
TEST_F(UninstallTest, PerUserItemsAreRemovedByTheCopyThatAskedForElevation) {
    // Each case plays both copies: the outer run asks for elevation, and its relaunch lambda runs
    // the elevated copy under another profile.
    struct Case {
        const char* name;
        int answer;         // the elevated copy's question
        bool fileInUse;     // a file the elevated copy cannot delete
        bool userItemsGo;
    } cases[] = {
        // In this order, on one installation: the first two change nothing.
        {"answered no", kNo, false, false},
        {"a file stayed", kYes, true, false},
        {"removed", kYes, false, true},
    };
    auto m = SampleManifest();
    m.Install.RequireAdmin = true;
    InstallSample(m);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the relaunch switches the profile variables, because the same calls give
        // the administrator's paths afterwards.
        const std::string userDesktop = setup::desktopShortcutPath(m);
        const std::string userStartMenu = setup::startMenuFolder(m);
        const std::string userProfile = platform::Getenv("USERPROFILE"), userAppData = platform::Getenv("APPDATA");

        ScriptedDialogs elevatedUi(c.answer);
        std::vector<std::vector<std::string>> regByElevatedCopy;
        std::string adminDesktop;
        uninstall::Elevation asked{
            [] { return core::Result<bool>(false); },
            [&](std::string_view exe) -> core::Result<int> {
                // The copy runs with the administrator's profile.
                const std::string admin = tmp / "admin";
                EXPECT_TRUE(platform::Setenv("USERPROFILE", admin));
                EXPECT_TRUE(platform::Setenv("APPDATA", platform::JoinPath({admin, "AppData", "Roaming"})));
                // USERPROFILE now points at the administrator's folder, so this is a different
                // path from userDesktop. The file put there shows whether the elevated copy
                // touches shortcuts it finds in its own profile.
                adminDesktop = setup::desktopShortcutPath(m);
                EXPECT_TRUE(platform::MkdirAll(platform::DirName(adminDesktop)));
                EXPECT_TRUE(platform::WriteFile(adminDesktop, "the administrator's"));
                uninstall::RemoveFault fault;
                // Refuses every file and not just one, so the installation is still complete for
                // the last case.
                if (c.fileInUse) fault = [](std::string_view) { return core::Fail("in use"); };
                auto r = uninstall::run(elevatedUi, exe,
                                        uninstall::Elevation{[] { return core::Result<bool>(true); },
                                                             [](std::string_view) -> core::Result<int> {
                                                                 // The copy is marked as relaunched, so reaching this
                                                                 // is a failure in itself.
                                                                 ADD_FAILURE() << "the copy started another";
                                                                 return 1;
                                                             },
                                                             true, 4242},
                                        fault);
                // Read before the outer run continues, so that a call made by the elevated copy
                // cannot be mistaken for one by the copy that started it.
                regByElevatedCopy = ToolRuns("reg");
                EXPECT_TRUE(platform::Setenv("USERPROFILE", userProfile));
                EXPECT_TRUE(platform::Setenv("APPDATA", userAppData));
                // Turns the result into an exit code as the program does: 1 on error, 0 otherwise.
                // Answering No is no error, so the first case gives 0 with everything still
                // installed.
                return r ? 0 : 1;
            },
            false};
        ScriptedDialogs ui(kYes);
        auto r = uninstall::run(ui, Uninstaller(), asked);
        // Holds in the second case too, where the relaunch gives 1: the failure was the elevated
        // copy's to report.
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_TRUE(ui.shown.empty());  // the elevated copy asked and told
        EXPECT_TRUE(regByElevatedCopy.empty());
        EXPECT_EQ(Read(adminDesktop), "the administrator's");
        EXPECT_EQ(Exists(userDesktop), !c.userItemsGo);
        EXPECT_EQ(Exists(userStartMenu), !c.userItemsGo);
        // The log is not cleared between cases, so the single run in the last one also confirms
        // that the first two added none.
        EXPECT_EQ(ToolRuns("reg").size(), c.userItemsGo ? 1u : 0u);
        EXPECT_EQ(Exists(In("vl-install.json")), !c.userItemsGo);
        // Clears the administrator's profile so that the next case starts without its shortcut.
        ASSERT_TRUE(platform::RemoveAll(tmp / "admin"));
    }
}

// Started from Explorer the working folder is the install folder: it is left
// before the folder is removed, and the clean-up script starts elsewhere.
TEST_F(UninstallTest, StartedInsideTheInstallFolder) {
    InstallSample(SampleManifest());
    // Put back before the first fatal check; otherwise a failure would leave later tests in a
    // folder that may be gone.
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::u8path(installDir));
    ScriptedDialogs ui(kYes);
    auto r = uninstall::run(ui, Uninstaller());
    std::error_code ec;
    // The error_code form reports a vanished folder instead of throwing, which would skip the
    // restore below.
    const auto after = std::filesystem::current_path(ec);  // fails where the folder went from under it
    std::filesystem::current_path(saved);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(ui.shown.back().text, "Kaldırma tamamlandı.");
    EXPECT_FALSE(Exists(installDir));
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_FALSE(installguard::sameOrInside(reinterpret_cast<const char*>(after.u8string().c_str()), installDir));
    std::string cwd;
    for (int i = 0; i < 100 && cwd.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A file that is missing or still empty reads as "", which keeps the loop polling.
        cwd = platform::ReadFile(tmp / "powershell.cwd").value_or("");
    }
    ASSERT_FALSE(cwd.empty());
    EXPECT_NE(cwd, "?");  // the script's working folder was gone
    EXPECT_FALSE(installguard::sameOrInside(cwd, installDir)) << cwd;
}

// Without USERPROFILE and APPDATA no shortcut is looked for below the working
// folder, and the final message says so.
TEST_F(UninstallTest, UnsetProfileFoldersSkipTheShortcuts) {
    auto m = SampleManifest();
    InstallSample(m);
    const std::string cwd = tmp / "cwd";
    // Where the desktop shortcut's path would lead if an unset USERPROFILE were taken as empty:
    // "Desktop/<name>.lnk" relative to the working folder.
    const std::string decoy = platform::JoinPath({cwd, "Desktop", productName + ".lnk"});
    ASSERT_TRUE(platform::MkdirAll(platform::DirName(decoy)));
    ASSERT_TRUE(platform::WriteFile(decoy, "somebody else's"));
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::u8path(cwd));
    ASSERT_TRUE(platform::Unsetenv("USERPROFILE"));
    ASSERT_TRUE(platform::Unsetenv("APPDATA"));
    ScriptedDialogs ui(kYes);
    auto r = uninstall::run(ui, Uninstaller());
    std::filesystem::current_path(saved);
    ASSERT_TRUE(r) << r.error().Text();
    // One note for each folder variable, after the normal closing text: skipped shortcuts do not
    // make the removal fail.
    EXPECT_EQ(ui.shown.back().text,
              "Kaldırma tamamlandı.\n\nMasaüstü kısayolu aranmadı: USERPROFILE tanımlı değil"
              "\n\nBaşlat menüsü kısayolu aranmadı: APPDATA tanımlı değil");
    EXPECT_EQ(Read(decoy), "somebody else's");
    EXPECT_FALSE(Exists(installDir));
}

// Declining is a normal outcome: run succeeds after the question alone, with no closing message.
TEST_F(UninstallTest, AnsweringNoChangesNothing) {
    auto m = SampleManifest();
    InstallSample(m);
    ScriptedDialogs ui(kNo);
    ASSERT_TRUE(uninstall::run(ui, Uninstaller()));
    EXPECT_EQ(ui.shown.size(), 1u);
    for (const auto& [path, data] : SamplePayload()) EXPECT_EQ(Read(In(path)), data);
    EXPECT_TRUE(Exists(In("vl-install.json")));
    EXPECT_TRUE(Exists(setup::desktopShortcutPath(m)));
    EXPECT_TRUE(ToolRuns("reg").empty());
}

TEST_F(UninstallTest, StartUpFailures) {
    ASSERT_TRUE(platform::MkdirAll(installDir));
    ASSERT_TRUE(platform::WriteFile(In("keep.txt"), "x"));
    // The first three cases fail on the record itself. The last has a valid record and fails on
    // its folder, as a product must not sit directly in the Desktop.
    struct Case {
        const char* name;
        std::string folder;
        std::string record;  // "" = none
        std::string wantPrefix;
    } cases[] = {
        {"no record", installDir, "", "kurulum kaydı okunamadı: "},
        {"not JSON", installDir, "{\"product\": ", "kurulum kaydı geçersiz: json: "},
        {"blank name", installDir, "{\"product\":{\"name\":\"  \"}}", "kurulum kaydı geçersiz: ürün adı boş"},
        {"Desktop", platform::JoinPath({root, "profile", "Desktop"}), "{\"product\":{\"name\":\"Clipwell\"}}",
         "bu klasöre doğrudan kurulum güvenli değil: " + platform::JoinPath({root, "profile", "Desktop"})},
    };
    // The first three cases share a folder, so each removes the record left by the one before.
    for (const auto& c : cases) {
        const std::string record = platform::JoinPath({c.folder, "vl-install.json"});
        (void)platform::RemoveFile(record);
        if (!c.record.empty()) {
            ASSERT_TRUE(platform::WriteFile(record, c.record));
        }
        ScriptedDialogs ui(kYes);
        auto r = uninstall::run(ui, platform::JoinPath({c.folder, "Uninstall.exe"}));
        ASSERT_FALSE(r) << c.name;
        // Only the beginning is compared, as the rest can carry the system's or the parser's own
        // wording.
        EXPECT_TRUE(r.error().Text().starts_with(c.wantPrefix)) << c.name << ": " << r.error().Text();
        EXPECT_TRUE(ui.shown.empty()) << c.name;
        if (!c.record.empty()) {
            EXPECT_TRUE(Exists(record)) << c.name;
        }
    }
    EXPECT_TRUE(Exists(In("keep.txt")));

    // The program shows the error in the uninstaller's box and exits with 1.
    ScriptedDialogs ui(kYes);
    // No path is passed in, so main looks beside the running test program, where there is no
    // install record.
    EXPECT_EQ(uninstall::main(ui), 1);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "Velantra Uninstaller");
    EXPECT_EQ(ui.shown[0].flags, 16u);
    EXPECT_TRUE(ui.shown[0].text.starts_with("kurulum kaydı okunamadı: ")) << ui.shown[0].text;
}

TEST_F(UninstallTest, EmptyParentsStopAtTheInstallFolder) {
    const std::string deep = platform::JoinPath({installDir, "a", "b", "c"});
    ASSERT_TRUE(platform::MkdirAll(deep));
    ASSERT_TRUE(platform::WriteFile(platform::JoinPath({installDir, "a", "keep"}), "x"));
    // Removes c and then b, and stops at a because it still holds a file.
    uninstall::removeEmptyParents(deep, installDir);
    EXPECT_FALSE(Exists(platform::JoinPath({installDir, "a", "b"})));
    EXPECT_TRUE(Exists(platform::JoinPath({installDir, "a"})));
    ASSERT_TRUE(platform::RemoveFile(platform::JoinPath({installDir, "a", "keep"})));
    uninstall::removeEmptyParents(platform::JoinPath({installDir, "a"}), installDir);
    EXPECT_FALSE(Exists(platform::JoinPath({installDir, "a"})));
    EXPECT_TRUE(Exists(installDir));
    // Starting at the install folder itself removes nothing, even though it is empty by now.
    uninstall::removeEmptyParents(installDir, installDir);
    EXPECT_TRUE(Exists(installDir));

    // An apostrophe is doubled inside a single-quoted PowerShell string, so O'Clip becomes
    // O''Clip. The folder is removed without -Recurse, so the script does not take kept files with
    // it.
    EXPECT_EQ(uninstall::selfCleanupScript(42, "C:\\O'Clip\\Uninstall.exe", "C:\\O'Clip"),
              "Wait-Process -Id 42 -ErrorAction SilentlyContinue; Remove-Item -LiteralPath "
              "'C:\\O''Clip\\Uninstall.exe' -Force -ErrorAction SilentlyContinue; Remove-Item -LiteralPath "
              "'C:\\O''Clip' -Force -ErrorAction SilentlyContinue");
    // The copy started by elevation also waits for the copy that started it,
    // which runs the same file.
    EXPECT_TRUE(uninstall::selfCleanupScript(42, "C:\\Clip\\Uninstall.exe", "C:\\Clip", 7)
                    .starts_with("Wait-Process -Id 7 -ErrorAction SilentlyContinue; Wait-Process -Id 42 "));
    // A file that cannot be read does not match even the digest of empty content, so absent is not
    // mistaken for empty.
    EXPECT_FALSE(uninstall::fileMatchesHash(tmp / "absent", crypto::HexSum256("")));
}

// Uninstall words a failed relaunch as it always has, whatever the system says.
TEST(RelaunchElevated, KeepsUninstallsText) {
    testsupport::TempDir dir;
    // Never created, so the launch fails without an elevation prompt.
    const std::string missing = dir / "Uninstall.exe";
    auto r = uninstall::relaunchElevated(missing);
    ASSERT_FALSE(r);
#ifdef _WIN32
    EXPECT_EQ(r.error().Text(), "runas " + missing + ": " + platform::win::SystemMessage(ERROR_FILE_NOT_FOUND));
    // The code has to survive the rewording, because run tells a declined prompt from other
    // failures by it.
    EXPECT_TRUE(r.error().Is(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(r.error().Is(std::errc::operation_canceled));
#else
    EXPECT_EQ(r.error().Text(), missing + ": bu sistemde yönetici olarak yeniden başlatma yok");
#endif
}

}  // namespace
