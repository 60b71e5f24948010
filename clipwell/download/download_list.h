#pragma once
// The download list: every download is an item that waits, runs, pauses and
// ends there, kept in a file across restarts. It decides which items run (as
// many at once as the setting allows, in the order they were added) and hands
// them to the download service; the service's jobs carry the items' IDs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "download/events.h"
#include "download/list_store.h"
#include "download/service.h"

namespace download {

inline constexpr std::string_view kEventItem = "download:item";
inline constexpr std::string_view kEventRemoved = "download:removed";

// How many items may run at once.
inline constexpr int kMaxParallel = 3;
// The ended items kept as history.
inline constexpr std::size_t kHistoryLimit = 500;
// The least time between two writes of the list for progress alone.
inline constexpr std::chrono::seconds kProgressWriteInterval{2};

struct ListOptions {
    std::string file;     // the list file (<DataDir>/downloads.json)
    std::string jobsDir;  // the items' work folders are <jobsDir>/<id>
    // How many items may run at once, read whenever a slot frees (1..3; any
    // other answer counts as 1). Default: 1.
    std::function<int()> parallel;
    // Milliseconds since 1970, for addedAt, finishedAt and a damaged file's name.
    std::function<std::int64_t()> now;
    // The clock that paces the writes for progress.
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::size_t historyLimit = kHistoryLimit;
};

class List final : public JobObserver {
public:
    // service runs the jobs, and its sink receives the list's events too
    // ("download:item", "download:removed"), on the same road as the jobs'.
    List(Service& service, ListOptions options);
    // Pauses the running items and writes the list (Shutdown).
    ~List() override;
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // Reads the list file: items that were running or waiting come back
    // paused. Work folders no item owns are removed.
    void Load();

    // Adds a download as a waiting item and starts it when a slot is free;
    // gives its ID. A request the service refuses adds nothing.
    // stop: the jobs of the item end with it.
    core::Result<std::string> Add(std::stop_token stop, const Request& req);
    // waiting/downloading/processing/paused -> cancelled; the partial files go.
    core::Result<> Cancel(const std::string& id);
    // waiting/downloading/processing -> paused; the tool ends, the partial files stay.
    core::Result<> Pause(const std::string& id);
    // paused -> waiting.
    core::Result<> Resume(const std::string& id);
    // failed/cancelled -> waiting, the same item and request.
    core::Result<> Retry(const std::string& id);
    // Any state: a running item ends, its partial files go, the item leaves
    // the list; a delivered file stays.
    core::Result<> Remove(const std::string& id);
    // Removes every finished item.
    void ClearFinished();
    // The delivered file of a finished item, if it is still there ("Dosya
    // bulunamadı: <path>" when it is gone).
    core::Result<std::string> DeliveredFile(const std::string& id);

    ListSnapshot Snapshot();
    // True while an item is downloading or processing.
    bool Running();
    // Running items become paused, nothing new starts until the next Add,
    // Resume or Retry, and the list is written once every job has ended.
    void Shutdown();

    // Where an item's partial files live.
    std::string WorkDir(const std::string& id) const;

    // What the service tells of the items' jobs.
    void OnProgress(const ProgressEvent& ev) override;
    void OnTitle(const std::string& jobID, const std::string& title) override;
    void OnEnd(const std::string& jobID, const JobEnd& end) override;

private:
    Item* findLocked(const std::string& id);
    core::Result<Item*> itemLocked(const std::string& id);
    // Starts waiting items, in order, while slots are free.
    void scheduleLocked();
    // The item's change goes to the page and into the file.
    void changedLocked(const Item& item);
    void emitLocked(std::string_view name, const std::string& payload);
    void writeLocked();
    // Drops the oldest ended items beyond the history limit; true when any went.
    bool trimHistoryLocked();
    void endLocked(Item& item, std::string_view state);
    int parallel() const;

    Service& service_;
    ListOptions options_;

    std::mutex mu_;  // guards everything below
    std::vector<Item> items_;
    std::set<std::string> active_;  // items whose job has not ended yet
    std::stop_token stop_;          // of the last Add: the jobs' stop
    std::string notice_;
    bool holding_ = false;  // Shutdown runs: nothing starts
    std::chrono::steady_clock::time_point lastWrite_{};
    bool progressUnwritten_ = false;
};

}  // namespace download
