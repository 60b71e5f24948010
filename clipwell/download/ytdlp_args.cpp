#include "download/ytdlp_args.h"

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

std::vector<std::string> buildYTDLPArgs(const std::string& ffmpegPath, const std::string& url,
                                        const std::string& outputDir, const std::string& mode,
                                        const std::string& /*quality*/, const std::string& /*title*/,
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
    if (mode == "audio") {
        args.insert(args.end(), {"--format", "bestaudio/best", "-x", "--audio-format", "mp3", "--audio-quality", "0"});
    } else {
        args.insert(args.end(), {"--format", "bestvideo+bestaudio/best", "--merge-output-format", "mp4"});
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
