/*
 * Turns each drawing call into a DrawOp appended to ops, in call order, so a test can compare what
 * was painted with a list of its own. The stream operator prints an entry readably when such a
 * comparison fails.
 */
#pragma once
// A Canvas that writes down every call, for tests of what is painted.

#include <ostream>
#include <string>
#include <vector>

#include "setup/canvas.h"

namespace setup {

struct DrawOp {
    enum Kind { FillRect, RoundRect, Ellipse, Line, Text, Icon } kind;
    Rect r;             // for a line: x1, y1, x2, y2; for the icon: x, y, size, size
    Color color = 0;
    int corner = 0;     // RoundRect; the pen width for Line
    std::string text;
    Font font = Font::ui;
    unsigned format = 0;
    // Compares every field, so those a kind does not use must keep their defaults.
    bool operator==(const DrawOp&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const DrawOp& op) {
    // Indexed by kind: the order must follow the enum. The same goes for fonts and Font.
    static const char* kinds[] = {"fill", "round", "ellipse", "line", "text", "icon"};
    static const char* fonts[] = {"ui", "title", "small", "mono"};
    char colour[16];
    // The lowest byte is printed first: 0x332211 gives #112233.
    std::snprintf(colour, sizeof colour, "#%02X%02X%02X", op.color & 0xFF, (op.color >> 8) & 0xFF,
                  (op.color >> 16) & 0xFF);
    os << kinds[op.kind] << " (" << op.r.left << "," << op.r.top << "," << op.r.right << "," << op.r.bottom << ") "
       << colour;
    if (op.kind == DrawOp::RoundRect || op.kind == DrawOp::Line) os << " " << op.corner;
    // The format is printed in hex, then the stream is set back to decimal for later numbers.
    if (op.kind == DrawOp::Text)
        os << " \"" << op.text << "\" " << fonts[static_cast<int>(op.font)] << " 0x" << std::hex << op.format
           << std::dec;
    return os;
}

class RecordingCanvas final : public Canvas {
public:
    explicit RecordingCanvas(bool hasIcon = false) : hasIcon_(hasIcon) {}
    void fillRect(Rect r, Color c) override { ops.push_back({DrawOp::FillRect, r, c}); }
    void fillRoundRect(Rect r, int corner, Color c) override { ops.push_back({DrawOp::RoundRect, r, c, corner}); }
    void fillEllipse(Rect r, Color c) override { ops.push_back({DrawOp::Ellipse, r, c}); }
    void drawLine(int x1, int y1, int x2, int y2, Color c, int width) override {
        ops.push_back({DrawOp::Line, {x1, y1, x2, y2}, c, width});
    }
    void drawText(std::string_view text, Rect r, Color c, Font f, unsigned format) override {
        // Copies the text, since the view may not outlive the call.
        ops.push_back({DrawOp::Text, r, c, 0, std::string(text), f, format});
    }
    bool drawIcon(int x, int y, int size) override {
        // Without an icon nothing is recorded and the caller gets false.
        if (!hasIcon_) return false;
        ops.push_back({DrawOp::Icon, {x, y, size, size}});
        return true;
    }
    std::vector<DrawOp> ops;

private:
    bool hasIcon_;
};

}  // namespace setup
