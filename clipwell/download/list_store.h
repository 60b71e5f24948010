#pragma once
// The download list's items and the file that keeps them across restarts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "download/service.h"
#include "json/json.h"

namespace download {

// The states of an item, as the page reads them.
inline constexpr std::string_view kStateWaiting = "waiting";
inline constexpr std::string_view kStateDownloading = "downloading";
inline constexpr std::string_view kStatePaused = "paused";
inline constexpr std::string_view kStateProcessing = "processing";  // merging or converting
inline constexpr std::string_view kStateFinished = "finished";
inline constexpr std::string_view kStateFailed = "failed";
inline constexpr std::string_view kStateCancelled = "cancelled";

bool knownState(std::string_view state);
// An end state: the item is history.
bool endState(std::string_view state);
// Running: a tool works for the item.
bool runningState(std::string_view state);

// One download of the list.
struct Item {
    std::string ID;  // a job ID ("job-…")
    std::string URL;
    std::string Title;  // "" until known
    Request Req;        // every choice resolved
    std::string State = std::string(kStateWaiting);
    double Percent = 0;
    std::string Stage;
    std::string Speed;  // "" whenever the item is not downloading
    std::string ETA;
    std::string CurrentFile;
    int WaitingSeconds = 0;
    std::string File;       // the delivered file's full path, "" until finished
    std::int64_t Size = 0;  // its bytes
    std::string Message;    // a failure's text
    std::string Action;     // a failure's action (kAction*)
    std::int64_t AddedAt = 0;     // milliseconds since 1970
    std::int64_t FinishedAt = 0;  // 0 until the item ends

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("id", s.ID);
        v("url", s.URL);
        v("title", s.Title);
        v("request", s.Req);
        v("state", s.State);
        v("percent", s.Percent);
        v("stage", s.Stage);
        v("speed", s.Speed);
        v("eta", s.ETA);
        v("currentFile", s.CurrentFile);
        v("waitingSeconds", s.WaitingSeconds);
        v("file", s.File);
        v("size", s.Size);
        v("message", s.Message);
        v("action", s.Action);
        v("addedAt", s.AddedAt);
        v("finishedAt", s.FinishedAt);
    }
};

// What ListDownloads gives: the items in the order they were added, and ""
// or the notice of a damaged list file.
struct ListSnapshot {
    std::vector<Item> Items;
    std::string Notice;
};

// The item as the page receives it ("download:item"): compact JSON.
std::string ItemJSON(const Item& item);
// {"items": [...], "notice": "..."}, compact; an empty list is [].
std::string SnapshotJSON(const ListSnapshot& snapshot);

// The list file's text.
std::string EncodeList(const std::vector<Item>& items);
// The items of a list file's text; fails on anything but a well-formed list:
// not JSON, another shape, a wrong type, an unknown state, a missing or
// repeated ID. Keys it does not know are ignored.
core::Result<std::vector<Item>> DecodeList(std::string_view text);

// Writes the list whole beside the file, then renames it over the file, so
// a stop half-way leaves the old list or the new one, never a mix.
core::Result<> WriteListFile(const std::string& path, const std::vector<Item>& items);

// What reading the list file at start gave.
struct LoadedList {
    std::vector<Item> Items;
    std::string Notice;  // "" or the damaged-file notice
};
// Reads the list file: a missing file is an empty list; a damaged one is
// renamed to path + ".damaged-YYYYMMDD-HHMMSS" (UTC of nowMillis) and gives an
// empty list with the notice naming where it went.
LoadedList ReadListFile(const std::string& path, std::int64_t nowMillis);

// "İndirme listesi okunamadı, …: <path>".
std::string DamagedNotice(const std::string& keptPath);

}  // namespace download

// ListDownloads' result as the page receives it (SnapshotJSON).
template <>
struct json::Codec<download::ListSnapshot> {
    static void Write(Writer& w, const download::ListSnapshot& s) { w.Raw(download::SnapshotJSON(s)); }
};
