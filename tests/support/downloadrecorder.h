#pragma once
// Test helpers for the download service: a sink that records every event and
// lets a test wait for one, and checks on the events of a job.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "download/events.h"
#include "json/json.h"

namespace downloadtest {

struct Recorded {
    std::string name;
    download::Payload payload;

    std::string JobID() const {
        return std::visit([](const auto& p) { return p.JobID; }, payload);
    }
    const download::ProgressEvent* Progress() const { return std::get_if<download::ProgressEvent>(&payload); }
    const download::FinishedEvent* Finished() const { return std::get_if<download::FinishedEvent>(&payload); }
    const download::JobEvent* Job() const { return std::get_if<download::JobEvent>(&payload); }
    bool IsFinal() const { return name == "download:finished" || name == "download:failed"; }
};

// The record the page reads out of an event's JSON.
inline download::Payload ReadPayload(std::string_view name, std::string_view payloadJSON) {
    download::Payload payload;
    if (name == download::kEventProgress) {
        payload = download::ProgressEvent{};
    } else if (name == download::kEventFinished || name == download::kEventFailed) {
        payload = download::FinishedEvent{};
    }
    std::visit([&](auto& rec) { EXPECT_TRUE(json::Read(payloadJSON, rec)) << name << " " << payloadJSON; }, payload);
    return payload;
}

class Recorder : public download::EventSink {
public:
    void Emit(std::string_view name, std::string payloadJSON) override {
        auto payload = ReadPayload(name, payloadJSON);
        std::lock_guard lock(mu_);
        events_.push_back({std::string(name), std::move(payload)});
        cv_.notify_all();
    }

    std::vector<Recorded> Events() {
        std::lock_guard lock(mu_);
        return events_;
    }

    // Waits until an event satisfies pred; false after the limit.
    bool WaitFor(const std::function<bool(const Recorded&)>& pred,
                 std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& e : events_) {
                if (pred(e)) return true;
            }
            return false;
        });
    }

    bool WaitFinal(const std::string& jobID, std::chrono::seconds limit = std::chrono::seconds(120)) {
        return WaitFor([&](const Recorded& e) { return e.JobID() == jobID && e.IsFinal(); }, limit);
    }

    // Every event so far, one line each, for failure messages.
    std::string Trail() {
        std::string out;
        for (const auto& e : Events()) {
            out += e.JobID() + " " + e.name;
            if (auto f = e.Finished()) out += " " + f->Message;
            if (auto p = e.Progress()) out += " " + std::to_string(p->Percent) + " " + p->Stage;
            out += "\n";
        }
        return out;
    }

    std::vector<Recorded> Of(const std::string& jobID) {
        std::vector<Recorded> out;
        for (auto& e : Events()) {
            if (e.JobID() == jobID) out.push_back(e);
        }
        return out;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Recorded> events_;
};

// The life of one job as the page must see it: "download:started", then the
// first progress at 0 with stage "Hazırlanıyor", later events, and exactly one
// final event, last; the percentage never falls.
inline void ExpectJobShape(const std::vector<Recorded>& ev) {
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[0].name, "download:started");
    ASSERT_NE(ev[0].Job(), nullptr);
    EXPECT_EQ(ev[0].Job()->Message, "İndirme başladı");
    EXPECT_EQ(ev[1].name, "download:progress");
    ASSERT_NE(ev[1].Progress(), nullptr);
    EXPECT_EQ(ev[1].Progress()->Percent, 0);
    EXPECT_EQ(ev[1].Progress()->Stage, "Hazırlanıyor");
    EXPECT_EQ(ev[1].Progress()->Speed, "");
    EXPECT_EQ(ev[1].Progress()->CurrentFile, "");
    int finals = 0;
    double last = 0;
    for (std::size_t i = 0; i < ev.size(); ++i) {
        if (ev[i].IsFinal()) ++finals;
        if (i > 0) {
            EXPECT_NE(ev[i].name, "download:started");
        }
        if (auto p = ev[i].Progress()) {
            EXPECT_GE(p->Percent, last) << "event " << i;
            last = p->Percent;
        }
    }
    EXPECT_EQ(finals, 1);
    EXPECT_TRUE(ev.back().IsFinal());
}

inline std::vector<double> Percents(const std::vector<Recorded>& ev) {
    std::vector<double> out;
    for (const auto& e : ev) {
        if (auto p = e.Progress()) out.push_back(p->Percent);
    }
    return out;
}

}  // namespace downloadtest
