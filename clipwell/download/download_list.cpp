#include "download/download_list.h"

#include <algorithm>

#include "download/progress_parser.h"
#include "platform/fs.h"

namespace download {

namespace {

std::int64_t systemMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The state as the page shows it, for refusals.
std::string_view stateText(std::string_view state) {
    if (state == kStateWaiting) return "Bekliyor";
    if (state == kStateDownloading) return "İndiriliyor";
    if (state == kStatePaused) return "Duraklatıldı";
    if (state == kStateProcessing) return "İşleniyor";
    if (state == kStateFinished) return "Tamamlandı";
    if (state == kStateFailed) return "Başarısız";
    return "İptal edildi";
}

core::Error refused(std::string_view what, const Item& item) {
    return core::Errorf("%s: indirmenin durumu \"%s\"", std::string(what), std::string(stateText(item.State)));
}

// What the page shows of a stopped item: no speed, time left or wait.
void stopShowing(Item& item) {
    item.Speed.clear();
    item.ETA.clear();
    item.WaitingSeconds = 0;
}

}  // namespace

List::List(Service& service, ListOptions options) : service_(service), options_(std::move(options)) {
    if (!options_.now) options_.now = systemMillis;
    if (!options_.clock) options_.clock = [] { return std::chrono::steady_clock::now(); };
}

List::~List() { Shutdown(); }

std::string List::WorkDir(const std::string& id) const {
    return options_.jobsDir.empty() ? std::string() : platform::JoinPath({options_.jobsDir, id});
}

int List::parallel() const {
    const int n = options_.parallel ? options_.parallel() : 1;
    return n >= 1 && n <= kMaxParallel ? n : 1;
}

void List::Load() {
    if (options_.file.empty()) return;
    LoadedList loaded = ReadListFile(options_.file, options_.now());
    std::lock_guard lock(mu_);
    items_ = std::move(loaded.Items);
    notice_ = std::move(loaded.Notice);
    for (Item& item : items_) {
        // Nothing runs before the user says so; the partial files wait.
        if (runningState(item.State) || item.State == kStateWaiting) item.State = std::string(kStatePaused);
        stopShowing(item);
    }
    (void)trimHistoryLocked();  // written with the next change
    // Work folders of items no longer in the list (removed while the program
    // ended, or a damaged list) only take room.
    if (options_.jobsDir.empty()) return;
    if (auto names = platform::ListDir(options_.jobsDir)) {
        for (const auto& name : *names) {
            if (name.starts_with("job-") && !findLocked(name))
                (void)platform::RemoveAll(WorkDir(name));  // tried again at the next start
        }
    }
}

Item* List::findLocked(const std::string& id) {
    auto it = std::ranges::find(items_, id, &Item::ID);
    return it == items_.end() ? nullptr : &*it;
}

core::Result<Item*> List::itemLocked(const std::string& id) {
    if (Item* item = findLocked(id)) return item;
    return core::Fail(core::Errorf("İndirme bulunamadı: %s", id));
}

void List::emitLocked(std::string_view name, const std::string& payload) { service_.Emit(name, payload); }

void List::writeLocked() {
    // A list that cannot be written stays right in memory; the next change
    // writes it again.
    if (!options_.file.empty()) (void)WriteListFile(options_.file, items_);
    lastWrite_ = options_.clock();
    progressUnwritten_ = false;
}

void List::changedLocked(const Item& item) {
    emitLocked(kEventItem, ItemJSON(item));
    writeLocked();
}

void List::endLocked(Item& item, std::string_view state) {
    item.State = std::string(state);
    item.FinishedAt = options_.now();
    stopShowing(item);
}

bool List::trimHistoryLocked() {
    std::vector<const Item*> ended;
    for (const Item& item : items_) {
        if (endState(item.State)) ended.push_back(&item);
    }
    if (ended.size() <= options_.historyLimit) return false;
    std::ranges::stable_sort(ended, {}, &Item::FinishedAt);
    std::set<std::string> drop;
    for (std::size_t i = 0; i < ended.size() - options_.historyLimit; ++i) drop.insert(ended[i]->ID);
    std::erase_if(items_, [&](const Item& item) { return drop.contains(item.ID); });
    for (const auto& id : drop) {
        if (!active_.contains(id)) (void)platform::RemoveAll(WorkDir(id));  // a leftover goes at the next start
        emitLocked(kEventRemoved, PayloadJSON(JobEvent{id, ""}));
    }
    return true;
}

void List::scheduleLocked() {
    if (holding_) return;
    const auto limit = static_cast<std::size_t>(parallel());
    for (Item& item : items_) {
        if (active_.size() >= limit) return;
        if (item.State != kStateWaiting || active_.contains(item.ID)) continue;
        auto started = service_.StartJob(stop_, item.ID, item.Req, {.workDir = WorkDir(item.ID), .observer = this});
        if (!started) {
            // The folder went, the tools are missing: said as a download's failure is.
            item.Message = started.error().Text();
            item.Action.clear();
            endLocked(item, kStateFailed);
            emitLocked(kEventFailed, PayloadJSON(FinishedEvent{item.ID, false, item.Message}));
            changedLocked(item);
            continue;
        }
        active_.insert(item.ID);
        item.State = std::string(kStateDownloading);
        item.Stage = kStagePreparing;
        changedLocked(item);
    }
}

core::Result<std::string> List::Add(std::stop_token stop, const Request& req) {
    if (auto r = service_.Check(req); !r) return core::Fail(r.error());
    Item item;
    item.ID = detail::newJobID();
    item.URL = req.URL;
    item.Title = req.Title;
    item.Req = req;
    item.AddedAt = options_.now();
    std::lock_guard lock(mu_);
    stop_ = std::move(stop);
    holding_ = false;
    items_.push_back(item);
    changedLocked(item);
    scheduleLocked();
    return item.ID;
}

core::Result<> List::Cancel(const std::string& id) {
    std::lock_guard lock(mu_);
    auto item = itemLocked(id);
    if (!item) return core::Fail(item.error());
    Item& it = **item;
    if (endState(it.State)) return core::Fail(refused("İptal edilemez", it));
    endLocked(it, kStateCancelled);
    if (active_.contains(id)) {
        // Its end removes the partial files once the tool is gone.
        (void)service_.Cancel(id);  // a job that ends by itself now ends the same way
    } else {
        (void)platform::RemoveAll(WorkDir(id));  // a leftover goes at the next start
    }
    changedLocked(it);
    scheduleLocked();
    return {};
}

core::Result<> List::Pause(const std::string& id) {
    std::lock_guard lock(mu_);
    auto item = itemLocked(id);
    if (!item) return core::Fail(item.error());
    Item& it = **item;
    if (!runningState(it.State) && it.State != kStateWaiting) return core::Fail(refused("Duraklatılamaz", it));
    it.State = std::string(kStatePaused);
    stopShowing(it);
    if (active_.contains(id)) (void)service_.Pause(id);  // a job that ends by itself now says how in OnEnd
    changedLocked(it);
    scheduleLocked();
    return {};
}

core::Result<> List::Resume(const std::string& id) {
    std::lock_guard lock(mu_);
    auto item = itemLocked(id);
    if (!item) return core::Fail(item.error());
    Item& it = **item;
    if (it.State != kStatePaused) return core::Fail(refused("Sürdürülemez", it));
    it.State = std::string(kStateWaiting);
    holding_ = false;
    changedLocked(it);
    scheduleLocked();
    return {};
}

core::Result<> List::Retry(const std::string& id) {
    std::lock_guard lock(mu_);
    auto item = itemLocked(id);
    if (!item) return core::Fail(item.error());
    Item& it = **item;
    if (it.State != kStateFailed && it.State != kStateCancelled) return core::Fail(refused("Yeniden denenemez", it));
    it.State = std::string(kStateWaiting);
    it.Percent = 0;
    it.Stage.clear();
    it.CurrentFile.clear();
    it.Message.clear();
    it.Action.clear();
    it.FinishedAt = 0;
    holding_ = false;
    changedLocked(it);
    scheduleLocked();
    return {};
}

core::Result<> List::Remove(const std::string& id) {
    std::lock_guard lock(mu_);
    auto item = itemLocked(id);
    if (!item) return core::Fail(item.error());
    std::erase_if(items_, [&](const Item& it) { return it.ID == id; });
    if (active_.contains(id)) {
        (void)service_.Cancel(id);  // its end removes the partial files once the tool is gone
    } else {
        (void)platform::RemoveAll(WorkDir(id));  // a leftover goes at the next start
    }
    emitLocked(kEventRemoved, PayloadJSON(JobEvent{id, ""}));
    writeLocked();
    scheduleLocked();
    return {};
}

void List::ClearFinished() {
    std::lock_guard lock(mu_);
    std::vector<std::string> gone;
    std::erase_if(items_, [&](const Item& it) {
        if (it.State != kStateFinished) return false;
        gone.push_back(it.ID);
        return true;
    });
    if (gone.empty()) return;
    for (const auto& id : gone) emitLocked(kEventRemoved, PayloadJSON(JobEvent{id, ""}));
    writeLocked();
}

core::Result<std::string> List::DeliveredFile(const std::string& id) {
    std::string file;
    {
        std::lock_guard lock(mu_);
        auto item = itemLocked(id);
        if (!item) return core::Fail(item.error());
        if ((*item)->State != kStateFinished || (*item)->File.empty()) {
            return core::Fail(refused("Dosya yok", **item));
        }
        file = (*item)->File;
    }
    if (!platform::Stat(file)) return core::Fail("Dosya bulunamadı: " + file);
    return file;
}

ListSnapshot List::Snapshot() {
    std::lock_guard lock(mu_);
    return {items_, notice_};
}

bool List::Running() {
    std::lock_guard lock(mu_);
    return std::ranges::any_of(items_, [](const Item& it) { return runningState(it.State); });
}

void List::Shutdown() {
    bool changed = false;
    {
        std::lock_guard lock(mu_);
        holding_ = true;
        changed = progressUnwritten_;
        for (Item& item : items_) {
            if (!runningState(item.State)) continue;
            changed = true;
            item.State = std::string(kStatePaused);
            stopShowing(item);
            if (active_.contains(item.ID)) (void)service_.Pause(item.ID);  // one that ends now is told in OnEnd
            emitLocked(kEventItem, ItemJSON(item));
        }
    }
    // Each job's end comes through OnEnd, which starts nothing while holding.
    service_.Wait();
    std::lock_guard lock(mu_);
    if (changed || progressUnwritten_) writeLocked();
}

void List::OnProgress(const ProgressEvent& ev) {
    std::lock_guard lock(mu_);
    Item* item = findLocked(ev.JobID);
    // A paused or cancelled item's tool may still be ending: its lines change nothing.
    if (!item || !runningState(item->State)) return;
    item->Percent = ev.Percent;
    item->Stage = ev.Stage;
    item->Speed = ev.Speed;
    item->ETA = ev.ETA;
    item->CurrentFile = ev.CurrentFile;
    item->WaitingSeconds = ev.WaitingSeconds;
    const bool local = ev.Stage == kStageMerging || ev.Stage == kStageExtractAudio;
    const std::string_view state = local ? kStateProcessing : kStateDownloading;
    if (item->State != state) {
        item->State = std::string(state);
        changedLocked(*item);
        return;
    }
    progressUnwritten_ = true;
    if (options_.clock() - lastWrite_ >= kProgressWriteInterval) writeLocked();
}

void List::OnTitle(const std::string& jobID, const std::string& title) {
    std::lock_guard lock(mu_);
    Item* item = findLocked(jobID);
    // A playlist entry keeps the title its request brought.
    if (!item || !item->Req.Title.empty() || title.empty() || item->Title == title) return;
    item->Title = title;
    changedLocked(*item);
}

void List::OnEnd(const std::string& jobID, const JobEnd& end) {
    std::lock_guard lock(mu_);
    active_.erase(jobID);
    Item* item = findLocked(jobID);
    if (!item) {
        // Removed while it ran: its partial files go now that the tool is gone.
        (void)platform::RemoveAll(WorkDir(jobID));  // a leftover goes at the next start
        scheduleLocked();
        return;
    }
    using Kind = JobEnd::Kind;
    if (end.kind == Kind::Finished) {
        // The file is in the download folder: finished, whatever was asked meanwhile.
        item->Percent = 100;
        item->File = end.file;
        item->Size = end.size;
        item->Message.clear();
        item->Action.clear();
        endLocked(*item, kStateFinished);
    } else if (runningState(item->State)) {
        if (end.kind == Kind::Failed) {
            item->Message = end.message;
            item->Action = end.action;
            endLocked(*item, kStateFailed);
        } else {
            // Stopped by no action of the list (the program ends): it goes on next time.
            item->State = std::string(kStatePaused);
            stopShowing(*item);
        }
    }
    // A finished or cancelled item's partial files have no more use.
    if (item->State == kStateFinished || item->State == kStateCancelled) {
        (void)platform::RemoveAll(WorkDir(jobID));  // a leftover goes at the next start
    }
    changedLocked(*item);
    if (trimHistoryLocked()) writeLocked();
    scheduleLocked();
}

}  // namespace download
