// The download choices end to end on Linux: the service drives Debian's real
// yt-dlp and ffmpeg against media made by ffmpeg on a loopback server, and
// ffprobe reads every file back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "download/service.h"
#include "json/json.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/downloadrecorder.h"
#include "support/mediaserver_linux.h"
#include "support/realtools_linux.h"
#include "support/testsupport.h"

namespace {

using downloadtest::Recorded;
using testsupport::Media;

// What ffprobe says of a file (-show_streams -show_format, JSON).
struct ProbeDisposition {
    int AttachedPic = 0;
    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("attached_pic", s.AttachedPic);
    }
};
struct ProbeTags {
    std::string Title, Language;
    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("title", s.Title);
        v("language", s.Language);
    }
};
struct ProbeStream {
    std::string CodecType, CodecName;
    int Height = 0;
    ProbeDisposition Disposition;
    ProbeTags Tags;
    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("codec_type", s.CodecType);
        v("codec_name", s.CodecName);
        v("height", s.Height);
        v("disposition", s.Disposition);
        v("tags", s.Tags);
    }
};
struct ProbeFormat {
    std::string Duration;  // seconds, as text
    ProbeTags Tags;
    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("duration", s.Duration);
        v("tags", s.Tags);
    }
};
struct Probe {
    std::vector<ProbeStream> Streams;
    ProbeFormat Format;
    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("streams", s.Streams);
        v("format", s.Format);
    }

    // The streams of one type ("video", "audio", "subtitle"), cover pictures
    // left out of "video".
    std::vector<ProbeStream> Of(const std::string& type) const {
        std::vector<ProbeStream> out;
        for (const auto& s : Streams) {
            if (s.CodecType == type && (type != "video" || s.Disposition.AttachedPic == 0)) out.push_back(s);
        }
        return out;
    }
    std::vector<std::string> Codecs(const std::string& type) const {
        std::vector<std::string> out;
        for (const auto& s : Of(type)) out.push_back(s.CodecName);
        return out;
    }
    bool HasCover() const {
        return std::ranges::any_of(Streams, [](const ProbeStream& s) { return s.Disposition.AttachedPic == 1; });
    }
};

// The stdout of a tool of the system; a test failure when it fails.
std::string Run(const std::string& program, std::vector<std::string> args) {
    platform::ProcessOptions o;
    o.program = program;
    o.args = std::move(args);
    std::string out, err;
    o.onStdout = [&out](std::string_view c) { out.append(c); };
    o.onStderr = [&err](std::string_view c) { err.append(c); };
    auto r = platform::RunProcess(o);
    if (!r || !r->Succeeded()) {
        ADD_FAILURE() << program << ": " << (r ? platform::ExitStatusText(*r) : r.error().Text()) << "\n" << err;
        return {};
    }
    return out;
}

Probe ProbeFile(const std::string& path) {
    Probe p;
    const std::string out =
        Run("/usr/bin/ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    EXPECT_TRUE(json::Read(out, p)) << out;
    return p;
}

// A digest of the audio packets as they are stored: equal only when the
// audio was copied, never when it was encoded again.
std::string AudioPackets(const std::string& path) {
    return Run("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"});
}

// Made once for the suite.
testsupport::MediaServer* media = nullptr;

class Choices : public downloadtest::RealToolsFixture {
protected:
    static void SetUpTestSuite() { media = new testsupport::MediaServer(); }
    static void TearDownTestSuite() { delete media; }

    void SetUp() override {
        ASSERT_TRUE(media->Ready());
        RealToolsFixture::SetUp();
    }

    download::Request NewRequest(const std::string& path, const std::string& mode) {
        download::Request r;
        r.URL = media->Base() + path;
        r.DownloadDirectory = out.Path();
        r.Mode = mode;
        r.Quality = "best";
        return r;
    }

    // Runs the download to its end; its events, the last one "download:finished".
    std::vector<Recorded> Download(const download::Request& req) {
        auto id = svc.Start({}, req);
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().Text());
        if (!id) return {};
        EXPECT_TRUE(rec->WaitFinal(*id));
        svc.Wait();
        auto ev = rec->Of(*id);
        downloadtest::ExpectJobShape(ev);
        if (!ev.empty()) {
            EXPECT_EQ(ev.back().name, "download:finished") << rec->Trail();
        }
        return ev;
    }

    // The one file the download delivered (no subtitle, cover or part files
    // beside it), which has that extension.
    std::string Only(const std::string& ext) {
        auto names = platform::ListDir(out.Path()).value_or(std::vector<std::string>{});
        EXPECT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
        if (names.size() != 1 || !names[0].ends_with(ext)) {
            ADD_FAILURE() << "no " << ext << " file alone: " << ::testing::PrintToString(names);
            return {};
        }
        return out / names[0];
    }
};

// One download with its choices, and what the file must hold.
struct Case {
    const char* name;
    std::optional<testsupport::Media> need;  // beyond clip.mp4
    const char* path;
    const char* mode;
    std::function<void(download::Request&)> choose;
    const char* ext;
    std::function<void(const std::string& file, const Probe&)> check;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The messages of the job's log events (yt-dlp's error lines and our notes).
