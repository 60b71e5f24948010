/*
 * Turns a playlist address into a list of selectable entries by running yt-dlp and reading the
 * JSON document it prints. AnalyzePlaylist turns down a blank address, a refused link or a missing
 * engine before it starts the listing, then collects both output streams whole. Only a successful
 * exit hands stdout to parsePlaylistJSON, which picks each entry's address with firstNonEmpty.
 */
#include "download/playlist.h"

#include "core/error.h"
#include "core/text.h"
#include "download/progress_parser.h"
#include "download/service.h"
#include "download/ytdlp_args.h"
#include "json/json.h"
#include "platform/process.h"

namespace download {

namespace detail {

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
    for (auto t : texts) {
        auto trimmed = core::TrimSpace(t);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return {};
}

core::Result<PlaylistResult> parsePlaylistJSON(std::string_view output) {
    playlistJSON doc;
    if (auto r = json::Read(output, doc); !r) return core::Fail(r.error());
    PlaylistResult result;
    result.Title = doc.title;
    int number = 0;
    for (const auto& e : doc.entries) {
        ++number;  // skipped entries count too, for the default titles
        // The order is the preference, and id comes last: an entry with nothing but an id gets
        // that id as its URL.
        std::string address = firstNonEmpty({e.url, e.original_url, e.webpage_url, e.id});
        if (address.empty()) continue;
        PlaylistItem item;
        item.Title = e.title.empty() ? core::Sprintf("Video %d", number) : e.title;
        // Has to come before address is moved into URL, as an entry without an id takes the
        // address as its ID.
        item.ID = e.id.empty() ? address : e.id;
        item.URL = std::move(address);
        item.Selected = true;
        result.Items.push_back(std::move(item));
    }
    return result;
}

}  // namespace detail

core::Result<PlaylistResult> Service::AnalyzePlaylist(std::stop_token stop, const std::string& url) {
    if (core::TrimSpace(url).empty()) return core::Fail("playlist URL boş olamaz");
    if (auto ok = checkLink(url); !ok) return core::Fail(ok.error());
    engine::Status status = engines_.Status();
    if (status.YTDLPPath.empty()) return core::Fail("yt-dlp motoru eksik");

    platform::ProcessOptions o;
    o.program = status.YTDLPPath;
    o.args = detail::buildPlaylistArgs(url);
    o.env = detail::kYTDLPEnvironment;
    o.hidden = true;
    o.stop = stop;
    std::string out, err;
    o.onStdout = [&out](std::string_view chunk) { out.append(chunk); };
    o.onStderr = [&err](std::string_view chunk) { err.append(chunk); };
    auto r = platform::RunProcess(o);
    if (!r) return core::Fail(r.error());
    using Outcome = platform::ProcessResult::Outcome;
    // After an exit or a signal the tool's own stderr explains the failure; any other outcome is
    // described by ExitStatusText.
    if (r->outcome == Outcome::Exited || r->outcome == Outcome::Signaled) {
        if (!r->Succeeded()) return core::Fail(core::Errorf("playlist okunamadı: %s", core::TrimSpace(err)));
    } else {
        return core::Fail(platform::ExitStatusText(*r));
    }
    return detail::parsePlaylistJSON(out);
}

}  // namespace download
