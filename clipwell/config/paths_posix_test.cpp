// Linux's folders by the desktop's rules, and the one-time move from the one
// folder under ~/.cache that held everything before.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "config/paths.h"
#include "config/relocate.h"
#include "platform/fs.h"
#include "support/envguard.h"
#include "support/testsupport.h"

namespace {

using testsupport::EnvGuard;
using testsupport::TempDir;

// Which variables a case sets: "" unsets one.
struct FolderCase {
    const char* name;
    std::string config, data, cache;                        // XDG_*_HOME, "@" standing for the temp root
    std::string wantConfig, wantData, wantLogs, wantBin;  // under the temp root
};

TEST(LinuxPaths, FollowTheDesktopsRulesWhenLocalAppDataIsNotSet) {
    const FolderCase cases[] = {
        {"defaults under home", "", "", "", "home/.config/Velantra/Clipwell", "home/.local/share/Velantra/Clipwell",
         "home/.cache/Velantra/Clipwell/logs", "home/.local/share/Velantra/Clipwell/bin"},
        {"absolute variables", "@/c", "@/d", "@/k", "c/Velantra/Clipwell", "d/Velantra/Clipwell",
         "k/Velantra/Clipwell/logs", "d/Velantra/Clipwell/bin"},
        {"relative variables are ignored", "c", "./d", "k/", "home/.config/Velantra/Clipwell",
         "home/.local/share/Velantra/Clipwell", "home/.cache/Velantra/Clipwell/logs",
         "home/.local/share/Velantra/Clipwell/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        EnvGuard env;
        // LOCALAPPDATA would win over the XDG variables, and every case would then end in one
        // folder.
        env.Unset("LOCALAPPDATA");
        env.Set("HOME", root / "home");
        // With the root /tmp/x, "@/c" becomes /tmp/x/c, while "./d" and "k/" are passed on as they
        // are and so stay relative.
        auto set = [&](const char* name, const std::string& value) {
            if (value.empty()) env.Unset(name);
            else env.Set(name, value.starts_with('@') ? root.Path() + value.substr(1) : value);
        };
        set("XDG_CONFIG_HOME", c.config);
        set("XDG_DATA_HOME", c.data);
        set("XDG_CACHE_HOME", c.cache);
        // The package's program: tools never beside it.
        auto p = platform::newPathsFor("Velantra", "Clipwell", root / "usr-bin/velantra-clipwell", true);
        EXPECT_EQ(p.ConfigDir, root / c.wantConfig);
        EXPECT_EQ(p.ConfigFile, root / (c.wantConfig + "/settings.json"));
        EXPECT_EQ(p.DataDir, root / c.wantData);
        EXPECT_EQ(p.LogDir, root / c.wantLogs);
        EXPECT_EQ(p.BinDir, root / c.wantBin);
    }
}

// Every file under the old folder ("old/"), the config folder ("config/") and
// the data folder ("data/"), with its contents.
using Files = std::map<std::string, std::string>;

// One starting tree and the tree expected after the move. Both list the files of all three roots,
// so a lost file, an extra one or one with changed contents breaks the comparison.
struct MoveCase {
    const char* name;
    Files before, after;
    // Counts files, not folders: moving jobs/7/v.part adds one.
    int moved;
    // Lengths of the report's two lists. A folder that cannot be created is one failure, however
    // many files it holds.
    std::size_t kept, failed;
};

// A temporary home with the old folder and the two new ones inside. Tests name files by keys such
// as "old/jobs/7/v.part", which Write turns into real files and Read turns back into keys, so
// trees can be compared as maps.
class OldPlace {
public:
    // The variables are settled before newPathsFor runs, because it reads them at once and keeps
    // only the resulting strings.
    OldPlace() {
        env_.Unset("LOCALAPPDATA");
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) env_.Unset(name);
        env_.Set("HOME", home_.Path());
        paths = platform::newPathsFor("Velantra", "Clipwell", "");
        // With XDG_CACHE_HOME unset, the old base is .cache under this home. The three roots lie
        // side by side, none inside another, so Read lists no file twice.
        roots_ = {{"old/", home_ / ".cache/Velantra/Clipwell"}, {"config/", paths.ConfigDir}, {"data/", paths.DataDir}};
    }
    // Swaps the prefix for its root: "data/jobs/7/v.part" becomes jobs/7/v.part under DataDir. The
    // prefixes end in a slash, so the rest is a relative path.
    std::string Path(const std::string& key) const {
        for (const auto& [prefix, dir] : roots_) {
            if (key.starts_with(prefix)) return platform::JoinPath({dir, key.substr(prefix.size())});
        }
        // An ASSERT would not compile here, as it returns without a value. This records the
        // failure and lets the function return an empty path.
        ADD_FAILURE() << key;
        return {};
    }
    // A failed ASSERT leaves only this function; the calling test goes on and is still marked as
    // failed.
    void Write(const Files& files) const {
        for (const auto& [key, contents] : files) {
            ASSERT_TRUE(platform::MkdirAll(platform::DirName(Path(key))));
            ASSERT_TRUE(platform::WriteFile(Path(key), contents));
        }
    }
    // Lists regular files only, so an empty folder left behind does not show in the result.
    Files Read() const {
        Files out;
        for (const auto& [prefix, dir] : roots_) {
            std::error_code ec;
            // A root that does not exist sets ec and gives the end iterator, so it simply adds no
            // files. That is normal here, for instance when nothing old was written.
            for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
                 it != std::filesystem::recursive_directory_iterator(); ++it) {
                if (!it->is_regular_file()) continue;
                const std::string rel = std::filesystem::relative(it->path(), dir).generic_string();
                // An unreadable file keeps its key with a marker as contents, so it shows up as a
                // difference and not as a missing file.
                out[prefix + rel] = platform::ReadFile(it->path().string()).value_or("<unreadable>");
            }
        }
        return out;
    }

