/*
 * Draws the installer's shapes, text and logo through GDI onto a device context that it uses but
 * does not release. Fills and lines create their own brush or pen, use it and delete it before
 * returning. Text borrows a font handle picked by font() from the WindowFonts object, which the
 * canvas holds by reference, so that object must outlive the canvas.
 */
#include "setup/gdicanvas.h"

namespace setup {

namespace {

HFONT makeFont(int px, int weight) {
    // A negative height asks for the character height in pixels; a positive one would mean the
    // cell height, which includes internal leading.
    return CreateFontW(-px, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

}  // namespace

WindowFonts WindowFonts::Create() {
    // The values fill the members in declaration order: ui, title, small, mono.
    return {makeFont(18, 500), makeFont(24, 760), makeFont(15, 500), makeFont(16, 650)};
}

HFONT GdiCanvas::font(Font f) const {
    switch (f) {
        case Font::ui: return fonts_.ui;
        case Font::title: return fonts_.title;
        case Font::small: return fonts_.small;
        case Font::mono: return fonts_.mono;
    }
    // Reached only by a value outside the enumeration.
    return fonts_.ui;
}

void GdiCanvas::fillRect(Rect r, Color c) {
    HBRUSH brush = CreateSolidBrush(c);
    RECT rc{r.left, r.top, r.right, r.bottom};
    FillRect(dc_, &rc, brush);
    DeleteObject(brush);
}

void GdiCanvas::fillRoundRect(Rect r, int corner, Color c) {
    HBRUSH brush = CreateSolidBrush(c);
    HGDIOBJ oldBrush = SelectObject(dc_, brush);
    // The null pen suppresses the outline that RoundRect would otherwise draw with the pen
    // currently selected.
    HGDIOBJ oldPen = SelectObject(dc_, GetStockObject(NULL_PEN));
    RoundRect(dc_, r.left, r.top, r.right, r.bottom, corner, corner);
    SelectObject(dc_, oldPen);
    // The brush has to leave the device context before DeleteObject, because GDI objects must not
    // be deleted while selected.
    SelectObject(dc_, oldBrush);
    DeleteObject(brush);
}

void GdiCanvas::fillEllipse(Rect r, Color c) {
    HBRUSH brush = CreateSolidBrush(c);
    HGDIOBJ oldBrush = SelectObject(dc_, brush);
    HGDIOBJ oldPen = SelectObject(dc_, GetStockObject(NULL_PEN));
    Ellipse(dc_, r.left, r.top, r.right, r.bottom);
    SelectObject(dc_, oldPen);
    SelectObject(dc_, oldBrush);
    DeleteObject(brush);
}

void GdiCanvas::drawLine(int x1, int y1, int x2, int y2, Color c, int width) {
    HPEN pen = CreatePen(PS_SOLID, width, c);
    HGDIOBJ oldPen = SelectObject(dc_, pen);
    MoveToEx(dc_, x1, y1, nullptr);
    LineTo(dc_, x2, y2);
    SelectObject(dc_, oldPen);
    DeleteObject(pen);
}

void GdiCanvas::drawText(std::string_view text, Rect r, Color c, Font f, unsigned format) {
    // Texts come from the package too: show what cannot be converted as U+FFFD.
    std::wstring w = platform::win::WidenLossy(text);
    HGDIOBJ oldFont = SelectObject(dc_, font(f));
    // Keeps the fill already painted beneath the glyphs; opaque mode would put a background box
    // behind them.
    SetBkMode(dc_, TRANSPARENT);
    SetTextColor(dc_, c);
    RECT rc{r.left, r.top, r.right, r.bottom};
    // The whole length in UTF-16 units, so characters beyond the basic plane stay whole.
    DrawTextW(dc_, w.data(), static_cast<int>(w.size()), &rc, format);
    SelectObject(dc_, oldFont);
}

bool GdiCanvas::drawIcon(int x, int y, int size) {
    // The false result tells the painter to draw its own tile in place of the logo.
    if (logo_ == nullptr) return false;
    DrawIconEx(dc_, x, y, logo_, size, size, 0, nullptr, DI_NORMAL);
    return true;
}

}  // namespace setup
