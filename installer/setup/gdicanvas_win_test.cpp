// The window's painting through GDI into a 920 × 620 bitmap, read back pixel by pixel.
#include <gtest/gtest.h>

#include <cstdio>

#include "setup/gdicanvas.h"
#include "setup/ui.h"
#include "support/nowindow.h"

namespace {

using setup::NoWindow;

// A memory device context with a 32-bit bitmap selected into it, so that painted pixels can be
// read straight from bits_. It owns both handles.
class Bitmap {
public:
    Bitmap() {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = kW;
        // With the negative height row 0 is the top one, which lets at() index by y * kW + x. Rows
        // of 32-bit pixels need no padding.
        bi.bmiHeader.biHeight = -kH;  // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        bmp_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        old_ = SelectObject(dc_, bmp_);
    }
    ~Bitmap() {
        // The original bitmap goes back first, since a bitmap still selected into a device context
        // must not be deleted.
        SelectObject(dc_, old_);
        DeleteObject(bmp_);
        DeleteDC(dc_);
    }
    // The constructor reports no failure itself, so PaintAndCheck asks here before it draws.
    bool ok() const { return dc_ != nullptr && bmp_ != nullptr && bits_ != nullptr; }
    HDC dc() const { return dc_; }
    // #RRGGBB of one pixel.
    std::uint32_t at(int x, int y) const {
        // GDI may batch drawing calls; without the flush the memory could still lack the latest
        // ones.
        GdiFlush();
        // The mask drops the unused top byte. What is left reads as 0xRRGGBB, the reverse of a
        // COLORREF, so expected values are written without rgb().
        return bits_[y * kW + x] & 0xFFFFFF;
    }

