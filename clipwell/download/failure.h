#pragma once
// What a failed download tells the user: the error, then one line of advice
// (or, when no phrase of the output has advice, yt-dlp's own last "ERROR:"
// line), and what the page may offer as a button.
//
// Both come from one table of yt-dlp output phrases (failure.cpp), which also
// decides the retry rule: which failures are worth another attempt.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace download::detail {

struct advice {
    std::string_view text;    // one Turkish line
    std::string_view action;  // one of kAction*
};

// What the retry rule and the advice need of an attempt's output: which of
// the table's phrases occurred. Every check is a substring test on the whole
// output, and no phrase holds a line feed or starts or ends with white space,
// so each match lies inside one trimmed line: looking at the lines one by one
// decides exactly as the whole text would, without keeping the text (a long
// download prints tens of megabytes of progress lines).
class retryEvidence {
public:
    // One line (or any text: a match never spans a line feed). prefiltered:
    // mayHoldPhrase already said yes for it or for a text around it.
    void scan(std::string_view text, bool prefiltered = false);
    void merge(const retryEvidence& other) { seen_ |= other.seen_; }
    // A network phrase and no permanent one.
    bool retryable() const;
    // A phrase that no retry can fix (a missing page, a private video, ...).
    bool permanent() const;
    // The advice of the first phrase in the table's order that occurred;
    // nullptr when that phrase has none or none occurred.
    const advice* advised() const;
    std::uint64_t phrases() const { return seen_; }  // which ones occurred, as bits

private:
    std::uint64_t seen_ = 0;  // bit i: phrase i of the table occurred
    std::string lower_;       // scratch for the lower-cased line
};

// False when text cannot hold any phrase of the table.
bool mayHoldPhrase(std::string_view text);

// The longest "ERROR:" line kept for a message, in bytes.
inline constexpr std::size_t kMaxErrorLineBytes = 300;
// line cut to kMaxErrorLineBytes at a character boundary, "…" marking the cut.
std::string boundedErrorLine(std::string_view line);

// What the page gets for a failed job: the message and the action.
struct failureReport {
    std::string message;
    std::string action;
};
// error: the failure's own text (its first line). Then the advice the output
// earned or, without one, lastError (yt-dlp's last "ERROR:" line) when there
// is one.
failureReport describeFailure(std::string_view error, const retryEvidence& evidence, std::string_view lastError);

// An attempt ended because the tool printed nothing for kStallLimit.
inline constexpr const char* kMsgStalled = "yt-dlp 5 dakika boyunca hiçbir çıktı vermedi";
inline constexpr advice kAdviceStalled{"Site ya da internet bağlantısı yanıt vermiyor; bağlantınızı kontrol edin.", ""};

}  // namespace download::detail
