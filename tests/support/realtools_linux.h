#pragma once
// The download service on the system's real tools, for the end-to-end tests:
// an empty tool folder, so the application finds Debian's yt-dlp and ffmpeg
// on PATH as it does for users; every event recorded; waits between attempts
// that only record their length.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "download/service.h"
#include "engine/manager.h"
#include "support/downloadrecorder.h"
#include "support/testsupport.h"

namespace downloadtest {

class RealToolsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto status = engines.Status();
        ASSERT_TRUE(status.Ready) << status.Message;
    }

    testsupport::TempDir bin, out;
    engine::Manager engines = engine::NewManager([this] {
        platform::Paths p;
        p.BinDir = bin.Path();
        return p;
    }());
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::mutex waitMu;
    std::vector<std::chrono::milliseconds> waits;
    download::Service svc{engines, rec, [this](std::stop_token, std::chrono::milliseconds d) {
                              std::lock_guard lock(waitMu);
                              waits.push_back(d);
                              return true;
                          }};
};

}  // namespace downloadtest
