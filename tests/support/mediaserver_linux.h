#pragma once
// Media made here by Debian's ffmpeg, served on loopback by cpp-httplib, for
// the end-to-end tests that drive the real yt-dlp and ffmpeg (Linux only).
//
//   /manifest.mpd  two seconds of DASH: video and audio in separate sets, so
//                  yt-dlp fetches two parts and merges them into MP4
//   /clip.mp4      the same as one plain MP4
//   /feed.xml      an RSS feed of the two, a playlist for yt-dlp
//   /<kTurkishTitle>.mp4  clip.mp4 under a name that holds every Turkish
//                  letter (the generic extractor takes it for the title)
//   /turkish.xml   a feed whose title and item titles hold them too

#include <memory>
#include <string>

namespace testsupport {

// Every Turkish letter, small and capital, dotted and dotless i among them.
inline constexpr const char* kTurkishTitle = "İkinci klip çğıiöşü ÇĞIİÖŞÜ";

class MediaServer {
public:
    MediaServer();
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // False (with a test failure added) when the media could not be made.
    bool Ready() const { return ready_; }
    // "http://127.0.0.1:PORT"
    const std::string& Base() const { return base_; }

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    bool ready_ = false;
    std::string base_;
};

}  // namespace testsupport
