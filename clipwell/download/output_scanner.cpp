#include "download/output_scanner.h"

#include <cstring>

#include "core/text.h"

namespace download::detail {

// Lines are cut at line feeds; a line longer than kMaxLineBytes is skipped up
// to its line feed while the stream is still read on, so the tool never blocks
// on a full pipe and the lines after it still count. Progress lines are told
// once per chunk: their effect on the job is applied in one go.
void OutputScanner::Feed(std::string_view chunk, ScanListener& to) {
    // Most chunks hold no phrase of the retry rule anywhere: their lines need no look.
    const bool chunkMayHold = mayHoldPhrase(chunk);
    while (!chunk.empty()) {
        const void* hit = std::memchr(chunk.data(), '\n', chunk.size());
        if (!hit) {
            if (!skipping_) {
                if (partial_.size() + chunk.size() > kMaxLineBytes) {
                    skipping_ = true;
                    std::string().swap(partial_);
                } else {
                    partial_.append(chunk);
                }
            }
            break;
        }
        const std::size_t nl = static_cast<const char*>(hit) - chunk.data();
        std::string_view piece = chunk.substr(0, nl);
        chunk.remove_prefix(nl + 1);
        if (skipping_) {
            skipping_ = false;  // the over-long line ends here
            continue;
        }
        if (partial_.size() + piece.size() > kMaxLineBytes) {
            std::string().swap(partial_);
            continue;
        }
        std::string_view text = piece;
        bool mayHold = chunkMayHold;
        if (!partial_.empty()) {
            partial_.append(piece);
            text = partial_;
            mayHold = mayHoldPhrase(text);  // it began in an earlier chunk
        }
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        line(text, mayHold, to);
        partial_.clear();
    }
    if (!raws_.empty()) tellProgress(to);
}

void OutputScanner::End(ScanListener& to) {
    if (!skipping_ && !partial_.empty()) line(partial_, true, to);
    partial_.clear();
    skipping_ = false;
    if (!raws_.empty()) tellProgress(to);
}

void OutputScanner::line(std::string_view text, bool mayHold, ScanListener& to) {
    text = core::TrimSpace(text);
    if (text.empty()) return;
    if (mayHold) evidence_.scan(text);
    if (auto p = parseProgressView(text); p.ok) {
        raws_.push_back(p.percent);
        // Only the last line told is shown: its pieces are cleaned when it
        // is. They point into the chunk, valid while it is read, unless the
        // line was put together in partial_, which changes before that.
        const char* own = partial_.data();
        if (text.data() >= own && text.data() < own + partial_.size()) {
            speed_.assign(p.speed);
            eta_.assign(p.eta);
            p.speed = speed_;
            p.eta = eta_;
        }
        speedPiece_ = p.speed;
        etaPiece_ = p.eta;
        if (everyLine_) tellProgress(to);
        return;
    }
    if (auto s = parseStatusLine(text); s.ok) {
        if (!raws_.empty()) tellProgress(to);  // the lines before it first
        to.OnStatus(s);
        return;
    }
    if (text.starts_with("ERROR:")) lastError_ = boundedErrorLine(text);
    if (text.find("ERROR") != std::string_view::npos) to.OnErrorLine(text);
}

void OutputScanner::tellProgress(ScanListener& to) {
    to.OnProgress(raws_, speedPiece_, etaPiece_);
    raws_.clear();
}

}  // namespace download::detail
