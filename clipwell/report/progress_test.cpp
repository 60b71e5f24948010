/*
 * Checks the progress payload byte for byte and the copy loop's counting, stopping and error
 * handling. Small in-memory readers and writers stand in for the connection and the disk, so a
 * test decides exactly which chunks arrive and where a failure occurs. Events are captured as name
 * and payload pairs, and the payloads are parsed back to prove that writing and reading agree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "core/context.h"
#include "json/json.h"
#include "report/progress.h"

namespace {

using ::testing::ElementsAre;

struct Recorded {
    std::vector<std::pair<std::string, std::string>> events;
    // The function keeps a pointer to this object, so the object must stay in place and outlive
    // the sink.
    std::shared_ptr<report::Sink> Sink() {
        return report::MakeSink([this](std::string_view name, std::string payload) {
            events.emplace_back(std::string(name), std::move(payload));
        });
    }
};

// The two payloads the page has always had, byte for byte: the engine's
// names its tool, the update's has no "tool" field at all.
TEST(TransferProgress, EachEventKeepsItsPayloadByteForByte) {
    // The first case covers an unknown total (-1 shown as "-"), the second an empty tool, which
    // must leave the field out.
    struct Case {
        std::string_view name, tool, stage, message;
        std::int64_t downloaded, total;
        double percent;
        std::string_view json;
    } cases[] = {
        {"engine:progress", "ffmpeg", "download", "İndiriliyor", 1536, -1, 46,
         R"({"tool":"ffmpeg","stage":"download","message":"İndiriliyor","percent":46,)"
         R"("downloadedBytes":1536,"totalBytes":-1,"downloadedText":"1.5 KB","totalText":"-"})"},
        {"update:progress", "", "download", "Güncelleme indiriliyor", 1024, 1048576, 0.5,
         R"({"stage":"download","message":"Güncelleme indiriliyor","percent":0.5,)"
         R"("downloadedBytes":1024,"totalBytes":1048576,"downloadedText":"1.0 KB","totalText":"1.0 MB"})"},
    };
    for (const auto& c : cases) {
        Recorded rec;
        auto sink = rec.Sink();
        report::EmitProgress(sink.get(), c.name, std::string(c.tool), std::string(c.stage), std::string(c.message),
                             c.downloaded, c.total, c.percent);
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].first, c.name);
        EXPECT_EQ(rec.events[0].second, c.json);

        // And the record reads back what it wrote, the tool included.
        report::TransferProgress back;
        ASSERT_TRUE(json::Read(rec.events[0].second, back));
        // For the update event the field is absent from the JSON, so Tool keeps its empty default.
        EXPECT_EQ(back.Tool, c.tool);
        EXPECT_EQ(back.TotalText, c.total == -1 ? "-" : "1.0 MB");
    }
    report::EmitProgress(nullptr, "engine:progress", "yt-dlp", "lock", "", 0, 0, 0);  // no sink: nothing happens
}

// Hands out its chunks in turn, then the end, or fails where told.
struct ChunkReader final : core::Reader {
    std::deque<std::string> chunks;
    bool failAtEnd = false;
    core::Result<std::size_t> Read(char* buf, std::size_t n) override {
        // An empty queue means the end of the source, reported as 0 bytes, unless failAtEnd turns
        // it into an error.
        if (chunks.empty()) {
            if (failAtEnd) return core::Fail("connection reset");
            return std::size_t{0};
        }
        std::string c = std::move(chunks.front());
        chunks.pop_front();
        // The copy below has no bound of its own, so a chunk must fit the caller's buffer.
        EXPECT_LE(c.size(), n);
        std::copy(c.begin(), c.end(), buf);
        return c.size();
    }
};

// Refuses the first write, so a copy into it ends before anything is counted.
struct FailingWriter final : core::Writer {
    core::Result<> Write(const char*, std::size_t) override { return core::Fail("disk full"); }
};

TEST(CopyWithProgress, CopiesEverythingAndCountsOnFromWhatWasThere) {
    ChunkReader in;
    in.chunks = {"abc", "defg", "hi"};
    core::StringWriter out;
    std::vector<std::int64_t> counts;
    // Starting from 100, the chunks of 3, 4 and 2 bytes give 103, 107 and 109, which is the
    // announced total.
    auto r = report::CopyWithProgress({}, out, in, 100, 109, [&](std::int64_t n) { counts.push_back(n); });
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(out.Data(), "abcdefghi");
    // The first chunk is reported at once, the rest within the interval only
    // when the total is reached.
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts.front(), 103);
    EXPECT_EQ(counts.back(), 109);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
}

TEST(CopyWithProgress, StopsAndFailuresEndTheCopyWithTheirError) {
    std::stop_source stop;
    stop.request_stop();
    ChunkReader in;
    in.chunks = {"abc"};
    core::StringWriter out;
    // The stop is seen before the first read, so nothing reaches the writer. A null callback is
    // allowed.
    auto cancelled = report::CopyWithProgress(stop.get_token(), out, in, 0, 3, nullptr);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().Text(), core::Cancelled().Text());
    EXPECT_EQ(out.Data(), "");

    ChunkReader broken;
    broken.chunks = {"abc"};
    broken.failAtEnd = true;
    // The chunk is copied first and the error comes from the second read, which shows that it
    // isn't taken for a normal end.
    auto readFailed = report::CopyWithProgress({}, out, broken, 0, -1, nullptr);
    ASSERT_FALSE(readFailed);
    EXPECT_EQ(readFailed.error().Text(), "connection reset");

    ChunkReader fine;
    fine.chunks = {"abc"};
    FailingWriter full;
    int reports = 0;
    auto writeFailed = report::CopyWithProgress({}, full, fine, 0, 3, [&](std::int64_t) { ++reports; });
    ASSERT_FALSE(writeFailed);
    EXPECT_EQ(writeFailed.error().Text(), "disk full");
    // The write fails before the count moves on, so the callback is never reached.
    EXPECT_EQ(reports, 0);
}

}  // namespace