    platform::Paths paths;

private:
    TempDir home_;
    EnvGuard env_;
    std::vector<std::pair<std::string, std::string>> roots_;
};

// Each case starts in a fresh home, moves once, compares tree and report, then moves again. In
// "old only", nine files start in the old folder; the ones under logs and updates are passed over,
// which leaves seven moved.
TEST(MoveFromOldPlace, MovesEachFileOnceAndNeverLosesOrOverwritesOne) {
    const MoveCase cases[] = {
        {"nothing old", {{"config/settings.json", "S"}}, {{"config/settings.json", "S"}}, 0, 0, 0},
        {"old only",
         {{"old/config/settings.json", "S"},
          {"old/config/update-state.json", "U"},
          {"old/config/tool-versions.json", "T"},
          {"old/downloads.json", "L"},
          {"old/downloads.json.damaged-20261201-101010", "D"},
          {"old/jobs/7/v.part", "P"},
          {"old/bin/deno.installed.json", "R"},
          {"old/logs/x.log", "G"},
          {"old/updates/staging/1.2.0/app", "A"}},
         {{"config/settings.json", "S"},
          {"config/update-state.json", "U"},
          {"config/tool-versions.json", "T"},
          {"data/downloads.json", "L"},
          {"data/downloads.json.damaged-20261201-101010", "D"},
          {"data/jobs/7/v.part", "P"},
          {"data/bin/deno.installed.json", "R"},
          // What may be lost stays in the cache.
          {"old/logs/x.log", "G"},
          {"old/updates/staging/1.2.0/app", "A"}},
         7,
         0,
         0},
        {"both: the new place wins, the old file stays",
         {{"old/config/settings.json", "old S"}, {"config/settings.json", "new S"}, {"old/downloads.json", "L"}},
         {{"old/config/settings.json", "old S"}, {"config/settings.json", "new S"}, {"data/downloads.json", "L"}},
         1,
         1,
         0},
        {"partly moved: the rest follows into the same folders",
         {{"data/jobs/1/a.part", "A"},
          {"old/jobs/2/b.part", "B"},
          {"config/settings.json", "S"},
          {"old/config/update-state.json", "U"}},
         {{"data/jobs/1/a.part", "A"},
          {"data/jobs/2/b.part", "B"},
          {"config/settings.json", "S"},
          {"config/update-state.json", "U"}},
         2,
         0,
         0},
        {"a failure midway leaves that file and moves the rest",
         // A file where the jobs folder belongs: even root cannot put a folder there.
         {{"data/jobs", "not a folder"},
          {"old/jobs/3/c.part", "C"},
          {"old/config/settings.json", "S"},
          {"old/downloads.json", "L"}},
         {{"data/jobs", "not a folder"},
          {"old/jobs/3/c.part", "C"},
          {"config/settings.json", "S"},
          {"data/downloads.json", "L"}},
         2,
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OldPlace place;
        place.Write(c.before);
        auto report = platform::MoveFromOldPlace(place.paths);
        EXPECT_EQ(place.Read(), c.after);
        EXPECT_EQ(report.moved, c.moved);
        EXPECT_EQ(report.kept.size(), c.kept);
        ASSERT_EQ(report.failed.size(), c.failed);
        // The failed entry comes from creating data/jobs, where a file is in the way. The error
        // has to name that path, since the text is all the user gets to see.
        if (c.failed > 0) {
            EXPECT_NE(report.failed[0].Text().find("jobs"), std::string::npos) << report.failed[0].Text();
        }
        // A second start finds nothing more to do and changes nothing.
        auto again = platform::MoveFromOldPlace(place.paths);
        // Only the count of moved files is checked. A file that was kept or failed is still in the
        // old folder, so the second run reports it again.
        EXPECT_EQ(again.moved, 0);
        EXPECT_EQ(place.Read(), c.after);
    }
}

// Checks what Read cannot show: permission bits and leftover folders.
TEST(MoveFromOldPlace, ToolsStayRunnableAndEmptiedFoldersGo) {
    OldPlace place;
    place.Write({{"old/bin/yt-dlp", "#!/bin/sh\n"}, {"old/config/settings.json", "S"}});
    ASSERT_EQ(::chmod(place.Path("old/bin/yt-dlp").c_str(), 0755), 0);
    auto report = platform::MoveFromOldPlace(place.paths);
    // Two files; the bin and config folders around them do not count.
    EXPECT_EQ(report.moved, 2);
    struct stat st{};
    ASSERT_EQ(::stat(place.Path("data/bin/yt-dlp").c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100755 becomes 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // A folder is removed only after its entries were moved, and only if none stayed, so its
    // absence shows that it was emptied.
    EXPECT_FALSE(platform::Stat(place.Path("old/bin")));
    EXPECT_FALSE(platform::Stat(place.Path("old/config")));
}

TEST(MoveFromOldPlace, NothingMovesWhenLocalAppDataIsSet) {
    OldPlace place;
    place.Write({{"old/config/settings.json", "S"}});
    EnvGuard env;
    TempDir local;
    // Set after OldPlace is built, because its constructor unsets the variable. The move checks it
    // before anything else and returns an empty report without looking at the old folder.
    env.Set("LOCALAPPDATA", local.Path());
    auto report = platform::MoveFromOldPlace(platform::newPathsFor("Velantra", "Clipwell", ""));
    EXPECT_EQ(report.moved, 0);
    // Read still uses the roots worked out before the variable was set, so this also shows that
    // nothing arrived in the XDG folders.
    EXPECT_EQ(place.Read(), (Files{{"old/config/settings.json", "S"}}));
}

}  // namespace
