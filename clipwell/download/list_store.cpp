/*
 * Turns the download list into JSON and back, and keeps it in a file. Saving encodes the items and
 * replaces the file through a temporary one. Loading reads the text and checks every item. One bad
 * item rejects the whole list, and the file is then set aside and an empty list returned with a
 * notice. The functions share no state, so the caller holds the items and supplies the time.
 */
#include "download/list_store.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "json/json.h"
#include "platform/fs.h"

namespace download {

namespace {

// DecodeList accepts just these states, so one left out here makes a saved list that holds it
// count as damaged.
constexpr std::string_view kStates[] = {kStateWaiting,  kStateDownloading, kStatePaused,   kStateProcessing,
                                        kStateFinished, kStateFailed,      kStateCancelled};

void writeItems(json::Writer& w, const std::vector<Item>& items) {
    // Always an array: the writer would give null for an empty one.
    w.BeginArray();
    for (const Item& item : items) json::WriteValue(w, item);
    w.EndArray();
}

// "YYYYMMDD-HHMMSS" in UTC.
std::string stamp(std::int64_t millis) {
    // Whole seconds only: 1999 ms becomes 1 s and gives "19700101-000001". Two calls within one
    // second give the same stamp, which ReadListFile allows for.
    const std::time_t secs = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

}  // namespace

bool knownState(std::string_view state) { return std::ranges::find(kStates, state) != std::end(kStates); }

bool endState(std::string_view state) {
    return state == kStateFinished || state == kStateFailed || state == kStateCancelled;
}

bool runningState(std::string_view state) { return state == kStateDownloading || state == kStateProcessing; }

std::string ItemJSON(const Item& item) { return json::Write(item, json::Style::Compact); }

std::string SnapshotJSON(const ListSnapshot& snapshot) {
    json::Writer w(json::Style::Compact);
    w.BeginObject();
    w.Key("items");
    writeItems(w, snapshot.Items);
    w.Key("notice");
    w.String(snapshot.Notice);
    w.EndObject();
    return w.Take();
}

std::string EncodeList(const std::vector<Item>& items) {
    json::Writer w(json::Style::Pretty);
    w.BeginObject();
    w.Key("version");
    w.Int(1);
    w.Key("items");
    writeItems(w, items);
    w.EndObject();
    return w.Take();
}

core::Result<std::vector<Item>> DecodeList(std::string_view text) {
    auto doc = json::Parse(text);
    if (!doc) return core::Fail(doc.error());
    if (!doc->is_object()) return core::Fail("the list is not a JSON object");
    auto items = doc->find("items");
    if (items == doc->end() || !items->is_array()) return core::Fail("the list has no array of items");
    std::vector<Item> out;
    std::set<std::string> ids;
    for (const json::Value& v : *items) {
        if (!v.is_object()) return core::Fail("an item is not an object");
        Item item;
        if (auto r = json::ReadValue(v, item); !r) return core::Fail(r.error());
        if (item.ID.empty()) return core::Fail("an item has no id");
        if (!knownState(item.State))
            return core::Fail(core::Errorf("item %s: unknown state \"%s\"", item.ID, item.State));
        // insert reports false in second when the ID is already in the set.
        if (!ids.insert(item.ID).second) return core::Fail(core::Errorf("item %s appears twice", item.ID));
        out.push_back(std::move(item));
    }
    return out;
}

core::Result<> WriteListFile(const std::string& path, const std::vector<Item>& items) {
    if (auto r = platform::MkdirAll(platform::DirName(path), 0755); !r) return r;
    // In the same directory as the list, so the rename stays within one file system. A failed
    // write returns before the rename and leaves the old list as it was.
    const std::string temp = path + ".tmp";
    if (auto r = platform::WriteFile(temp, EncodeList(items), 0644); !r) return r;
    return platform::Rename(temp, path);
}

std::string DamagedNotice(const std::string& keptPath) {
    return "İndirme listesi okunamadı, boş bir listeyle başlandı. Bozuk dosya saklandı: " + keptPath;
}

LoadedList ReadListFile(const std::string& path, std::int64_t nowMillis) {
    auto text = platform::ReadFile(path);
    // Only a missing file is a normal first start. Any other read error goes on to the renaming
    // below, as text that fails to decode does.
    if (!text && text.error().Is(std::errc::no_such_file_or_directory)) return {};
    if (text) {
        if (auto items = DecodeList(*text)) return {std::move(*items), ""};
    }
    // Never a silent loss: the file stays beside the new list, under a name
    // no later start takes again.
    const std::string base = path + ".damaged-" + stamp(nowMillis);
    std::string kept = base;
    // Stat succeeds while the name is taken: with base present the next try is base-2, then
    // base-3.
    for (int n = 2; platform::Stat(kept); ++n) kept = base + "-" + std::to_string(n);
    // If the rename fails, the file is still at path, so the notice names that.
    if (auto moved = platform::Rename(path, kept); !moved) kept = path;
    return {{}, DamagedNotice(kept)};
}

}  // namespace download
