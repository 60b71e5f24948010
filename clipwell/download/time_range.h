#pragma once
// The section of a video a download keeps, read from the page's start and end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace download {

// Whole seconds from the video's start; no End: to the video's end.
struct TimeRange {
    std::int64_t Start = 0;
    std::optional<std::int64_t> End;

    bool operator==(const TimeRange&) const = default;
};

// Reads a start and an end, each "ss" (any number of seconds), "mm:ss" or
// "hh:mm:ss" (minutes and seconds 0-59), whole seconds only; white space
// around a time is ignored. An empty start is the beginning, an empty end the
// video's end; both empty is no range (nullopt). The end must come after the
// start. Errors are Turkish texts for the page.
core::Result<std::optional<TimeRange>> parseTimeRange(std::string_view start, std::string_view end);

// The section as yt-dlp's "--download-sections" takes it: "*start-end" in
// seconds. An open end is written as a time past any video: "inf" would do
// on today's yt-dlp but older ones hand it to ffmpeg, which refuses it.
std::string sectionArgument(const TimeRange& range);

}  // namespace download
