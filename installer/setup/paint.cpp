// What the installer window shows, element by element, in painting order.
#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "setup/cmdline.h"
#include "setup/ui.h"

namespace setup {

namespace {

// Code points of UTF-8 text; a broken byte stands for itself as U+FFFD.
std::vector<char32_t> decode(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The leading bits of the first byte give the sequence length; 0 marks a continuation byte
        // or another value that cannot start a character.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // Checking the length before the loop keeps s[i + k] inside the text when a sequence is
        // cut off at the end.
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            ok = (cb & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C4 B1 starts with 4 and becomes (4 << 6) |
            // 0x31 = 0x131, the dotless ı.
            cp = (cp << 6) | (cb & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Skips one byte rather than the announced length, so a valid character right after a
            // broken lead byte is still decoded.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Appends cp in the shortest UTF-8 form, the counterpart of decode: 0x15E (Ş) gives C5 9E.
void encode(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Works on code points, so it also finds separators that take several bytes in UTF-8, such as the
// no-break space 0xA0.
bool isSpace(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Language-neutral upper case for the scripts a product name is written in
// (Latin, Greek, Cyrillic): "i" becomes "I" and dotless "ı" becomes "I".
char32_t toUpper(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c == 0xB5) return 0x39C;
    // 0xF7 is the division sign in the middle of the letters and has no upper case.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    if (c == 0xFF) return 0x178;
    // Must come before the next range, whose odd-to-even rule would turn 0x131 into 0x130, the
    // dotted İ.
    if (c == 0x131) return 'I';
    // In these ranges capitals are even and small letters odd: ş 0x15F becomes 0x15E.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c - 1 : c;
    // Here the parity is reversed, with capitals odd: ź 0x17A becomes 0x179.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    if (c == 0x17F) return 'S';
    // The final sigma shares its capital with the ordinary one. The range below would give 0x3A2,
    // which is no letter.
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

}  // namespace

// Pale badge background for a status colour. Matching is exact, and a colour not listed gets the
// pale blue that also belongs to 0x2563EB.
Color lighten(Color c) {
    if (c == rgb(0xEF4444)) return rgb(0xFEE2E2);
    if (c == rgb(0x22C55E)) return rgb(0xDCFCE7);
    if (c == rgb(0x0EA5E9)) return rgb(0xE0F2FE);
    return rgb(0xDBEAFE);
}

// Takes the first two letters of a single word, or the first letter of each of the first two
// words; further words are ignored. The name is decoded first so that a letter of several bytes is
// neither split nor missed by toUpper.
std::string productInitials(std::string_view name) {
    const std::vector<char32_t> cps = decode(core::TrimSpace(name));
    std::vector<std::vector<char32_t>> words;
    bool inWord = false;
    for (char32_t c : cps) {
        if (isSpace(c)) {
            inWord = false;
            continue;
        }
        // A word is opened only when its first character arrives, so runs of spaces create no
        // empty words and index 0 exists in each stored word.
        if (!inWord) words.emplace_back();
        words.back().push_back(c);
        inWord = true;
    }
    if (words.empty()) return "VL";
    std::string out;
    if (words.size() == 1) {
        // The size check covers a one-letter name: "x" gives "X".
        for (std::size_t i = 0; i < words[0].size() && i < 2; ++i) encode(out, toUpper(words[0][i]));
    } else {
        encode(out, toUpper(words[0][0]));
        encode(out, toUpper(words[1][0]));
    }
    return out;
}

// The border is no outline but a larger shape: the face, inset by one pixel on each side, is
// painted over it and leaves a ring visible. Being disabled changes the colours only.
void drawButton(Canvas& c, Rect r, std::string_view label, bool enabled, Font f) {
    c.fillRoundRect(r, 8, enabled ? rgb(0xCBD5E1) : rgb(0xE2E8F0));
    c.fillRoundRect({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, 8, enabled ? rgb(0xFFFFFF) : rgb(0xF8FAFC));
    c.drawText(label, {r.left + 8, r.top + 6, r.right - 8, r.bottom - 6}, enabled ? rgb(0x0F172A) : rgb(0x94A3B8), f,
               align::C);
}

// Later calls cover earlier ones, so the order is part of the result: page, panel and card come
// before what lies on them. It changes no state and repaints the whole window from the current
// fields.
void installerUI::paint(Canvas& c) const {
    c.fillRect({0, 0, 920, 620}, rgb(0xF7F9FC));
    paintTitleBar(c);

    c.fillRoundRect({24, 60, 284, 560}, 18, rgb(0x0F172A));
    if (!c.drawIcon(48, 92, 48)) {
        c.fillRoundRect({48, 92, 96, 140}, 13, rgb(0x2563EB));
        c.drawText("VL", {48, 102, 96, 132}, rgb(0xFFFFFF), Font::title, align::C);
    }
    c.drawText("Velan", {116, 98, 187, 120}, rgb(0xFFFFFF), Font::ui, align::L);
    // The name is split because each drawText call has a single colour; the second part starts at
    // a fixed x = 174, whatever width the first one took.
    c.drawText("tra", {174, 98, 232, 120}, rgb(0xEF4444), Font::ui, align::L);
    c.drawText("Installer", {116, 124, 230, 146}, rgb(0x94A3B8), Font::small, align::L);
    paintStages(c);
    c.drawText("Güvenli Kurulum", {48, 472, 238, 498}, rgb(0xE2E8F0), Font::ui, align::L);
    c.drawText(kMakerSite, {48, 500, 238, 522}, rgb(0x94A3B8), Font::small, align::L);

    c.fillRoundRect({320, 80, 872, 484}, 20, rgb(0xFFFFFF));
    c.fillRoundRect({344, 106, 848, 210}, 18, rgb(0xEFF6FF));
    c.fillRoundRect({368, 132, 424, 188}, 13, rgb(0x2563EB));
    const std::string name = productName();
    c.drawText(productInitials(name), {368, 144, 424, 176}, rgb(0xFFFFFF), Font::ui, align::C);
    c.drawText("Kurulum paketi", {444, 126, 640, 148}, rgb(0x2563EB), Font::small, align::L);
    c.drawText(name, {444, 152, 818, 182}, rgb(0x0F172A), Font::title, align::LE);
    std::string publisher(core::TrimSpace(ctx.manifest.Product.Publisher));
    // Tested after trimming, so a publisher of spaces alone also gets the replacement text.
    if (publisher.empty()) publisher = "Bilinmeyen yayıncı";
    std::string version(core::TrimSpace(ctx.manifest.Product.Version));
    if (version.empty()) version = "1.0.0";
    c.drawText(core::Sprintf("%s  •  v%s", publisher, version), {444, 184, 818, 202}, rgb(0x475569), Font::small,
               align::LE);
    // The badge lies on the product header, so it has to follow the header's fill.
    paintStatusBadge(c);

    c.fillRoundRect({344, 234, 848, 336}, 14, rgb(0xF8FAFC));
    c.drawText("Kurulum konumu", {368, 258, 560, 280}, rgb(0x64748B), Font::small, align::L);
    c.drawText(ctx.installDir, {368, 286, 720, 318}, rgb(0x0F172A), Font::small, align::W);
    c.drawText(status, {344, 362, 828, 388}, rgb(0x0F172A), Font::ui, align::LE);
    c.drawText(detail, {344, 392, 828, 428}, rgb(0x475569), Font::small, align::W);
    paintProgress(c);
    c.drawText(core::Sprintf("%d%%", percent), {800, 434, 846, 452}, rgb(0x2563EB), Font::mono, align::R);
    c.drawText("Velantra Installer tarafından hazırlanmıştır.", {344, 496, 640, 518}, rgb(0x94A3B8), Font::small,
               align::L);
    // Must follow the location box, which would otherwise cover the folder button: the button at
    // 736,279 lies inside the box that spans 344,234 to 848,336.
    paintButtons(c);
}

void installerUI::paintTitleBar(Canvas& c) const {
    c.fillRoundRect({0, 0, 920, 52}, 0, rgb(0xF7F9FC));
    c.drawText(productName() + " Kurulum", {48, 13, 420, 36}, rgb(0x475569), Font::small, align::LE);
    c.drawText("Velantra Installer", {420, 13, 620, 36}, rgb(0x94A3B8), Font::small, align::CH);
    c.fillRoundRect({824, 8, 864, 38}, 8, rgb(0xEFF6FF));
    c.drawText("\u2212", {824, 10, 864, 34}, rgb(0x475569), Font::ui, align::C);
    c.fillRoundRect({868, 8, 908, 38}, 8, rgb(0xFEE2E2));
    c.drawText("\u00D7", {868, 10, 908, 34}, rgb(0xB91C1C), Font::ui, align::C);
}

void installerUI::paintStages(Canvas& c) const {
    static constexpr std::string_view kLabels[] = {"Hazırlık", "Dosyalar", "Kısayollar", "Tamamlandı"};
    for (int i = 0; i < 4; ++i) {
        const int y = 194 + 54 * i;
        // stage goes no further than the last index in normal display, so i < stage alone would
        // never tick the fourth entry; a successful finish does that.
        const bool done = i < stage || (i == 3 && finished && !failed);
        const bool current = !done && i == stage;
        c.fillEllipse({52, y, 76, y + 24}, done ? rgb(0x22C55E) : current ? rgb(0x2563EB) : rgb(0x334155));
        c.drawText(done ? std::string("\u2713") : std::to_string(i + 1), {52, y + 2, 76, y + 23}, rgb(0xFFFFFF),
                   Font::small, align::C);
        c.drawText(kLabels[i], {96, y + 1, 242, y + 26},
                   done      ? rgb(0xE2E8F0)
                   : current ? rgb(0xFFFFFF)
                             : rgb(0x94A3B8),
                   Font::ui, align::L);
        // Joins a circle to the next: for the first, y runs from 224 to 237, between the circle's
        // bottom at 218 and the next top at 248. The last stage has nothing below it.
        if (i < 3) c.drawLine(64, y + 30, 64, y + 43, rgb(0x334155), 2);
    }
}

// The conditions run from weakest to strongest, and a later match overwrites an earlier one. Thus
// failed wins even when finished is set, or when the installation never started.
void installerUI::paintStatusBadge(Canvas& c) const {
    std::string_view text = "Hazır";
    Color colour = rgb(0x2563EB);
    if (started && !finished) {
        text = "Kuruluyor";
        colour = rgb(0x0EA5E9);
    }
    if (finished && !failed) {
        text = "Tamamlandı";
        colour = rgb(0x22C55E);
    }
    if (failed) {
        text = "Hata";
        colour = rgb(0xEF4444);
    }
    c.fillRoundRect({736, 120, 828, 148}, 13, lighten(colour));
    c.drawText(text, {748, 125, 816, 143}, colour, Font::small, align::C);
}

void installerUI::paintProgress(Canvas& c) const {
    c.fillRoundRect({344, 436, 784, 448}, 7, rgb(0xE2E8F0));
    // The track is 784 - 344 = 440 pixels wide: 42% gives 184.8, cut to 184. There is no upper
    // limit here, so percent must not exceed 100 for the fill to stay in the track.
    int w = static_cast<int>(std::floor(440.0 * percent / 100.0));
    if (w < 1) return;
    // A visible fill is at least as wide as the bar is high, which leaves room for its rounded
    // ends: 1% gives 4 pixels and is drawn as 12.
    w = std::max(w, 12);
    const Color fill = failed ? rgb(0xEF4444) : finished ? rgb(0x22C55E) : rgb(0x2563EB);
    c.fillRoundRect({344, 436, 344 + w, 448}, 7, fill);
}

void installerUI::paintButtons(Canvas& c) const {
    // Both lower buttons are off only while an installation is running. The folder button stays
    // off after the start, even once finished.
    const bool usable = !started || finished;
    drawButton(c, {736, 279, 828, 313}, "Konum seç", !started, Font::small);
    drawButton(c, {648, 512, 748, 548}, "İptal", usable, Font::ui);
    drawButton(c, {768, 512, 868, 548}, finished ? "Kapat" : "Kur", usable, Font::ui);
}

}  // namespace setup
