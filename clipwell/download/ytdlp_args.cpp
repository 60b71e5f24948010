#include "download/ytdlp_args.h"

#include <algorithm>

#include "core/text.h"
#include "download/progress_parser.h"
#include "platform/fs.h"

namespace download::detail {

std::string usableJSRuntime(const engine::Status& status) {
    return status.JSRuntimeReady ? status.JSRuntimePath : std::string();
}

std::string normalizeDownloadURL(std::string_view url) {
    url = core::TrimSpace(url);
    if (url.size() == 11 && url.find("://") == std::string_view::npos) {
        return std::string("https://") + kWatchHost + "/watch?v=" + std::string(url);
    }
    return std::string(url);
}

bool isHeightLimit(std::string_view quality) {
    return !quality.empty() && quality.size() <= 5 && quality.front() != '0' &&
           std::ranges::all_of(quality, [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out.push_back(',');
        out += item;
    }
    return out;
}

}  // namespace

std::string chosenHeightFile(const std::string& outputDir) { return platform::JoinPath({outputDir, "info", "height"}); }

std::optional<std::string> nearestQualityNote(std::string_view asked, std::string_view written) {
    if (!isHeightLimit(asked)) return std::nullopt;
    // A retry appends a line; the last attempt's counts.
    written = core::TrimSpace(written);
    const std::string_view last = core::TrimSpace(written.substr(written.find_last_of('\n') + 1));
    if (!isHeightLimit(last)) return std::nullopt;  // "NA" when the format has no height
    // Without leading zeros the longer number is the larger.
    if (last.size() < asked.size() || (last.size() == asked.size() && last <= asked)) return std::nullopt;
    return core::Sprintf("%sp ya da altı yok; en yakın kalite %sp indirildi", asked, last);
}

std::vector<std::string> buildYTDLPArgs(const std::string& ffmpegPath, const std::string& url,
                                        const std::string& outputDir, const Choices& c,
                                        const std::string& jsRuntimePath) {
    std::vector<std::string> args = {
        "-o",
        platform::JoinPath({outputDir, "%(title)s.%(ext)s"}),
        "--newline",
        "--no-colors",
        "--continue",
        "--retries",
        "infinite",
        "--fragment-retries",
        "infinite",
        "--extractor-retries",
        "5",
        "--socket-timeout",
        "20",
        "--retry-sleep",
        "linear=3::15",
        "--retry-sleep",
        "fragment:linear=3::15",
        "--progress-template",
        "[progress]%(progress._percent_str)s;;;%(progress._speed_str)s;;;%(progress._eta_str)s",
    };
    if (c.Audio) {
        args.insert(args.end(), {"--format", "bestaudio/best"});
        // A source already in the format is kept as it is, without converting.
        if (c.AudioFormat == "m4a") args.insert(args.end(), {"-S", "acodec:aac"});
        if (c.AudioFormat == "opus") args.insert(args.end(), {"-S", "acodec:opus"});
        args.insert(args.end(), {"-x", "--audio-format", c.AudioFormat, "--audio-quality", "0"});
    } else {
        // Format sorting, never re-encoding. Compatibility comes before the
        // height: at the highest heights sites often offer only VP9 or AV1,
        // and a file that does not play is what the choice is there to avoid.
        // Within a codec the height limit holds; with nothing at or below it
        // yt-dlp takes the nearest above.
        std::vector<std::string> sort;
        const bool limited = isHeightLimit(c.Quality);
        if (c.PreferCompatible) sort.emplace_back("vcodec:h264");
        if (limited) sort.push_back("res:" + c.Quality);
        if (c.PreferCompatible) sort.emplace_back("acodec:aac");
        if (sort.empty()) {
            args.insert(args.end(), {"--format", "bestvideo+bestaudio/best"});
        } else {
            // "bv*" lets a format with its own sound count as the video, so
            // every height a site offers takes part in the sorting.
            args.insert(args.end(), {"--format", "bv*+ba/b", "-S", joined(sort)});
        }
        args.insert(args.end(), {"--merge-output-format", "mp4"});
        // "--print" would silence the progress; the file is read after the download.
        if (limited) args.insert(args.end(), {"--print-to-file", "%(height)s", chosenHeightFile(outputDir)});
    }
    if (c.Subtitles || c.AutoSubtitles) {
        if (c.Subtitles) args.emplace_back("--write-subs");
        if (c.AutoSubtitles) args.emplace_back("--write-auto-subs");
        args.insert(args.end(), {"--sub-langs", c.SubtitleLanguages});
        // In a video they are embedded; without "no-keep-subs" yt-dlp would
        // also leave the subtitle files, and they would be delivered beside it.
        if (!c.Audio) args.insert(args.end(), {"--embed-subs", "--compat-options", "no-keep-subs"});
    }
    // The thumbnail file is removed once embedded.
    if (c.EmbedMetadata) args.insert(args.end(), {"--embed-thumbnail", "--embed-metadata", "--embed-chapters"});
    if (c.Range) {
        // Cut on exact frames; and a link that is also a playlist gives only its video.
        args.insert(args.end(),
                    {"--download-sections", sectionArgument(*c.Range), "--force-keyframes-at-cuts", "--no-playlist"});
    }
    if (!ffmpegPath.empty()) args.insert(args.end(), {"--ffmpeg-location", ffmpegPath});
    // Named with its path, yt-dlp uses exactly our runtime, never another one on PATH.
    if (!jsRuntimePath.empty()) args.insert(args.end(), {"--js-runtimes", "deno:" + jsRuntimePath});
    // yt-dlp would also read options from a "yt-dlp.conf" in its working
    // folder, the download folder, where a web page can drop one (with
    // "--exec" in it): only the options given here count.
    args.emplace_back(kIgnoreConfig);
    // The link comes from outside (the page, a playlist entry): after "--" it
    // can only ever be a link, never an option such as "--exec".
    args.emplace_back("--");
    args.push_back(normalizeDownloadURL(url));
    return args;
}

std::vector<std::string> buildPlaylistArgs(const std::string& url) {
    // "--" keeps an address that starts with "-" from being read as an option;
    // no option file of yt-dlp's may add any either.
    return {"--flat-playlist", "--dump-single-json", "--no-warnings", kIgnoreConfig, "--", url};
}

}  // namespace download::detail
