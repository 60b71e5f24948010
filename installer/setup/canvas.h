#pragma once
// The small drawing surface the installer window paints on. The window draws
// through GDI; tests record the same calls.

#include <cstdint>
#include <string>
#include <string_view>

namespace setup {

// 0x00BBGGRR, as GDI takes colours.
using Color = std::uint32_t;
// From the usual #RRGGBB writing.
constexpr Color rgb(std::uint32_t rrggbb) {
    return ((rrggbb & 0xFF) << 16) | (rrggbb & 0xFF00) | ((rrggbb >> 16) & 0xFF);
}

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};

enum class Font { ui, title, small, mono };

// Text alignment: the system's text-drawing flags.
namespace align {
inline constexpr unsigned L = 0x20;       // single line, left, top
inline constexpr unsigned LE = 0x8020;    // single line, end ellipsis
inline constexpr unsigned W = 0x8010;     // word-wrapped, end ellipsis
inline constexpr unsigned C = 0x25;       // single line, centred both ways
inline constexpr unsigned CH = 0x21;      // single line, centred horizontally
inline constexpr unsigned R = 0x22;       // single line, right-aligned
}  // namespace align

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void fillRect(Rect r, Color c) = 0;
    // Rounded rectangle without outline; the corner ellipse is corner × corner.
    virtual void fillRoundRect(Rect r, int corner, Color c) = 0;
    virtual void fillEllipse(Rect r, Color c) = 0;
    virtual void drawLine(int x1, int y1, int x2, int y2, Color c, int width) = 0;
    // text is UTF-8 and is drawn whole.
    virtual void drawText(std::string_view text, Rect r, Color c, Font f, unsigned format) = 0;
    // The program's icon at size × size; false when there is none to draw.
    virtual bool drawIcon(int x, int y, int size) = 0;
};

}  // namespace setup
