// The JSON reader through every record the programs read from outside: the
// settings file, the update state, the update plan, the feed manifest, the
// install record and yt-dlp's playlist listing. Each input goes through all
// of them. What a record accepts, written again, reads back to the same text.
#include "config/settings.h"
#include "core/text.h"
#include "download/playlist.h"
#include "download/progress_parser.h"
#include "fuzzsupport.h"
#include "json/json.h"
#include "update/manifest.h"
#include "update/plan.h"
#include "update/state.h"
#include "vlpackage/package.h"

namespace {

template <class T>
void RoundTrip(std::string_view in, T rec, std::string_view what) {
    if (!json::Read(in, rec)) return;
    for (json::Style style : {json::Style::Pretty, json::Style::Compact}) {
        const std::string text = json::Write(rec, style);
        T back{};
        fuzz::Check(json::Read(text, back).has_value(), what, in, text);
        fuzz::Check(json::Write(back, style) == text, what, in, text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in = fuzz::Text(data, size);
    RoundTrip(in, config::DefaultSettings(), "settings do not read back");
    RoundTrip(in, update::State{}, "update state does not read back");
    RoundTrip(in, update::Plan{}, "update plan does not read back");
    RoundTrip(in, vlpackage::Manifest{}, "install record does not read back");

    if (auto m = update::decodeManifest(in)) {
        (void)m->Validate("com.velantra.clipwell");
        (void)update::VerifyManifestSignature("LhsmmWKdxh5U2yWe24PpSWl+qSymSXHTnWrRTo0D9aQ=", *m);
        (void)update::ManifestSHA256Matches(m->SHA256, std::string(32, '\0'));
        auto payload = m->PayloadBytes();
        fuzz::Check(payload.has_value() && json::Parse(*payload).has_value(), "signed payload is not JSON", in);
        const std::string text = json::Write(*m);
        auto back = update::decodeManifest(text);
        fuzz::Check(back.has_value() && json::Write(*back) == text, "feed manifest does not read back", in, text);
    }

    if (auto list = download::detail::parsePlaylistJSON(in)) {
        for (const auto& item : list->Items) {
            fuzz::Check(!item.URL.empty() && !item.ID.empty() && !item.Title.empty(), "playlist item incomplete", in);
            fuzz::Check(core::TrimSpace(item.URL) == item.URL, "playlist address not trimmed", in, item.URL);
        }
    }
    return 0;
}
