#include "config/relocate.h"

#include <filesystem>
#include <system_error>

#include "config/paths_internal.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace platform {

namespace {

// Moves one file, or a folder's files one by one (merging into a folder of the
// same name), each to a name nothing has yet. A folder goes once it is empty.
void moveEntry(const std::string& from, const std::string& to, MoveReport& report) {
    std::error_code ec;
    // The entry itself, not what a link in it names.
    const auto status = std::filesystem::symlink_status(from, ec);
    if (ec) {
        report.failed.emplace_back("move " + from + ": " + ec.message(), ec);
        return;
    }
    if (status.type() != std::filesystem::file_type::directory) {
        auto r = MoveToNewName(from, to);
        if (r) ++report.moved;
        else if (r.error().Is(std::errc::file_exists)) report.kept.push_back(from);
        else report.failed.push_back(r.error());
        return;
    }
    if (auto r = MkdirAll(to); !r) {
        report.failed.push_back(r.error());
        return;
    }
    auto names = ListDir(from);
    if (!names) {
        report.failed.push_back(names.error());
        return;
    }
    for (const std::string& name : *names) moveEntry(JoinPath({from, name}), JoinPath({to, name}), report);
    (void)RemoveDir(from);  // stays while anything in it stayed
}

}  // namespace

MoveReport moveFrom(const std::string& oldDir, const Paths& paths) {
    MoveReport report;
    if (oldDir.empty() || CleanPath(oldDir) == CleanPath(paths.DataDir)) return report;
    auto st = Stat(oldDir);
    if (!st || !st->isDir) return report;  // nothing old: a new user, or moved long ago
    auto names = ListDir(oldDir);
    if (!names) {
        report.failed.push_back(names.error());
        return report;
    }
    if (auto r = MkdirAll(paths.DataDir); !r) {
        report.failed.push_back(r.error());
        return report;
    }
    for (const std::string& name : *names) {
        if (name == "logs" || name == "updates") continue;
        if (name == "config") moveEntry(JoinPath({oldDir, name}), paths.ConfigDir, report);
        else moveEntry(JoinPath({oldDir, name}), JoinPath({paths.DataDir, name}), report);
    }
    return report;
}

MoveReport MoveFromOldPlace(const Paths& paths) {
    if (!Getenv("LOCALAPPDATA").empty()) return {};
    auto base = detail::oldDataBase();
    if (!base) return {};
    return moveFrom(JoinPath({*base, paths.Company, paths.Product}), paths);
}

}  // namespace platform
