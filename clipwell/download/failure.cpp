#include "download/failure.h"

#include <iterator>

#include "core/text.h"
#include "download/events.h"

namespace download::detail {

namespace {

constexpr advice kNotFound{"Adres bulunamadı: bağlantı yanlış ya da sayfa kaldırılmış.", kActionNone};
constexpr advice kAge{"Bu video yaş doğrulaması istiyor; oturum açılmadan indirilemez.", kActionNone};
constexpr advice kSignIn{"Site bu video için oturum açmanızı istiyor; video oturum açılmadan indirilemez.",
                         kActionNone};
constexpr advice kMembers{"Bu video yalnızca kanalın üyelerine açık; indirilemez.", kActionNone};
constexpr advice kPrivate{"Bu video özel: yalnızca sahibinin izin verdiği hesaplar izleyebilir.", kActionNone};
constexpr advice kGeo{"Bu video bulunduğunuz ülkede yayınlanmıyor (bölge kısıtlaması).", kActionNone};
constexpr advice kUnavailable{"Video kaldırılmış ya da artık erişilemiyor.", kActionNone};
constexpr advice kFFmpeg{"Dosyalar ffmpeg ile işlenemedi: ffmpeg'i kurun ya da yeniden kurun.", kActionFFmpeg};
constexpr advice kJSRuntime{
    "Site bir JavaScript çalışma zamanı istiyor: JS çalışma zamanını kurun ya da güncelleyin, ardından yt-dlp'yi "
    "güncelleyin.",
    kActionJSRuntime};
constexpr advice kUpdateYTDLP{"Site değişmiş olabilir: yt-dlp'yi güncelleyip yeniden deneyin.", kActionYTDLP};

enum class retry : std::uint8_t {
    none,       // says nothing about a retry
    permanent,  // no retry can fix it; wins over any network phrase
    network,    // worth another attempt
};

struct phrase {
    std::string_view text;  // lower case
    retry rule;
    const advice* says;  // nullptr: yt-dlp's own ERROR line says it best
};

// The phrases of yt-dlp's output that decide a failure. The first of them
// that occurred gives the advice, so the most telling come first: a missing
// page makes yt-dlp also print a network phrase ("Unable to download
// webpage"); a private video on a site that wants a JavaScript runtime also
// carries the runtime warning; a connection that broke down is not cured by
// a newer yt-dlp, so the network phrases come before those advising one.
constexpr phrase kPhrases[] = {
    {"http error 404", retry::permanent, &kNotFound},
    {"http error 410", retry::permanent, &kNotFound},
    // "Sign in to confirm your age" is about age, not a plain sign-in.
    {"confirm your age", retry::permanent, &kAge},
    {"sign in to confirm", retry::permanent, &kSignIn},
    {"members-only", retry::permanent, &kMembers},
    {"private video", retry::permanent, &kPrivate},
    // "The uploader has not made this video available in your country",
    // "This video is not available from your location due to geo restriction".
    {"available in your country", retry::permanent, &kGeo},
    {"from your location", retry::permanent, &kGeo},
    {"geo restriction", retry::permanent, &kGeo},
    {"geo-restricted", retry::permanent, &kGeo},
    {"video unavailable", retry::permanent, &kUnavailable},
    {"this video is unavailable", retry::permanent, &kUnavailable},
    {"copyright", retry::permanent, nullptr},
    {"unsupported url", retry::permanent, nullptr},
    {"playlist does not exist", retry::permanent, nullptr},

    // Merging and converting need ffmpeg.
    {"ffmpeg not found", retry::none, &kFFmpeg},
    {"ffmpeg is not installed", retry::none, &kFFmpeg},
    {"ffmpeg exited with code", retry::none, &kFFmpeg},
    {"postprocessing:", retry::none, &kFFmpeg},

    {"timed out", retry::network, nullptr},
    {"timeout", retry::network, nullptr},
    {"temporary failure", retry::network, nullptr},
    {"network is unreachable", retry::network, nullptr},
    {"no route to host", retry::network, nullptr},
    {"connection reset", retry::network, nullptr},
    {"connection aborted", retry::network, nullptr},
    {"connection refused", retry::network, nullptr},
    {"connection timed out", retry::network, nullptr},
    {"remote end closed connection", retry::network, nullptr},
    {"unable to download webpage", retry::network, nullptr},
    {"unable to download api page", retry::network, nullptr},
    {"tls handshake timeout", retry::network, nullptr},
    {"name resolution", retry::network, nullptr},
    {"resolve host", retry::network, nullptr},
    {"dns", retry::network, nullptr},
    {"http error 5", retry::network, nullptr},
    {"http error 429", retry::network, nullptr},
    {"incomplete read", retry::network, nullptr},
    {"read tcp", retry::network, nullptr},
    {"write tcp", retry::network, nullptr},
    {"proxyerror", retry::network, nullptr},

    // Today's sites solve challenges in JavaScript ("No supported JavaScript
    // runtime could be found" is yt-dlp's warning without one); the signature
    // and "nsig" failures follow from a missing or old runtime.
    {"no supported javascript runtime", retry::none, &kJSRuntime},
    {"nsig extraction failed", retry::none, &kJSRuntime},
    {"signature extraction failed", retry::none, &kJSRuntime},
    // yt-dlp no longer understands the site.
    {"unable to extract", retry::none, &kUpdateYTDLP},
    {"requested format is not available", retry::permanent, &kUpdateYTDLP},
    {"http error 403", retry::none, &kUpdateYTDLP},
};
static_assert(std::size(kPhrases) <= 64);

constexpr std::uint64_t maskOf(retry r) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < std::size(kPhrases); ++i) {
        if (kPhrases[i].rule == r) m |= std::uint64_t{1} << i;
    }
    return m;
}
constexpr std::uint64_t kPermanentMask = maskOf(retry::permanent);
constexpr std::uint64_t kNetworkMask = maskOf(retry::network);

