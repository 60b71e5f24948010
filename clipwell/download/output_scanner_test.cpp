#include "download/output_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "download/runner.h"

namespace {

using download::detail::OutputScanner;

// Writes down what the scanner tells, one entry per call.
struct Told : download::detail::ScanListener {
    void OnProgress(std::span<const double> percents, std::string_view speed, std::string_view eta) override {
        std::string e = "progress";
        for (double p : percents) e += " " + std::to_string(static_cast<int>(p));
        calls.push_back(e + " " + std::string(speed) + " " + std::string(eta));
    }
    void OnStatus(const download::detail::statusLine& line) override {
        calls.push_back("status " + line.stage + " " + line.file);
    }
    void OnErrorLine(std::string_view line) override {
        calls.push_back("error " + std::string(line));
        errors.push_back(std::string(line));
    }
    std::vector<std::string> calls, errors;
};

// The progress lines of a chunk are told at once (the job applies them in one
// hold of its lock), those before a status line before it; told line by line
// when asked. A progress line cut by the chunks keeps its own speed and time.
TEST(OutputScanner, TellsAChunksProgressAtOnceAndBeforeAStatusLine) {
    const std::string chunk =
        "[progress]10%;;;1KiB/s;;;00:09\n[progress]20%;;;2KiB/s;;;00:08\n"
        "[download] Destination: /tmp/a.m4a\n[progress]30%;;;3KiB/s;;;00:07\nERROR x\n[progress]40%;;;4Ki";
    Told whole;
    OutputScanner s;
    s.Feed(chunk, whole);
    s.Feed("B/s;;;00:06\n", whole);
    s.End(whole);
    EXPECT_EQ(whole.calls, (std::vector<std::string>{
                               "progress 10 20 2KiB/s 00:08",
                               "status İndirme hazırlanıyor a.m4a",
                               "error ERROR x",
                               "progress 30 3KiB/s 00:07",
                               "progress 40 4KiB/s 00:06",
                           }));

    Told each;
    OutputScanner every(true);
    every.Feed(chunk, each);
    every.Feed("B/s;;;00:06\n", each);
    EXPECT_EQ(each.calls, (std::vector<std::string>{
                              "progress 10 1KiB/s 00:09",
                              "progress 20 2KiB/s 00:08",
                              "status İndirme hazırlanıyor a.m4a",
                              "progress 30 3KiB/s 00:07",
                              "error ERROR x",
                              "progress 40 4KiB/s 00:06",
                          }));
}

TEST(OutputScanner, ErrorLinesAreToldTrimmedAndProgressLinesNever) {
    Told t;
    OutputScanner s;
    s.Feed("  ERROR: [generic] Unable to download webpage: HTTP Error 503  \r\n", t);
    s.Feed("[progress]two;;;pieces\n", t);
    s.Feed("plain line\n\n   \n", t);
    s.Feed("[progress]10%;;;a;;;b ERROR\n", t);
    EXPECT_EQ(t.calls, (std::vector<std::string>{
                           "error ERROR: [generic] Unable to download webpage: HTTP Error 503",
                           "progress 10 a b ERROR",  // a progress line is never an error line
                       }));
    EXPECT_EQ(s.LastError(), "ERROR: [generic] Unable to download webpage: HTTP Error 503");
}

// The retry rule looks at every line, whatever else the line is: status,
// progress (speed and time texts included), log or nothing, in any case.
TEST(OutputScanner, TheRetryRuleSeesEveryKindOfLine) {
    const struct {
        const char* text;
        bool retryable;
    } cases[] = {
        {"[download] Destination: /tmp/DNS-talk.mp4\n", true},
        {"[progress]10%;;;Connection Reset;;;b\n", true},
        {"[progress]two;;;timed out\n", true},
        {"plain remote end closed connection\n", true},
        {"ERROR: HTTP Error 404: Not Found\n", false},
        {"[progress]10%;;;1.00MiB/s;;;00:01\n", false},
        {"ERROR: timeout\nERROR: Private video\n", false},
        {"ERROR: this video is unavailable\n[progress]1%;;;timeout;;;x\n", false},
        {"   \n\n", false},
    };
    for (const auto& c : cases) {
        Told t;
        OutputScanner s;
        s.Feed(c.text, t);
        s.End(t);
        EXPECT_EQ(s.Evidence().retryable(), c.retryable) << c.text;
        EXPECT_EQ(s.Evidence().retryable(), download::detail::isRetryableDownloadError(c.text)) << c.text;
    }
}

TEST(OutputScanner, LinesAreCutAtLineFeedsWhereverTheChunksEnd) {
    Told t;
    OutputScanner s;
    const std::string text =
        "ERROR first\r\nERROR sec\rond\r\r\nERROR third\n[progress]10%;;;a;;;b\n"
        "ERROR: connection reset\nERROR last without feed";
    for (char c : text) s.Feed(std::string_view(&c, 1), t);
    EXPECT_EQ(t.errors,
              (std::vector<std::string>{"ERROR first", "ERROR sec\rond", "ERROR third", "ERROR: connection reset"}));
    EXPECT_TRUE(s.Evidence().retryable());  // a phrase put together from one-byte pieces
    s.End(t);
    EXPECT_EQ(t.errors.back(), "ERROR last without feed");
    EXPECT_EQ(std::count_if(t.calls.begin(), t.calls.end(), [](auto& c) { return c.starts_with("progress"); }), 1);
}

TEST(OutputScanner, AnOverlongLineIsSkippedAndReadingGoesOn) {
    Told t;
    OutputScanner s;
    const std::string longLine = "ERROR timeout " + std::string(2 << 20, 'x');
    // In chunks as a pipe delivers them, with the next lines in the same chunk as its end.
    s.Feed("ERROR before\n", t);
    for (std::size_t i = 0; i < longLine.size(); i += 65536) s.Feed(std::string_view(longLine).substr(i, 65536), t);
    s.Feed("\n[progress]50%;;;a;;;b\nERROR after\n", t);
    EXPECT_EQ(t.errors, (std::vector<std::string>{"ERROR before", "ERROR after"}));
    EXPECT_FALSE(s.Evidence().retryable());  // the skipped line counts for nothing
    EXPECT_EQ(t.calls.back(), "progress 50 a b");  // at the chunk's end
    // Exactly at the limit a line is still read; one byte more and it is not,
    // also when it comes in one piece.
    const std::string atLimit = "ERROR " + std::string(download::detail::kMaxLineBytes - 6, 'a');
    s.Feed(atLimit + "\n", t);
    EXPECT_TRUE(t.errors.back() == atLimit);
    s.Feed("ERROR timeout" + std::string(download::detail::kMaxLineBytes - 12, 'b') + "\nERROR ok\n", t);
    EXPECT_EQ(t.errors.size(), 4u);
    EXPECT_EQ(t.errors.back(), "ERROR ok");
    EXPECT_FALSE(s.Evidence().retryable());
}

}  // namespace
