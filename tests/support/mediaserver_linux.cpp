/*
 * Makes small media files with ffmpeg in a temporary folder and serves that folder over HTTP on a
 * loopback port the system picks. The constructor makes the two basic clips, binds the port,
 * writes the feeds that need the port in their links, and then starts the listening thread. Add
 * makes further media in the same folder while the server runs, and added_ remembers which are
 * done. Failures are reported to the test where a helper meets them and travel up as false. The
 * destructor stops the server and joins its thread before the folder goes away.
 */
#include "support/mediaserver_linux.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "platform/fs.h"
#include "platform/process.h"
#include "support/testsupport.h"

namespace testsupport {

namespace {

// Runs ffmpeg in dir, so the relative file names in args end up there. Both a program that cannot
// be started and one that exits with an error add a test failure and return false.
bool RunFFmpeg(const std::string& dir, std::vector<std::string> args) {
    platform::ProcessOptions o;
    o.program = "/usr/bin/ffmpeg";
    // With only errors logged, the text collected below is short enough to print whole; -y
    // overwrites a file instead of asking.
    o.args = {"-hide_banner", "-loglevel", "error", "-y"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.workingDir = dir;
    // Errors go to stderr; combining the streams brings them to onStdout too.
    o.combinedOutput = true;
    std::string out;
    o.onStdout = [&out](std::string_view c) { out.append(c); };
    auto r = platform::RunProcess(o);
    if (!r || !r->Succeeded()) {
        ADD_FAILURE() << "ffmpeg failed: " << (r ? platform::ExitStatusText(*r) : r.error().Text()) << "\n" << out;
        return false;
    }
    return true;
}

// Two seconds of a small test picture and a tone.
const std::vector<std::string> kSources = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                                           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                                           "-t", "2"};
// testsrc draws in RGB, from which x264 would pick 4:4:4 if yuv420p were not asked for.
const std::vector<std::string> kCodecs = {"-c:v",    "libx264", "-preset", "ultrafast", "-pix_fmt",
                                          "yuv420p", "-c:a",    "aac",     "-b:a",      "64k"};

// One second of a test picture at 10 frames a second and a tone, so that
// even 1080 lines are made in a moment.
std::vector<std::string> oneSecond(const std::string& size, std::vector<std::string> rest) {
    // Both sources are endless, so -t has to end the output. The size goes into the filter text:
    // "640x360" gives "testsrc=size=640x360:rate=10". What is in rest follows the inputs and so
    // applies to the output.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=10",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                                     "-t", "1"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

bool WriteText(const std::string& dir, const std::string& name, const std::string& text) {
    auto r = platform::WriteFile(platform::JoinPath({dir, name}), text);
    if (!r) ADD_FAILURE() << name << ": " << r.error().Text();
    return r.has_value();
}

// A manifest in a folder of its own: the segments' names repeat.
bool MakeDash(const std::string& dir, const std::string& name, std::vector<std::string> args) {
    // The folder must be there before ffmpeg writes the manifest and segments into it.
    if (auto r = platform::MkdirAll(platform::JoinPath({dir, name})); !r) {
        ADD_FAILURE() << name << ": " << r.error().Text();
        return false;
    }
    // The output path is relative to dir: "ladder" gives ladder/ladder.mpd.
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k", "-f", "dash", name + "/" + name + ".mpd"});
    return RunFFmpeg(dir, std::move(args));
}

// Makes one kind of media under dir and returns false once a step has failed. The pages for
// Subtitled and Cover point to clip.mp4, which the constructor makes, so they are of use only
// beside it.
bool MakeMedia(const std::string& dir, Media m) {
    switch (m) {
        // The picture is split in three: [a] stays at 1080 lines and the other two are scaled to
        // 720 and 360. At 10 frames a second, -g 10 allows at most one second between keyframes.
        // Set 0 takes all video streams, set 1 the audio.
        case Media::Ladder:
            return MakeDash(dir, "ladder",
                            oneSecond("1920x1080", {"-filter_complex",
                                                    "[0:v]split=3[a][b][c];[b]scale=1280:720[v1];[c]scale=640:360[v2]",
                                                    "-map",
                                                    "[a]",
                                                    "-map",
                                                    "[v1]",
                                                    "-map",
                                                    "[v2]",
                                                    "-map",
                                                    "1:a",
                                                    "-c:v",
                                                    "libx264",
                                                    "-preset",
                                                    "ultrafast",
                                                    "-pix_fmt",
                                                    "yuv420p",
                                                    "-g",
                                                    "10",
                                                    "-adaptation_sets",
                                                    "id=0,streams=v id=1,streams=a"}));
        // Mapping 0:v twice makes output streams 0 and 1 from one picture, and the audio becomes
        // stream 2. The options ending in :0 and :1 pick the codec for each video stream, and each
        // stream gets an adaptation set of its own.
        case Media::Codecs:
        // Left to itself yt-dlp takes the VP9 one.
            return MakeDash(dir, "codecs",
                            oneSecond("640x360", {"-map",
                                                  "0:v",
                                                  "-map",
                                                  "0:v",
                                                  "-map",
                                                  "1:a",
                                                  "-c:v:0",
                                                  "libx264",
                                                  "-preset",
                                                  "ultrafast",
                                                  "-pix_fmt",
                                                  "yuv420p",
                                                  "-c:v:1",
                                                  "libvpx-vp9",
                                                  "-deadline",
                                                  "realtime",
                                                  "-cpu-used",
                                                  "8",
                                                  "-g",
                                                  "10",
                                                  "-adaptation_sets",
                                                  "id=0,streams=0 id=1,streams=1 id=2,streams=2"}));
        case Media::Subtitled: {
            // The shared head of both files: one cue from 0 to 1.5 seconds, inside the two seconds
            // of clip.mp4. Each file adds its own text.
            const std::string cue = "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\n";
            return WriteText(dir, "clip.tr.vtt", cue + "Merhaba\n") && WriteText(dir, "clip.en.vtt", cue + "Hello\n") &&
                   WriteText(dir, "subtitled.html",
                             "<!DOCTYPE html><html><head><title>Altyazılı klip</title></head><body><video "
                             "src=\"clip.mp4\" controls><track kind=\"subtitles\" srclang=\"tr\" label=\"Türkçe\" "
                             "src=\"clip.tr.vtt\"><track kind=\"subtitles\" srclang=\"en\" label=\"English\" "
                             "src=\"clip.en.vtt\"></video></body></html>\n");
        }
        // One frame of the test picture is the cover; the page is written only if that worked.
        case Media::Cover:
            return RunFFmpeg(dir, {"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", "cover.jpg"}) &&
                   WriteText(dir, "cover.html",
                             std::string("<!DOCTYPE html><html><head><title>") + kCoverTitle +
                                 "</title><meta property=\"og:image\" content=\"cover.jpg\"></head><body><video "
                                 "src=\"clip.mp4\" poster=\"cover.jpg\" controls></video></body></html>\n");
        case Media::SixSeconds: {
            std::vector<std::string> six = kSources;
            // kSources ends in "-t", "2", so the last element is the duration. Anything added to
            // the end of kSources would be overwritten here instead.
            six.back() = "6";
            six.insert(six.end(), kCodecs.begin(), kCodecs.end());
            // 25 frames at 25 frames a second put a keyframe at least every second.
            six.insert(six.end(), {"-g", "25", "-movflags", "+faststart", "six.mp4"});
            return RunFFmpeg(dir, six);
        }
        case Media::Opus:
            // Opus works at 48000 Hz, so the tone is made at that rate and needs no resampling.
            return RunFFmpeg(dir, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:a",
                                   "libopus", "-b:a", "48k", "tone.webm"});
    }
    return false;
}

}  // namespace

// Members are destroyed in reverse order, so the server goes before the folder it serves.
struct MediaServer::impl {
    TempDir www;
    httplib::Server server;
    std::thread thread;
};

MediaServer::MediaServer() : impl_(std::make_unique<impl>()) {
    const std::string dir = impl_->www.Path();
    std::vector<std::string> dash = kSources;
    dash.insert(dash.end(), kCodecs.begin(), kCodecs.end());
    // A keyframe every second; video and audio in separate adaptation sets.
    dash.insert(dash.end(),
                {"-g", "25", "-f", "dash", "-adaptation_sets", "id=0,streams=v id=1,streams=a", "manifest.mpd"});
    std::vector<std::string> mp4 = kSources;
    mp4.insert(mp4.end(), kCodecs.begin(), kCodecs.end());
    mp4.insert(mp4.end(), {"-movflags", "+faststart", "clip.mp4"});
    // The second run is skipped when the first fails. The result is carried through the steps
    // below into ready_, while the server is set up either way.
    bool media = RunFFmpeg(dir, dash) && RunFFmpeg(dir, mp4);

    // Files are looked up in the folder at each request, so what Add makes later is served without
    // another mount.
    impl_->server.set_mount_point("/", dir);
    // Binding comes before the feeds are written, because their links hold the port; listening can
    // wait until the files are there.
    const int port = impl_->server.bind_to_any_port("127.0.0.1");
    base_ = "http://127.0.0.1:" + std::to_string(port);
    const std::string feed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Clip feed</title>"
        "<link>" +
        base_ +
        "/</link><description>test</description>"
        "<item><title>First clip</title><link>" +
        base_ +
        "/clip.mp4</link><guid>c1</guid></item>"
        "<item><title>Second clip</title><link>" +
        base_ +
        "/manifest.mpd</link><guid>c2</guid></item>"
        "</channel></rss>\n";
    media = media && platform::WriteFile(platform::JoinPath({dir, "feed.xml"}), feed).has_value();
    const std::string turkishFeed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>İstanbul " +
        std::string(kTurkishTitle) + "</title><link>" + base_ + "/</link><description>test</description><item><title>" +
        kTurkishTitle + "</title><link>" + base_ + "/clip.mp4</link><guid>t1</guid></item></channel></rss>\n";
    media = media && platform::WriteFile(platform::JoinPath({dir, "turkish.xml"}), turkishFeed).has_value();
    // The same bytes under a second name, so no further ffmpeg run is needed.
    auto clip = platform::ReadFile(platform::JoinPath({dir, "clip.mp4"}));
    media = media && clip &&
            platform::WriteFile(platform::JoinPath({dir, std::string(kTurkishTitle) + ".mp4"}), *clip).has_value();
    // The port is already bound, so the thread only has to accept. The constructor then waits
    // until the server runs, so that a stop() from the destructor finds it running and ends the
    // thread.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ready_ = media && port > 0;
}

// Only a success is remembered: after a failure the next call tries again.
bool MediaServer::Add(Media m) {
    if (added_.contains(m)) return true;
    if (!MakeMedia(impl_->www.Path(), m)) return false;
    added_.insert(m);
    return true;
}

MediaServer::~MediaServer() {
    // Stopping makes listen_after_bind return; without it the join would wait forever.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace testsupport
