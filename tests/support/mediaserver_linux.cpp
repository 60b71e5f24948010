#include "support/mediaserver_linux.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "platform/fs.h"
#include "platform/process.h"
#include "support/testsupport.h"

namespace testsupport {

namespace {

bool RunFFmpeg(const std::string& dir, std::vector<std::string> args) {
    platform::ProcessOptions o;
    o.program = "/usr/bin/ffmpeg";
    o.args = {"-hide_banner", "-loglevel", "error", "-y"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.workingDir = dir;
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
const std::vector<std::string> kCodecs = {"-c:v",    "libx264", "-preset", "ultrafast", "-pix_fmt",
                                          "yuv420p", "-c:a",    "aac",     "-b:a",      "64k"};

}  // namespace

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
    bool media = RunFFmpeg(dir, dash) && RunFFmpeg(dir, mp4);

    impl_->server.set_mount_point("/", dir);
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
    auto clip = platform::ReadFile(platform::JoinPath({dir, "clip.mp4"}));
    media = media && clip &&
            platform::WriteFile(platform::JoinPath({dir, std::string(kTurkishTitle) + ".mp4"}), *clip).has_value();
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ready_ = media && port > 0;
}

MediaServer::~MediaServer() {
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace testsupport
