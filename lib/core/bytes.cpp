/*
 * Turns a byte count into text by dividing by 1024 until the value fits a unit; 1536 gives "1.5
 * KB".
 */
#include "core/bytes.h"

#include "core/error.h"

namespace core {

std::string FormatBytes(std::int64_t n) {
    if (n <= 0) return "-";
    if (n < 1024) return Sprintf("%d B", n);
    double v = static_cast<double>(n) / 1024;
    for (const char* unit : {"KB", "MB", "GB"}) {
        if (v < 1024) return Sprintf("%.1f %s", v, unit);
        v /= 1024;
    }
    return Sprintf("%.1f TB", v);
}

}  // namespace core