    static constexpr int kW = 920, kH = 620;

private:
    HDC dc_ = nullptr;
    HBITMAP bmp_ = nullptr;
    HGDIOBJ old_ = nullptr;
    std::uint32_t* bits_ = nullptr;
};

std::string Hex(std::uint32_t c) {
    char buf[16];
    // Makes a failed comparison print colours such as #2563EB instead of decimal numbers.
    std::snprintf(buf, sizeof buf, "#%06X", c);
    return buf;
}

// One expected pixel; what names the element in the failure message.
struct Point {
    const char* what;
    int x, y;
    std::uint32_t want;
};

class GdiPainting : public ::testing::Test {
protected:
    void PaintAndCheck(const setup::installerUI& ui, const std::vector<Point>& points) {
        // A fatal assertion leaves only this helper, which is enough because all painting and
        // reading happens below it.
        ASSERT_TRUE(bmp.ok());
        // The null logo makes drawIcon return false, so the blue tile is painted and can be
        // checked.
        setup::GdiCanvas canvas(bmp.dc(), fonts, nullptr);
        // Painting starts by filling the full 920 × 620 area, so a second call on the same bitmap
        // shows nothing of the state before.
        ui.paint(canvas);
        for (const auto& p : points)
            EXPECT_EQ(Hex(bmp.at(p.x, p.y)), Hex(p.want)) << p.what << " at " << p.x << "," << p.y;
    }
    setup::installContext Context() {
        setup::installContext ctx;
        ctx.manifest.Product = {"Clipwell", "1.0.1", "Velantra", "Velantra", "VelantraClipwell.exe"};
        ctx.installDir = "C:\\Users\\u\\AppData\\Local\\Velantra\\Clipwell";
        return ctx;
    }
    Bitmap bmp;
    setup::WindowFonts fonts = setup::WindowFonts::Create();
    NoWindow win;
};

// Pixels that look the same in the ready and the installing state. They sit near the edges of
// their elements to stay clear of text. The corner points lie one pixel inside the bounding box,
// for example 321,81 for the card at 320,80, where rounding must leave the colour behind visible.
const std::vector<Point> kFrame = {
    {"page", 5, 600, 0xF7F9FC},
    {"title bar", 700, 40, 0xF7F9FC},
    {"minimise box", 828, 23, 0xEFF6FF},
    {"close box", 872, 23, 0xFEE2E2},
    {"side panel", 270, 300, 0x0F172A},
    {"card", 860, 300, 0xFFFFFF},
    {"card, lower left", 330, 470, 0xFFFFFF},
    {"product header", 840, 200, 0xEFF6FF},
    {"initials tile", 372, 160, 0x2563EB},
    {"logo tile without icon", 52, 116, 0x2563EB},
    {"location box", 840, 250, 0xF8FAFC},
    {"progress track end", 780, 442, 0xE2E8F0},
    {"connector", 64, 230, 0x334155},
    {"card corner is rounded", 321, 81, 0xF7F9FC},
    {"side panel corner is rounded", 25, 61, 0xF7F9FC},
    {"stage circle is round", 53, 195, 0x0F172A},
};

TEST_F(GdiPainting, ReadyColours) {
    setup::installerUI ui(Context(), win, setup::InstallSystem{});
    auto points = kFrame;
    // The button border is probed at x = 768, its first column, and the face at 772, because the
    // face is inset by one pixel. Stage circles are 54 pixels apart, hence y = 206 and 260.
    points.insert(points.end(), {
                                    {"badge Hazır", 740, 134, 0xDBEAFE},
                                    {"current stage", 56, 206, 0x2563EB},
                                    {"next stage", 56, 260, 0x334155},
                                    {"progress track start at 0%", 350, 442, 0xE2E8F0},
                                    {"Kur button border", 768, 530, 0xCBD5E1},
                                    {"Kur button face", 772, 530, 0xFFFFFF},
                                    {"İptal button face", 652, 530, 0xFFFFFF},
                                    {"Konum seç face", 740, 296, 0xFFFFFF},
                                });
    PaintAndCheck(ui, points);
    // Texts are drawn (in whatever face stands in for Segoe UI): the status line has dark pixels.
    int dark = 0;
    // This area is the left part of the status line on the white card. Counting non-white pixels
    // proves that something was written without depending on glyph shapes.
    for (int y = 362; y < 388; ++y)
        for (int x = 344; x < 600; ++x) dark += bmp.at(x, y) != 0xFFFFFF;
    EXPECT_GT(dark, 50);
}

TEST_F(GdiPainting, InstallingFinishedAndFailedColours) {
    {
        setup::installerUI ui(Context(), win, setup::InstallSystem{});
        ui.started = true;
        ui.stage = 1;
        ui.percent = 42;
        // At 42% the fill ends at x = 344 + 184 = 528, so 400 lies in the fill and 600 in the bare
        // track.
        auto points = kFrame;
        points.insert(points.end(), {
                                        {"badge Kuruluyor", 740, 134, 0xE0F2FE},
                                        {"done stage", 56, 206, 0x22C55E},
                                        {"current stage", 56, 260, 0x2563EB},
                                        {"fill at 42%", 400, 442, 0x2563EB},
                                        {"track after the fill", 600, 442, 0xE2E8F0},
                                        {"disabled Kur border", 768, 530, 0xE2E8F0},
                                        {"disabled Kur face", 772, 530, 0xF8FAFC},
                                    });
        PaintAndCheck(ui, points);
    }
    {
        setup::installerUI ui(Context(), win, setup::InstallSystem{});
        ui.started = ui.finished = true;
        // The last circle has its centre at y = 194 + 3 * 54 + 12 = 368.
        ui.stage = 3;
        ui.percent = 100;
        PaintAndCheck(ui, {{"badge Tamamlandı", 740, 134, 0xDCFCE7},
                           {"last stage done", 56, 368, 0x22C55E},
                           {"fill at 100%", 700, 442, 0x22C55E},
                           {"Kapat face", 772, 530, 0xFFFFFF},
                           {"disabled Konum seç", 740, 296, 0xF8FAFC}});
    }
    {
        setup::installerUI ui(Context(), win, setup::InstallSystem{});
        // Stage and percent keep their initial values here, so the first stage is current and the
        // track stays empty although finished is set.
        ui.started = ui.finished = ui.failed = true;
        PaintAndCheck(ui, {{"badge Hata", 740, 134, 0xFEE2E2},
                           {"first stage current again", 56, 206, 0x2563EB},
                           {"no fill at 0%", 350, 442, 0xE2E8F0}});
    }
}

}  // namespace
