#include <ctime>

#include "update/timestamp.h"

namespace update {

std::int32_t localOffsetSeconds(std::int64_t unixSeconds) {
    __time64_t t = unixSeconds;
    std::tm tm{};
    if (_localtime64_s(&tm, &t) != 0) return 0;
    // The local wall clock read back as if it were UTC differs from the instant by the offset.
    return static_cast<std::int32_t>(_mkgmtime64(&tm) - t);
}

}  // namespace update
