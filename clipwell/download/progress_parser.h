#pragma once
// Reading yt-dlp's output lines: progress lines, status lines and the one job
// percentage that moves smoothly across the separate downloads of a job. The
// stage texts are what the page shows; the rest is the download code's own.

#include <cstdint>
#include <string>
#include <string_view>

namespace download {

inline constexpr const char* kStagePreparing = "Hazırlanıyor";
inline constexpr const char* kStageVideo = "Video indiriliyor";
inline constexpr const char* kStageAudio = "Ses indiriliyor";
inline constexpr const char* kStageAlready = "Zaten indirilmiş";
inline constexpr const char* kStageDestination = "İndirme hazırlanıyor";
inline constexpr const char* kStageExtractAudio = "MP3 dönüştürülüyor";
inline constexpr const char* kStageMerging = "Birleştiriliyor";
inline constexpr const char* kStageSubtitles = "Altyazı indiriliyor";
inline constexpr const char* kStageRetry = "Bağlantı kontrol ediliyor";
inline constexpr const char* kMetricUnknown = "Hesaplanıyor";

namespace detail {

// The longest output line that is read; longer ones are skipped.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

struct progressLine {
    std::string speed;
    std::string eta;
    bool ok = false;  // the line was a progress line
    double percent = 0;
};

struct statusLine {
    std::string stage;
    std::string file;
    bool newDownload = false;
    bool ok = false;  // the line was a status line
    double percent = 0;
    // How many downloads the tool announced for the job ("Downloading 1
    // format(s): 137+140" is two); 0 when the line announces none.
    int downloads = 0;
    // The file is a subtitle the tool downloads beside the formats: its
    // download is not one of them.
    bool subtitle = false;
};

struct cutResult {
    std::string rest;
    bool found = false;
};

// "[progress]" + percent + ";;;" + speed + ";;;" + remaining time.
progressLine ParseProgressLine(std::string_view line);
// The same without copies or cleaning: speed and eta are the raw pieces of
// line, for cleanMetricView when they are shown.
struct progressView {
    std::string_view speed;
    std::string_view eta;
    bool ok = false;
    double percent = 0;
};
progressView parseProgressView(std::string_view line);
// Blank, "NA" or "Unknown" ("Unknown B/s", "Unknown ETA" too) become
// "Hesaplanıyor"; anything else is trimmed.
std::string cleanMetric(std::string_view text);
std::string_view cleanMetricView(std::string_view text);
statusLine parseStatusLine(std::string_view line);
// The trimmed rest of line after the first marker.
cutResult cutAfter(std::string_view line, std::string_view marker);

double clamp(double v, double lo, double hi);
// The job's percentage while the tool's download number part (from 1) of
// downloads is at raw percent. downloads 0 means the tool announced none.
double calculateDisplayPercent(std::string_view mode, int downloads, std::int64_t part, double raw);
std::string stageForPart(std::string_view mode, int downloads, std::int64_t part);
// Whether a file name is one part of formats yt-dlp merges ("clip.f137.mp4").
bool isPartFile(std::string_view name);

}  // namespace detail
}  // namespace download
