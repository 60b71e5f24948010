#pragma once
// The Canvas over a GDI device context (Windows only).

#include "platform/win32.h"
#include "setup/canvas.h"

namespace setup {

// The four fonts of the installer window, created once for the process.
struct WindowFonts {
    HFONT ui = nullptr, title = nullptr, small = nullptr, mono = nullptr;
    static WindowFonts Create();
};

class GdiCanvas final : public Canvas {
public:
    GdiCanvas(HDC dc, const WindowFonts& fonts, HICON logo) : dc_(dc), fonts_(fonts), logo_(logo) {}

    void fillRect(Rect r, Color c) override;
    void fillRoundRect(Rect r, int corner, Color c) override;
    void fillEllipse(Rect r, Color c) override;
    void drawLine(int x1, int y1, int x2, int y2, Color c, int width) override;
    void drawText(std::string_view text, Rect r, Color c, Font f, unsigned format) override;
    bool drawIcon(int x, int y, int size) override;

private:
    HFONT font(Font f) const;

    HDC dc_;
    const WindowFonts& fonts_;
    HICON logo_;
};

}  // namespace setup
