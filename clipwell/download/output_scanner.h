#pragma once
// Reading one output stream of the tool, chunk by chunk as a pipe delivers
// them: lines are cut at line feeds wherever the chunks end, and each line is
// told to a listener as progress, a status or an error line, while the retry
// rule's evidence and the last "ERROR:" line are kept. Only what it reads
// decides: no locks, no threads, no clock.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "download/failure.h"
#include "download/progress_parser.h"

namespace download::detail {

class ScanListener {
public:
    // Progress lines not told yet, in order, with the speed and time left the
    // last of them printed (raw pieces of the line, valid during the call).
    virtual void OnProgress(std::span<const double> percents, std::string_view speed, std::string_view eta) = 0;
    // A status line; the progress lines before it have been told.
    virtual void OnStatus(const statusLine& line) = 0;
    // A trimmed line with "ERROR" in it that is neither progress nor status.
    virtual void OnErrorLine(std::string_view line) = 0;

protected:
    ~ScanListener() = default;
};

class OutputScanner {
public:
    // everyLine: each progress line is told on its own instead of once a chunk.
    explicit OutputScanner(bool everyLine = false) : everyLine_(everyLine) {}

    // Reads the next chunk of the stream.
    void Feed(std::string_view chunk, ScanListener& to);
    // The stream has ended: reads a last line that has no line feed.
    void End(ScanListener& to);
    // Which phrases of the retry rule the stream's lines held.
    const retryEvidence& Evidence() const { return evidence_; }
    // The stream's last "ERROR:" line, bounded (boundedErrorLine); "" for none.
    const std::string& LastError() const { return lastError_; }

private:
    // mayHold: the line may hold a phrase of the retry rule.
    void line(std::string_view text, bool mayHold, ScanListener& to);
    void tellProgress(ScanListener& to);

    bool everyLine_;
    std::string partial_;      // the unfinished line
    bool skipping_ = false;    // inside a line longer than kMaxLineBytes
    retryEvidence evidence_;
    std::vector<double> raws_;  // the chunk's progress percentages not told yet
    std::string_view speedPiece_, etaPiece_;  // of the last of them, as printed
    std::string speed_, eta_;  // their copies when that line was put together in partial_
    std::string lastError_;
};

}  // namespace download::detail