std::vector<std::string> Logs(const std::vector<Recorded>& ev) {
    std::vector<std::string> out;
    for (const auto& e : ev) {
        if (e.name == "download:log") out.push_back(e.Job()->Message);
    }
    return out;
}

class ChoiceGivesFile : public Choices, public ::testing::WithParamInterface<Case> {};

TEST_P(ChoiceGivesFile, ReadBackWithFFprobe) {
    const Case& c = GetParam();
    if (c.need) {
        ASSERT_TRUE(media->Add(*c.need));
    }
    auto req = NewRequest(c.path, c.mode);
    c.choose(req);
    EXPECT_EQ(Logs(Download(req)), std::vector<std::string>{});
    const std::string file = Only(c.ext);
    ASSERT_FALSE(file.empty());
    c.check(file, ProbeFile(file));
}

void expectVideo(const Probe& p, const std::string& codec, int height) {
    ASSERT_EQ(p.Of("video").size(), 1u);
    EXPECT_EQ(p.Of("video")[0].CodecName, codec);
    EXPECT_EQ(p.Of("video")[0].Height, height);
    EXPECT_EQ(p.Codecs("audio"), std::vector<std::string>{"aac"});
}

const Case kCases[] = {
    {"Best", Media::Ladder, "/ladder/ladder.mpd", "video", [](download::Request&) {}, ".mp4",
     [](const std::string&, const Probe& p) { expectVideo(p, "h264", 1080); }},
    {"Quality720", Media::Ladder, "/ladder/ladder.mpd", "video", [](download::Request& r) { r.Quality = "720"; },
     ".mp4", [](const std::string&, const Probe& p) { expectVideo(p, "h264", 720); }},
    // Left to itself yt-dlp takes VP9 over H.264 at one height: the choice is what gives H.264.
    {"WithoutCompatibleVideo", Media::Codecs, "/codecs/codecs.mpd", "video",
     [](download::Request& r) { r.PreferCompatible = false; }, ".mp4",
     [](const std::string&, const Probe& p) { expectVideo(p, "vp9", 360); }},
    {"CompatibleVideo", Media::Codecs, "/codecs/codecs.mpd", "video",
     [](download::Request& r) { r.PreferCompatible = true; }, ".mp4",
     [](const std::string&, const Probe& p) { expectVideo(p, "h264", 360); }},
    {"Subtitles", Media::Subtitled, "/subtitled.html", "video",
     [](download::Request& r) {
         r.Subtitles = true;
         r.SubtitleLanguages = "tr,en";
     },
     ".mp4",
     [](const std::string&, const Probe& p) {
         auto subs = p.Of("subtitle");
         ASSERT_EQ(subs.size(), 2u);
         for (const auto& s : subs) EXPECT_EQ(s.CodecName, "mov_text");
         EXPECT_EQ(subs[0].Tags.Language + "," + subs[1].Tags.Language, "tur,eng");
     }},
    {"Range", Media::SixSeconds, "/six.mp4", "video",
     [](download::Request& r) {
         r.RangeStart = "0:02";
         r.RangeEnd = "5";
     },
     ".mp4",
     [](const std::string&, const Probe& p) {
         EXPECT_NEAR(std::strtod(p.Format.Duration.c_str(), nullptr), 3.0, 0.5) << p.Format.Duration;
     }},
    {"CoverAndMetadata", Media::Cover, "/cover.html", "video", [](download::Request& r) { r.EmbedMetadata = true; },
     ".mp4",
     [](const std::string&, const Probe& p) {
         EXPECT_TRUE(p.HasCover());
         EXPECT_TRUE(p.Format.Tags.Title.starts_with(testsupport::kCoverTitle)) << p.Format.Tags.Title;
     }},
    // The source's codec is kept: the very packets, not the same codec encoded again.
    {"M4aOfAAC", std::nullopt, "/clip.mp4", "audio", [](download::Request& r) { r.AudioFormat = "m4a"; }, ".m4a",
     [](const std::string& file, const Probe& p) {
         EXPECT_EQ(p.Codecs("audio"), std::vector<std::string>{"aac"});
         EXPECT_EQ(AudioPackets(file), AudioPackets(media->Base() + "/clip.mp4"));
     }},
    {"OpusOfOpus", Media::Opus, "/tone.webm", "audio", [](download::Request& r) { r.AudioFormat = "opus"; }, ".opus",
     [](const std::string& file, const Probe& p) {
         EXPECT_EQ(p.Codecs("audio"), std::vector<std::string>{"opus"});
         EXPECT_EQ(AudioPackets(file), AudioPackets(media->Base() + "/tone.webm"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Media, ChoiceGivesFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing at or below the limit: the nearest above is taken, and the log says so.
TEST_F(Choices, ALimitBelowEveryHeightTakesTheNearestAboveAndSaysSo) {
    ASSERT_TRUE(media->Add(Media::Ladder));
    auto req = NewRequest("/ladder/ladder.mpd", "video");
    req.Quality = "240";
    EXPECT_EQ(Logs(Download(req)), std::vector<std::string>{"240p ya da altı yok; en yakın kalite 360p indirildi"});
    const std::string file = Only(".mp4");
    ASSERT_FALSE(file.empty());
    expectVideo(ProbeFile(file), "h264", 360);
}

}  // namespace
