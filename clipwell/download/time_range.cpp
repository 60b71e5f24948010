/*
 * Turns the start and end texts of a wanted section into whole seconds, and those seconds into the
 * argument the downloader takes. parseTimeRange trims both texts, passes each non-empty one to
 * parseTime and then compares the results. parseTime splits at the colons and checks a part's
 * digits and length before number converts it. The first failure returns at once, so a bad start
 * hides a bad end.
 */
#include "download/time_range.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace download {

namespace {

// About three years; more than any video runs.
constexpr std::int64_t kOpenEnd = 99999999;
// Digits of a time given in seconds alone, and of the hours: enough for any
// video, and far from overflowing.
constexpr std::size_t kMostSecondDigits = 7;
// The largest times, 9999999 and 9999:59:59 (35999999 seconds), stay below kOpenEnd, so an open
// section still ends after its start.
constexpr std::size_t kMostHourDigits = 4;

bool allDigits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Checks nothing itself: callers must pass digits only, few enough not to overflow.
std::int64_t number(std::string_view digits) {
    std::int64_t n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

// One time in seconds; what names the time ("başlangıç" or "bitiş") starts the error.
core::Result<std::int64_t> parseTime(std::string_view text, std::string_view what) {
    const auto fail = [&](std::string_view why) {
        return core::Fail(core::Errorf("geçersiz %s zamanı (%s): %s", what, text, why));
    };
    constexpr std::string_view kForms =
        "saniye, dakika:saniye ya da saat:dakika:saniye olarak yazılmalı (ör. 90, 1:30, 1:02:03)";
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    std::string_view rest = text;
    for (;;) {
        // Tested before the store, so a fourth part, as in "1:2:3:4", never writes past the array.
        if (count == parts.size()) return fail(kForms);
        const auto colon = rest.find(':');
        parts[count++] = rest.substr(0, colon);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (allDigits(parts[i])) continue;
        // Only the last part holds seconds: "0:02,5" gets this hint, "1.5:00" the general one.
        if (i == count - 1 && parts[i].find_first_of(".,") != std::string_view::npos) {
            return fail("saniye tam sayı olmalı");
        }
        return fail(kForms);
    }
    if (count == 1) {
        if (parts[0].size() > kMostSecondDigits) return fail(kForms);
        return number(parts[0]);
    }
    // The minutes and seconds of the longer forms are at most two digits and 0-59.
    std::int64_t seconds = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool hours = count == 3 && i == 0;
        if (parts[i].size() > (hours ? kMostHourDigits : 2)) return fail(kForms);
        const std::int64_t n = number(parts[i]);
        if (!hours && n > 59) return fail("dakika ve saniye 0 ile 59 arasında olmalı");
        // "1:02:03" goes 1, then 62, then 3723.
        seconds = seconds * 60 + n;
    }
    return seconds;
}

}  // namespace

core::Result<std::optional<TimeRange>> parseTimeRange(std::string_view start, std::string_view end) {
    start = core::TrimSpace(start);
    end = core::TrimSpace(end);
    if (start.empty() && end.empty()) return std::optional<TimeRange>();
    TimeRange range;
    if (!start.empty()) {
        auto s = parseTime(start, "başlangıç");
        if (!s) return core::Fail(s.error());
        range.Start = *s;
    }
    if (!end.empty()) {
        auto e = parseTime(end, "bitiş");
        if (!e) return core::Fail(e.error());
        // An empty start counts as 0 here, so an end of "0" is refused too.
        if (*e <= range.Start) {
            return core::Fail(core::Errorf("bitiş zamanı (%s) başlangıç zamanından (%s) sonra olmalı", end,
                                           start.empty() ? std::string_view("0") : start));
        }
        range.End = *e;
    }
    return std::optional<TimeRange>(range);
}

std::string sectionArgument(const TimeRange& range) {
    return core::Sprintf("*%d-%d", range.Start, range.End.value_or(kOpenEnd));
}

}  // namespace download
