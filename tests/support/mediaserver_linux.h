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
//
// Media for the download choices is made on demand (Add), each piece once:
//   Media::Ladder     /ladder/ladder.mpd: one second of DASH, 1080, 720 and
//                     360-line H.264 video and one AAC track
//   Media::Codecs     /codecs/codecs.mpd: the same picture at 360 lines as
//                     H.264 and as VP9, and one AAC track
//   Media::Subtitled  /subtitled.html: a <video> of clip.mp4 with Turkish and
//                     English <track kind="subtitles"> (WebVTT)
//   Media::Cover      /cover.html: a <video> of clip.mp4 with a poster and an
//                     og:image (cover.jpg), titled kCoverTitle
//   Media::SixSeconds /six.mp4: six seconds, a keyframe every second
//   Media::Opus       /tone.webm: two seconds of Opus audio

#include <memory>
#include <set>
#include <string>

namespace testsupport {

// Every Turkish letter, small and capital, dotted and dotless i among them.
inline constexpr const char* kTurkishTitle = "İkinci klip çğıiöşü ÇĞIİÖŞÜ";
// The title of /cover.html.
inline constexpr const char* kCoverTitle = "Kapaklı klip";

enum class Media { Ladder, Codecs, Subtitled, Cover, SixSeconds, Opus };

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
    // Makes that media unless it is there; false (with a test failure added)
    // when it could not be made. Call it from one thread at a time.
    bool Add(Media m);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    bool ready_ = false;
    std::string base_;
    std::set<Media> added_;
};

}  // namespace testsupport
