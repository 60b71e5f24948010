/*
 * Tests the settings file through the public functions and a Service working on a real file in a
 * temporary folder. They pin the exact bytes written, what Load puts in place of absent or
 * unusable values, and which files it refuses. Several tests compare the file's bytes after a
 * Load, since reading may create a missing file but must not rewrite an existing one. The last
 * test runs saves and loads from several threads on one Service, whose mutex is what keeps them
 * apart.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "config/paths.h"
#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

using testsupport::TempDir;

// The "config" folder does not exist in a fresh TempDir. Tests that start with Save or a missing
// file leave its creation to saveLocked; those that plant a file must make the folder first.
std::string SettingsFile(const TempDir& dir) { return platform::JoinPath({dir.Path(), "config", "settings.json"}); }

TEST(Settings, FileFormatByteForByte) {
    config::Settings s;
    s.DownloadDirectory = "C:\\Users\\Ayşe\\Documents\\<Video> & Müzik";
    s.DownloadMode = "audio";
    s.Quality = "best";
    s.EngineChannel = "stable";
    s.Theme = "ember";
    s.AutoPasteClipboard = false;
    s.PreferCompatible = true;
    s.AudioFormat = "opus";
    s.Subtitles = true;
    s.SubtitleLanguages = "de";
    s.AutoSubtitles = true;
    s.EmbedMetadata = true;
    s.ParallelDownloads = 3;
    // The same bytes on every platform.
    EXPECT_EQ(config::EncodeSettings(s),
              "{\n"
              "  \"downloadDirectory\": \"C:\\\\Users\\\\Ayşe\\\\Documents\\\\\\u003cVideo\\u003e \\u0026 Müzik\",\n"
              "  \"downloadMode\": \"audio\",\n"
              "  \"quality\": \"best\",\n"
              "  \"engineChannel\": \"stable\",\n"
              "  \"theme\": \"ember\",\n"
              "  \"autoPasteClipboard\": false,\n"
              "  \"preferCompatible\": true,\n"
              "  \"audioFormat\": \"opus\",\n"
              "  \"subtitles\": true,\n"
              "  \"subtitleLanguages\": \"de\",\n"
              "  \"autoSubtitles\": true,\n"
              "  \"embedMetadata\": true,\n"
              "  \"parallelDownloads\": 3\n"
              "}");
    // The same record now goes through the disk: the file must hold exactly the encoded text, and
    // Load must return an equal record. That works because every choice above is within its list;
    // Load would replace an invalid one.
    TempDir dir;
    config::Service svc(SettingsFile(dir));
    ASSERT_TRUE(svc.Save(s));
    auto bytes = platform::ReadFile(SettingsFile(dir));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, config::EncodeSettings(s));
    auto back = svc.Load();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

// Load both returns the defaults and writes them, so the file's bytes are checked as well as the
// record.
TEST(Settings, MissingFileIsCreatedWithTheDefaults) {
    TempDir dir;
    config::Service svc(SettingsFile(dir));
    auto s = svc.Load();
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(*s, config::DefaultSettings());
    EXPECT_TRUE(s->AutoPasteClipboard);
    EXPECT_EQ(s->DownloadMode, "video");
    EXPECT_EQ(s->Theme, "dark");
    EXPECT_EQ(s->DownloadDirectory, platform::defaultDownloadsDir());
    auto bytes = platform::ReadFile(SettingsFile(dir));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, config::EncodeSettings(config::DefaultSettings()));
}

// Each case is a file text and a check on what Load makes of it. The check is a plain function
// pointer, so the lambdas must not capture anything.
TEST(Settings, LoadingIsTolerant) {
    struct Case {
        const char* name;
        const char* file;
        void (*expect)(const config::Settings&);
    } cases[] = {
        {"only theme", R"({"theme":"ember"})",
         [](const config::Settings& s) {
             // Load fills a record that already holds the defaults, so every key the file leaves
             // out keeps its default.
             auto d = config::DefaultSettings();
             d.Theme = "ember";
             EXPECT_EQ(s, d);
         }},
        {"empty texts get defaults",
         R"({"downloadDirectory":"","downloadMode":"","quality":"","engineChannel":"","theme":""})",
         [](const config::Settings& s) { EXPECT_EQ(s, config::DefaultSettings()); }},
        {"unknown values stay", R"({"theme":"blue","downloadMode":"gif","downloadDirectory":"/nowhere"})",
         [](const config::Settings& s) {
             // Theme, mode and folder are replaced only when empty. Load does not compare them
             // with a list or look for the folder on disk.
             EXPECT_EQ(s.Theme, "blue");
             EXPECT_EQ(s.DownloadMode, "gif");
             EXPECT_EQ(s.DownloadDirectory, "/nowhere");
         }},
        {"choices outside their lists read as their defaults, the rest stays",
         R"({"quality":"999","audioFormat":"flac","subtitleLanguages":"tr;calc","theme":"ember","subtitles":true})",
         [](const config::Settings& s) {
             // Three values fail their checks: "999" is no listed height, "flac" no listed format,
             // and ";" is not allowed in a language code. Each is replaced on its own, so the
             // theme and the subtitles switch survive.
             auto d = config::DefaultSettings();
             d.Theme = "ember";
             d.Subtitles = true;
             EXPECT_EQ(s, d);
         }},
        {"choices inside their lists stay", R"({"quality":"360","audioFormat":"m4a","subtitleLanguages":" de , all "})",
         [](const config::Settings& s) {
             EXPECT_EQ(s.Quality, "360");
             EXPECT_EQ(s.AudioFormat, "m4a");
             // The white space stays because validation trims only the view it looks at.
             // compactSubtitleLanguages is what removes it.
             EXPECT_EQ(s.SubtitleLanguages, " de , all ");
         }},
        {"downloads at once: 1 to 3 stay", R"({"parallelDownloads":2})",
         [](const config::Settings& s) { EXPECT_EQ(s.ParallelDownloads, 2); }},
        {"downloads at once: any other number reads as 1", R"({"parallelDownloads":4,"theme":"ember"})",
         [](const config::Settings& s) {
             // 4 is a valid number, so the first read succeeds and the range check (1 to 3) resets
             // it alone.
             EXPECT_EQ(s.ParallelDownloads, 1);
             EXPECT_EQ(s.Theme, "ember");
         }},
        {"downloads at once: zero reads as 1", R"({"parallelDownloads":0})",
         [](const config::Settings& s) { EXPECT_EQ(s.ParallelDownloads, 1); }},
        {"downloads at once: not a whole number reads as 1, the rest stays",
         R"({"parallelDownloads":"3","theme":"ember","quality":"720"})",
         [](const config::Settings& s) {
             // Here the text "3" makes the first read fail. Load drops that key from the parsed
             // document and reads the rest again over fresh defaults, which is how theme and
             // quality are kept.
             EXPECT_EQ(s.ParallelDownloads, 1);
             EXPECT_EQ(s.Theme, "ember");
             EXPECT_EQ(s.Quality, "720");
         }},
        {"downloads at once: a fraction reads as 1", R"({"parallelDownloads":2.5})",
         [](const config::Settings& s) { EXPECT_EQ(s.ParallelDownloads, 1); }},
        {"false stays false", R"({"autoPasteClipboard":false})",
         [](const config::Settings& s) { EXPECT_FALSE(s.AutoPasteClipboard); }},
        {"null keeps the default", R"({"autoPasteClipboard":null,"theme":null})",
         [](const config::Settings& s) {
             // A null does not count as a wrong type: the member keeps the default it held before
             // the read.
             EXPECT_TRUE(s.AutoPasteClipboard);
             EXPECT_EQ(s.Theme, "dark");
         }},
        {"keys in any letter case, unknown keys ignored",
         R"({"THEME":"light","DownloadMode":"audio","extra":{"a":[1]}})",
         [](const config::Settings& s) {
             EXPECT_EQ(s.Theme, "light");
             EXPECT_EQ(s.DownloadMode, "audio");
         }},
    };
    // Every case gets its own folder and Service, so no file is carried over to the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(platform::MkdirAll(platform::DirName(SettingsFile(dir))));
        ASSERT_TRUE(platform::WriteFile(SettingsFile(dir), c.file));
        config::Service svc(SettingsFile(dir));
        auto s = svc.Load();
        ASSERT_TRUE(s) << s.error().Text();
        c.expect(*s);
        // Replacements are not written back.
        EXPECT_EQ(*platform::ReadFile(SettingsFile(dir)), c.file);
    }
}

// A file written before the download choices existed keeps every value it
// holds; the choices take their defaults and are written with the next save.
TEST(Settings, AnOlderFileReadsBackUnchangedWithTheChoicesAtTheirDefaults) {
    // The text has the writer's own layout, with two-space indentation and no final newline,
    // because the saved file is compared with it as a prefix further down.
    const std::string old =
        "{\n"
        "  \"downloadDirectory\": \"/home/ayşe/Videolar\",\n"
        "  \"downloadMode\": \"audio\",\n"
        "  \"quality\": \"720\",\n"
        "  \"engineChannel\": \"stable\",\n"
        "  \"theme\": \"light\",\n"
        "  \"autoPasteClipboard\": false\n"
        "}";
    TempDir dir;
    ASSERT_TRUE(platform::MkdirAll(platform::DirName(SettingsFile(dir))));
    ASSERT_TRUE(platform::WriteFile(SettingsFile(dir), old));
    config::Service svc(SettingsFile(dir));
    auto s = svc.Load();
    ASSERT_TRUE(s) << s.error().Text();
    config::Settings want = config::DefaultSettings();
    want.DownloadDirectory = "/home/ayşe/Videolar";
    want.DownloadMode = "audio";
    want.Quality = "720";
    want.Theme = "light";
    want.AutoPasteClipboard = false;
    EXPECT_EQ(*s, want);
    EXPECT_EQ(s->AudioFormat, "mp3");
    EXPECT_EQ(s->SubtitleLanguages, "tr,en");
    EXPECT_EQ(*platform::ReadFile(SettingsFile(dir)), old);  // reading writes nothing

    ASSERT_TRUE(svc.Save(*s));
    const std::string saved = *platform::ReadFile(SettingsFile(dir));
    // Dropping the last two characters removes the newline and closing brace. The saved file must
    // repeat everything before them byte for byte and go on with a comma and the first of the
    // newer keys, so the key order in Settings::Fields matters here.
    EXPECT_TRUE(saved.starts_with(old.substr(0, old.size() - 2) + ",\n  \"preferCompatible\": false,")) << saved;
    auto again = svc.Load();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, want);
}

TEST(Settings, SubtitleLanguageLists) {
    // White space around a code is trimmed before the check, so "  de  " passes.
    for (const char* good : {"tr,en", "tr", "all", "en-US, pt_BR ,zh-Hans", "  de  "}) {
        EXPECT_TRUE(config::subtitleLanguagesValid(good)) << good;
    }
    // The bad lists fail for different reasons: " " and "tr,,en" contain an empty code,
    // "-live_chat" starts with a dash, "tr en" has a space inside a code, and "türkçe" has bytes
    // outside the ASCII letters.
    for (const char* bad : {"", " ", "tr,,en", "tr,", ",en", "-live_chat", "en.*", "tr en", "tr;en", "tr,en\"",
                            "--exec=calc", "türkçe", "tr,$(id)"}) {
        EXPECT_FALSE(config::subtitleLanguagesValid(bad)) << bad;
    }
    // One character over the limit of 32 for a single code.
    EXPECT_FALSE(config::subtitleLanguagesValid(std::string(33, 'a')));
    EXPECT_EQ(config::compactSubtitleLanguages(" en-US, pt_BR ,zh "), "en-US,pt_BR,zh");
    EXPECT_EQ(config::compactSubtitleLanguages("tr,en"), "tr,en");
}

// Unlike a bad download count, these errors have no fallback. "{not json" does not parse, "[]" is
// not an object, and the other two have a wrong type in a document without parallelDownloads, so
// Load returns its first error.
TEST(Settings, BrokenFilesFailAndAreLeftAlone) {
    for (const char* file : {"{not json", R"({"theme":5})", R"({"autoPasteClipboard":"yes"})", "[]"}) {
        SCOPED_TRACE(file);
        TempDir dir;
        ASSERT_TRUE(platform::MkdirAll(platform::DirName(SettingsFile(dir))));
        ASSERT_TRUE(platform::WriteFile(SettingsFile(dir), file));
        config::Service svc(SettingsFile(dir));
        auto s = svc.Load();
        ASSERT_FALSE(s);
        EXPECT_FALSE(s.error().Text().empty());
        EXPECT_EQ(*platform::ReadFile(SettingsFile(dir)), file);
    }
}

TEST(Settings, UnreadableOrUnwritableLocationsFail) {
    TempDir dir;
    // A plain file takes the name of the settings folder, so no folder can be made there and no
    // settings file can exist below it.
    ASSERT_TRUE(platform::WriteFile(dir / "config", "a file where the folder belongs"));
    config::Service svc(SettingsFile(dir));
    EXPECT_FALSE(svc.Load());  // the missing file cannot be created
    EXPECT_FALSE(svc.Save(config::DefaultSettings()));
}

TEST(Settings, OverlappingSavesNeverMixTheirBytes) {
    TempDir dir;
    config::Service svc(SettingsFile(dir));
    config::Settings a = config::DefaultSettings(), b = config::DefaultSettings();
    // The two records differ greatly in length, so a short save mixed with a long one would leave
    // text that equals neither.
    a.DownloadDirectory = std::string(20000, 'a');
    a.Theme = "light";
    b.DownloadDirectory = "b";
    b.Theme = "ember";
    std::atomic<bool> torn{false};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            // Threads 0 and 2 save a, threads 1 and 3 save b. Each saves before it loads, so the
            // file exists by the first Load and the defaults are never a valid result.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    (void)svc.Save(t % 2 == 0 ? a : b);
                    auto s = svc.Load();
                    // Another thread may save between this thread's two calls, so either record is
                    // accepted, but nothing else.
                    if (!s || !(*s == a || *s == b)) torn = true;
                }
            });
        }
    }
    // The jthreads were joined when their vector went out of scope, so no save is still running
    // when the flag and the final bytes are read.
    EXPECT_FALSE(torn.load());
    auto bytes = platform::ReadFile(SettingsFile(dir));
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(*bytes == config::EncodeSettings(a) || *bytes == config::EncodeSettings(b));
}

}  // namespace