// Every phrase is lower case, holds a "t", "d", "x" or "y", and none starts
// or ends with white space or holds a line feed (which a line-by-line look
// relies on).
constexpr bool phrasesFitTheFilter() {
    for (const phrase& p : kPhrases) {
        if (p.text.find_first_of("tdxy") == std::string_view::npos) return false;
        if (p.text.find('\n') != std::string_view::npos || p.text.front() == ' ' || p.text.back() == ' ') return false;
        for (char c : p.text) {
            if (c >= 'A' && c <= 'Z') return false;
        }
    }
    return true;
}
static_assert(phrasesFitTheFilter());

}  // namespace

// False when text holds no "t", "d", "x" or "y" in either letter case, so no
// phrase either. Progress lines as we ask for them have none of these
// letters, so most chunks of output are passed over whole, in blocks the
// compiler turns into vector instructions.
bool mayHoldPhrase(std::string_view text) {
    auto hit = [](unsigned char c) {
        c |= 0x20;  // only "T" and "t" become "t", and so on
        return static_cast<unsigned char>((c == 't') | (c == 'd') | (c == 'x') | (c == 'y'));
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (; i + 64 <= n; i += 64) {
        unsigned char any = 0;
        for (int j = 0; j < 64; ++j) any |= hit(p[i + j]);
        if (any) return true;
    }
    for (; i < n; ++i) {
        if (hit(p[i])) return true;
    }
    return false;
}

void retryEvidence::scan(std::string_view text, bool prefiltered) {
    if (!prefiltered && !mayHoldPhrase(text)) return;
    lower_.assign(text);
    for (char& c : lower_) c = core::LowerASCII(c);
    for (std::size_t i = 0; i < std::size(kPhrases); ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if ((seen_ & bit) == 0 && lower_.find(kPhrases[i].text) != std::string::npos) seen_ |= bit;
    }
}

bool retryEvidence::retryable() const { return !permanent() && (seen_ & kNetworkMask) != 0; }

bool retryEvidence::permanent() const { return (seen_ & kPermanentMask) != 0; }

const advice* retryEvidence::advised() const {
    for (std::size_t i = 0; i < std::size(kPhrases); ++i) {
        if (seen_ & (std::uint64_t{1} << i)) return kPhrases[i].says;
    }
    return nullptr;
}

std::string boundedErrorLine(std::string_view line) {
    if (line.size() <= kMaxErrorLineBytes) return std::string(line);
    std::size_t cut = kMaxErrorLineBytes;
    // Back to the first byte of a character (UTF-8 continuation bytes are 10xxxxxx).
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    std::string out(line.substr(0, cut));
    out += "…";
    return out;
}

failureReport describeFailure(std::string_view error, const retryEvidence& evidence, std::string_view lastError) {
    failureReport r{std::string(error), std::string(kActionNone)};
    if (const advice* a = evidence.advised()) {
        r.message += "\n";
        r.message += a->text;
        r.action = a->action;
    } else if (!lastError.empty()) {
        r.message += "\n";
        r.message += lastError;
    }
    return r;
}

}  // namespace download::detail
