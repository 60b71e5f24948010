/*
 * Checks the window's painting without a screen: an installerUI is put into a given state, painted
 * onto a RecordingCanvas, and the recorded DrawOps are compared with expected ones. One test
 * compares the complete call sequence of the ready window. The others cut out the parts that
 * depend on state, finding them by rectangle or by position in the sequence, so moving an element
 * or changing the painting order affects the helpers too. The initials and badge colours are also
 * tested directly, without a canvas.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "setup/ui.h"
#include "support/nowindow.h"
#include "support/recordingcanvas.h"

namespace {

using setup::DrawOp;
using setup::Font;
using setup::Rect;
using setup::rgb;
namespace align = setup::align;

using setup::NoWindow;

DrawOp Fill(Rect r, std::uint32_t hex) { return {DrawOp::FillRect, r, rgb(hex)}; }
// The number after the colour holds the corner size here and the pen width in Line.
DrawOp Round(Rect r, int corner, std::uint32_t hex) { return {DrawOp::RoundRect, r, rgb(hex), corner}; }
DrawOp Ellipse(Rect r, std::uint32_t hex) { return {DrawOp::Ellipse, r, rgb(hex)}; }
// For a line the rectangle holds the two end points, x1, y1, x2, y2, not a box.
DrawOp Line(Rect r, std::uint32_t hex, int width) { return {DrawOp::Line, r, rgb(hex), width}; }
// The 0 fills the place of corner or width, which text does not use.
DrawOp Text(std::string text, Rect r, std::uint32_t hex, Font f, unsigned fmt) {
    return {DrawOp::Text, r, rgb(hex), 0, std::move(text), f, fmt};
}
// The three calls expected from drawButton, written out again rather than taken from it. A change
// of its insets or colours has to be made here as well.
std::vector<DrawOp> Button(Rect r, std::string label, bool enabled, Font f) {
    return {Round(r, 8, enabled ? 0xCBD5E1 : 0xE2E8F0),
            Round({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, 8, enabled ? 0xFFFFFF : 0xF8FAFC),
            Text(std::move(label), {r.left + 8, r.top + 6, r.right - 8, r.bottom - 6}, enabled ? 0x0F172A : 0x94A3B8, f,
                 align::C)};
}

class Painting : public ::testing::Test {
protected:
    // The default publisher has a space at both ends, so tests that use it also cover trimming.
    setup::installContext Context(std::string name = "Clipwell", std::string publisher = " Velantra Yazılım ",
                                  std::string version = "1.0.1") {
        setup::installContext ctx;
        // The manifest takes the version before the publisher, unlike the parameters above.
        ctx.manifest.Product = {std::move(name), std::move(version), std::move(publisher), "Velantra",
                                "VelantraClipwell.exe"};
        ctx.installDir = "C:\\Users\\u\\AppData\\Local\\Velantra\\Clipwell";
        return ctx;
    }
    // Returns the calls of one complete paint. With icon set, the canvas records an icon in place
    // of the blue tile and its text.
    std::vector<DrawOp> Paint(const setup::installerUI& ui, bool icon = false) {
        setup::RecordingCanvas c(icon);
        ui.paint(c);
        return c.ops;
    }
    // The calls drawn in r, in order.
    static std::vector<DrawOp> In(const std::vector<DrawOp>& ops, Rect r) {
        // Compares the rectangle exactly; a call that merely lies inside r is not returned.
        std::vector<DrawOp> out;
        for (const auto& op : ops)
            if (op.r == r) out.push_back(op);
        return out;
    }
    // Gives the first text with exactly this rectangle, or nullopt. Tests that dereference the
    // result rely on the text being drawn in each state they cover.
    static std::optional<DrawOp> TextIn(const std::vector<DrawOp>& ops, Rect r) {
        for (const auto& op : ops)
            if (op.kind == DrawOp::Text && op.r == r) return op;
        return std::nullopt;
    }
    // Expected calls of one stage in painting order: circle, number or tick, label and, except for
    // the last stage, the connector. A state other than "done" or "current" counts as still to
    // come.
    static std::vector<DrawOp> Stage(int i, const char* state) {
        const int y = 194 + 54 * i;
        static const char* labels[] = {"Hazırlık", "Dosyalar", "Kısayollar", "Tamamlandı"};
        const std::string s = state;
        std::vector<DrawOp> ops = {
            Ellipse({52, y, 76, y + 24}, s == "done"      ? 0x22C55E
                                         : s == "current" ? 0x2563EB
                                                          : 0x334155),
            Text(s == "done" ? "✓" : std::to_string(i + 1), {52, y + 2, 76, y + 23}, 0xFFFFFF, Font::small, align::C),
            Text(labels[i], {96, y + 1, 242, y + 26},
                 s == "done"      ? 0xE2E8F0
                 : s == "current" ? 0xFFFFFF
                                  : 0x94A3B8,
                 Font::ui, align::L)};
        if (i < 3) ops.push_back(Line({64, y + 30, 64, y + 43}, 0x334155, 2));
        return ops;
    }
    // Cuts out the stage list, from the first ellipse up to but not including the text painted
    // right after it. This works because the window draws no ellipse before the stages.
    static std::vector<DrawOp> StagesOf(const std::vector<DrawOp>& ops) {
        auto a = std::find_if(ops.begin(), ops.end(), [](const DrawOp& op) { return op.kind == DrawOp::Ellipse; });
        auto b = std::find_if(ops.begin(), ops.end(), [](const DrawOp& op) { return op.text == "Güvenli Kurulum"; });
        return {a, b};
    }
    // Needs four states, one per stage, since the loop reads indexes 0 to 3. The result has 4 * 3
    // + 3 = 15 calls.
    static std::vector<DrawOp> Stages(std::vector<const char*> states) {
        std::vector<DrawOp> out;
        for (int i = 0; i < 4; ++i) {
            auto s = Stage(i, states[i]);
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    }
    // Three buttons of three calls each are the last things painted, so they are the final nine
    // entries. Anything painted after them would shift this window.
    static std::vector<DrawOp> Buttons(const std::vector<DrawOp>& ops) { return {ops.end() - 9, ops.end()}; }
    // folder switches the folder button and others the two lower ones, because the two groups
    // follow different conditions. start is the label of the last button.
    static std::vector<DrawOp> ButtonsFor(bool folder, bool others, std::string start) {
        std::vector<DrawOp> out = Button({736, 279, 828, 313}, "Konum seç", folder, Font::small);
        for (auto& op : Button({648, 512, 748, 548}, "İptal", others, Font::ui)) out.push_back(op);
        for (auto& op : Button({768, 512, 868, 548}, start, others, Font::ui)) out.push_back(op);
        return out;
    }
    // Background first, then text, which is also the order in which the badge is painted.
    static std::vector<DrawOp> Badge(const std::vector<DrawOp>& ops) {
        auto out = In(ops, {736, 120, 828, 148});
        for (auto& op : In(ops, {748, 125, 816, 143})) out.push_back(op);
        return out;
    }
    // Recognises track and fill by their common top and bottom, because the right edge of the fill
    // changes with the percentage. One entry means that no fill was drawn.
    static std::vector<DrawOp> Progress(const std::vector<DrawOp>& ops) {
        std::vector<DrawOp> out;
        for (const auto& op : ops)
            if (op.kind == DrawOp::RoundRect && op.r.top == 436 && op.r.bottom == 448) out.push_back(op);
        return out;
    }

    NoWindow win;
};

TEST_F(Painting, ReadyWindowElementByElement) {
    setup::installerUI ui(Context(), win, setup::InstallSystem{});
    // The complete list in painting order. It is built in pieces: fixed calls, the stages, further
    // fixed calls, and the buttons at the end.
    std::vector<DrawOp> want = {
        Fill({0, 0, 920, 620}, 0xF7F9FC),
        Round({0, 0, 920, 52}, 0, 0xF7F9FC),
        Text("Clipwell Kurulum", {48, 13, 420, 36}, 0x475569, Font::small, align::LE),
        Text("Velantra Installer", {420, 13, 620, 36}, 0x94A3B8, Font::small, align::CH),
        Round({824, 8, 864, 38}, 8, 0xEFF6FF),
        Text("−", {824, 10, 864, 34}, 0x475569, Font::ui, align::C),
        Round({868, 8, 908, 38}, 8, 0xFEE2E2),
        Text("×", {868, 10, 908, 34}, 0xB91C1C, Font::ui, align::C),
        Round({24, 60, 284, 560}, 18, 0x0F172A),
        Round({48, 92, 96, 140}, 13, 0x2563EB),
        Text("VL", {48, 102, 96, 132}, 0xFFFFFF, Font::title, align::C),
        Text("Velan", {116, 98, 187, 120}, 0xFFFFFF, Font::ui, align::L),
        Text("tra", {174, 98, 232, 120}, 0xEF4444, Font::ui, align::L),
        Text("Installer", {116, 124, 230, 146}, 0x94A3B8, Font::small, align::L),
    };
    for (auto& op : Stages({"current", "next", "next", "next"})) want.push_back(op);
    for (auto op : {
             Text("Güvenli Kurulum", {48, 472, 238, 498}, 0xE2E8F0, Font::ui, align::L),
             Text("www.velantra.com", {48, 500, 238, 522}, 0x94A3B8, Font::small, align::L),
             Round({320, 80, 872, 484}, 20, 0xFFFFFF),
             Round({344, 106, 848, 210}, 18, 0xEFF6FF),
             Round({368, 132, 424, 188}, 13, 0x2563EB),
             Text("CL", {368, 144, 424, 176}, 0xFFFFFF, Font::ui, align::C),
             Text("Kurulum paketi", {444, 126, 640, 148}, 0x2563EB, Font::small, align::L),
             Text("Clipwell", {444, 152, 818, 182}, 0x0F172A, Font::title, align::LE),
             Text("Velantra Yazılım  •  v1.0.1", {444, 184, 818, 202}, 0x475569, Font::small, align::LE),
             Round({736, 120, 828, 148}, 13, 0xDBEAFE),
             Text("Hazır", {748, 125, 816, 143}, 0x2563EB, Font::small, align::C),
             Round({344, 234, 848, 336}, 14, 0xF8FAFC),
             Text("Kurulum konumu", {368, 258, 560, 280}, 0x64748B, Font::small, align::L),
             Text("C:\\Users\\u\\AppData\\Local\\Velantra\\Clipwell", {368, 286, 720, 318}, 0x0F172A, Font::small,
                  align::W),
             Text("Kurulum başlatılmaya hazır.", {344, 362, 828, 388}, 0x0F172A, Font::ui, align::LE),
             Text(std::string(setup::kReadyDetail), {344, 392, 828, 428}, 0x475569, Font::small, align::W),
             Round({344, 436, 784, 448}, 7, 0xE2E8F0),
             Text("0%", {800, 434, 846, 452}, 0x2563EB, Font::mono, align::R),
             Text("Velantra Installer tarafından hazırlanmıştır.", {344, 496, 640, 518}, 0x94A3B8, Font::small,
                  align::L),
         })
        want.push_back(op);
    for (auto& op : ButtonsFor(true, true, "Kur")) want.push_back(op);

    const auto got = Paint(ui);
    // The fatal size check comes first, so that the loop cannot read past the end of got when
    // calls are missing.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "call " << i;
}

TEST_F(Painting, TheProgramIconReplacesTheInitialsTile) {
    setup::installerUI ui(Context(), win, setup::InstallSystem{});
    const auto ops = Paint(ui, true);
    // Index 9 follows the page fill, seven title bar calls and the side panel. For an icon the
    // last two values are its size, not a right and bottom edge.
    EXPECT_EQ(ops[9], (DrawOp{DrawOp::Icon, {48, 92, 48, 48}}));
    EXPECT_EQ(ops[10], Text("Velan", {116, 98, 187, 120}, 0xFFFFFF, Font::ui, align::L));
    // The text of the tile must vanish along with the tile, or it would be written over the icon.
    EXPECT_TRUE(In(ops, {48, 102, 96, 132}).empty());
}

// Runs the state-dependent parts through combinations of progress and flags, each compared with
// its own expected calls.
TEST_F(Painting, States) {
    struct Case {
        const char* name;
        int stage, percent;
        bool started, finished, failed;
        std::vector<const char*> stages;
        std::vector<DrawOp> badge;
        std::vector<DrawOp> progress;
        std::vector<DrawOp> buttons;
        std::string percentText;
    };
    // The full-width track is expected in each case, with or without a fill on it.
    const DrawOp track = Round({344, 436, 784, 448}, 7, 0xE2E8F0);
    // Fill edges follow from 344 plus the share of 440 pixels: 50% ends at 344 + 220 = 564 and
    // 100% at 784, while 1% is raised to the minimum and ends at 356. The refused choice sets
    // failed without started: the badge shows the error, but all buttons stay enabled, so another
    // attempt is possible.
    const Case cases[] = {
        {"installing at 42%",
         1,
         42,
         true,
         false,
         false,
         {"done", "current", "next", "next"},
         {Round({736, 120, 828, 148}, 13, 0xE0F2FE),
          Text("Kuruluyor", {748, 125, 816, 143}, 0x0EA5E9, Font::small, align::C)},
         {track, Round({344, 436, 528, 448}, 7, 0x2563EB)},
         ButtonsFor(false, false, "Kur"),
         "42%"},
        {"finished",
         3,
         100,
         true,
         true,
         false,
         {"done", "done", "done", "done"},
         {Round({736, 120, 828, 148}, 13, 0xDCFCE7),
          Text("Tamamlandı", {748, 125, 816, 143}, 0x22C55E, Font::small, align::C)},
         {track, Round({344, 436, 784, 448}, 7, 0x22C55E)},
         ButtonsFor(false, true, "Kapat"),
         "100%"},
        {"failed",
         0,
         0,
         true,
         true,
         true,
         {"current", "next", "next", "next"},
         {Round({736, 120, 828, 148}, 13, 0xFEE2E2),
          Text("Hata", {748, 125, 816, 143}, 0xEF4444, Font::small, align::C)},
         {track},
         ButtonsFor(false, true, "Kapat"),
         "0%"},
        {"refused choice",
         0,
         0,
         false,
         false,
         true,
         {"current", "next", "next", "next"},
         {Round({736, 120, 828, 148}, 13, 0xFEE2E2),
          Text("Hata", {748, 125, 816, 143}, 0xEF4444, Font::small, align::C)},
         {track},
         ButtonsFor(true, true, "Kur"),
         "0%"},
        {"1% draws the least fill",
         0,
         1,
         true,
         false,
         false,
         {"current", "next", "next", "next"},
         {Round({736, 120, 828, 148}, 13, 0xE0F2FE),
          Text("Kuruluyor", {748, 125, 816, 143}, 0x0EA5E9, Font::small, align::C)},
         {track, Round({344, 436, 356, 448}, 7, 0x2563EB)},
         ButtonsFor(false, false, "Kur"),
         "1%"},
        {"failed with a percent shows red",
         2,
         50,
         true,
         true,
         true,
         {"done", "done", "current", "next"},
         {Round({736, 120, 828, 148}, 13, 0xFEE2E2),
          Text("Hata", {748, 125, 816, 143}, 0xEF4444, Font::small, align::C)},
         {track, Round({344, 436, 564, 448}, 7, 0xEF4444)},
         ButtonsFor(false, true, "Kapat"),
         "50%"},
    };
    for (const auto& c : cases) {
        // Adds the case name to failures, which would otherwise all point to the same lines.
        SCOPED_TRACE(c.name);
        setup::installerUI ui(Context(), win, setup::InstallSystem{});
        // The fields are set directly, so no installation has to run to reach a state.
        ui.stage = c.stage;
        ui.percent = c.percent;
        ui.started = c.started;
        ui.finished = c.finished;
        ui.failed = c.failed;
        const auto ops = Paint(ui);
        EXPECT_EQ(StagesOf(ops), Stages(c.stages));
        EXPECT_EQ(Badge(ops), c.badge);
        EXPECT_EQ(Progress(ops), c.progress);
        EXPECT_EQ(Buttons(ops), c.buttons);
        // The percentage label is painted even at 0%, so the result is not empty here.
        EXPECT_EQ(TextIn(ops, {800, 434, 846, 452})->text, c.percentText);
    }
}

TEST_F(Painting, FinishedWithWarningsShowsTheSummary) {
    setup::installerUI ui(Context(), win, setup::InstallSystem{});
    ui.started = ui.finished = true;
    ui.stage = 3;
    ui.percent = 100;
    ui.status = "Kurulum tamamlandı.";
    // A text of several lines with warnings must reach the canvas whole and in the usual
    // rectangle; fitting it there is left to the format flags.
    ui.detail = "Clipwell başarıyla kuruldu.\r\n\r\nHedef klasör:\r\nC:\\x\r\n\r\nUyarılar:\r\n- bir\r\n- iki";
    const auto ops = Paint(ui);
    // Comparing the optional itself means that a missing text fails the check instead of being
    // dereferenced.
    EXPECT_EQ(TextIn(ops, {344, 362, 828, 388}),
              Text("Kurulum tamamlandı.", {344, 362, 828, 388}, 0x0F172A, Font::ui, align::LE));
    EXPECT_EQ(TextIn(ops, {344, 392, 828, 428}),
              Text(ui.detail, {344, 392, 828, 428}, 0x475569, Font::small, align::W));
}

// Covers blank and padded manifest values. Outer spaces are removed while the double space inside
// the name stays visible, yet it adds no empty word to the initials. A blank name is replaced
// before the initials are formed, hence "VI" from the replacement title and not "VL".
TEST_F(Painting, NameAndPublisherFallbacks) {
    const struct {
        std::string name, publisher, version;
        std::string title, shown, initials, publisherLine;
    } cases[] = {
        {"  ", "", "", "Velantra Installer Kurulum", "Velantra Installer", "VI", "Bilinmeyen yayıncı  •  v1.0.0"},
        {" Clip  Well Pro ", " \t", " 2.0 ", "Clip  Well Pro Kurulum", "Clip  Well Pro", "CW",
         "Bilinmeyen yayıncı  •  v2.0"},
    };
    for (const auto& c : cases) {
        setup::installerUI ui(Context(c.name, c.publisher, c.version), win, setup::InstallSystem{});
        const auto ops = Paint(ui);
        // The title bar and the header must agree on the name, so both places are checked along
        // with the initials.
        EXPECT_EQ(TextIn(ops, {48, 13, 420, 36})->text, c.title);
        EXPECT_EQ(TextIn(ops, {444, 152, 818, 182})->text, c.shown);
        EXPECT_EQ(TextIn(ops, {368, 144, 424, 176})->text, c.initials);
        EXPECT_EQ(TextIn(ops, {444, 184, 818, 202})->text, c.publisherLine);
    }
}

TEST(ProductInitials, Cases) {
    // Covers one word, several words, blank input and letters outside ASCII. "velantra clip well"
    // shows that a third word is ignored, and "x" that a single letter is enough.
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"Clipwell", "CL"},
        {"clipwell", "CL"},
        {"x", "X"},
        {"velantra clip well", "VC"},
        {"  \t ", "VL"},
        {"", "VL"},
        {"ışık", "IŞ"},           // language-neutral: dotless i becomes I
        {"istanbul ofisi", "IO"},  // and i becomes I, not İ
        {"çağrı merkezi", "ÇM"},
        {"élan", "ÉL"},
        {"ёлка", "ЁЛ"},
        {"\U0001D4B3yz", "\U0001D4B3Y"},  // a code point beyond the basic plane stays whole
        {"A\u00A0B", "AB"},               // no-break space separates words
    };
    for (const auto& c : cases) EXPECT_EQ(setup::productInitials(c.in), c.want) << c.in;
}

// Fixes each pale colour, including the blue given to a colour that is not in the table.
TEST(Lighten, BadgeColours) {
    EXPECT_EQ(setup::lighten(rgb(0xEF4444)), rgb(0xFEE2E2));
    EXPECT_EQ(setup::lighten(rgb(0x22C55E)), rgb(0xDCFCE7));
    EXPECT_EQ(setup::lighten(rgb(0x0EA5E9)), rgb(0xE0F2FE));
    EXPECT_EQ(setup::lighten(rgb(0x2563EB)), rgb(0xDBEAFE));
    EXPECT_EQ(setup::lighten(rgb(0x123456)), rgb(0xDBEAFE));
    // rgb() swaps red and blue: 0x25 moves from the highest of the three bytes to the lowest.
    EXPECT_EQ(rgb(0x2563EB), 0x00EB6325u);  // GDI order
}

}  // namespace
