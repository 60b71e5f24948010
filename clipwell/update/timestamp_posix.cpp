/*
 * Gives the local zone's offset from UTC, in seconds, at a Unix instant; 0 when localtime_r fails.
 */
#include <ctime>

#include "update/timestamp.h"

namespace update {

std::int32_t localOffsetSeconds(std::int64_t unixSeconds) {
    auto t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
}

}  // namespace update
