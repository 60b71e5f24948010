/*
 * Answers version queries from a list in memory, mirrored to a JSON file when a path is given, and
 * runs the caller's query only when no kept answer fits. The list is read on first use and written
 * back whole after a change. mu_ guards list and file, but is released while a query runs.
 */
#include "engine/version_cache.h"

#include <algorithm>

#include "core/error.h"
#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace engine::detail {

namespace {

struct cacheFile {
    std::vector<CachedVersion> Tools;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("tools", s.Tools);
    }
};

}  // namespace

void VersionCache::loadLocked() {
    if (loaded_) return;
    // Set before reading, so a missing or damaged file is not tried again on every call.
    loaded_ = true;
    if (file_.empty()) return;
    auto text = platform::ReadFile(file_);
    if (!text) return;
    cacheFile f;
    if (!json::Read(*text, f)) return;  // damaged: start afresh
    for (auto& e : f.Tools)
        if (!e.Path.empty() && !e.Output.empty()) entries_.push_back(std::move(e));
}

void VersionCache::saveLocked() const {
    if (file_.empty()) return;
    // Best effort: without the file the next start only asks the tools again.
    if (!platform::MkdirAll(platform::DirName(file_))) return;
    // The process id keeps two running copies from writing the same temporary file.
    const std::string temp = core::Sprintf("%s.%d.tmp", file_, platform::CurrentProcessId());
    if (!platform::WriteFile(temp, json::Write(cacheFile{entries_}))) return;
    if (!platform::Rename(temp, file_)) (void)platform::RemoveFile(temp);
}

std::string VersionCache::Get(const std::string& path, const std::string& arg, bool fresh,
                              const std::function<std::string()>& query) {
    // Taken before the query: if the file changes while that runs, the old stamp is kept and the
    // next Get asks again.
    auto st = platform::Stat(path);
    if (!st) return query();
    auto same = [&](const CachedVersion& e) { return e.Path == path && e.Arg == arg; };
    if (!fresh) {
        std::lock_guard lock(mu_);
        loadLocked();
        auto it = std::ranges::find_if(entries_, same);
        if (it != entries_.end() && it->Size == st->size && it->ModTime == st->modTime) return it->Output;
    }
    // Asked outside the lock: a tool that hangs must not hold up the others.
    std::string output = query();
    std::lock_guard lock(mu_);
    // A fresh call skipped the load above; saving without it would overwrite the other tools'
    // answers.
    loadLocked();
    // Erasing first keeps one entry per path and argument, and lets an empty answer drop the old
    // one.
    std::erase_if(entries_, same);
    if (!output.empty()) entries_.push_back({path, arg, st->size, st->modTime, output});
    saveLocked();
    return output;
}

void VersionCache::Forget(const std::string& path) {
    std::lock_guard lock(mu_);
    loadLocked();
    if (std::erase_if(entries_, [&](const CachedVersion& e) { return e.Path == path; }) > 0) saveLocked();
}

}  // namespace engine::detail
