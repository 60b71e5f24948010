/*
 * Turns Timestamp values into RFC 3339 text and back, reads the system clock and decodes
 * timestamps from JSON. The instant is kept in UTC seconds: parsing subtracts the offset and
 * formatting adds it again. The fraction stays between 0 and 999,999,999 even before 1970, which
 * the comparisons in the type rely on.
 */
#include "update/timestamp.h"

#include <chrono>
#include <cstdio>

namespace update {

namespace {

using namespace std::chrono;

constexpr std::int64_t kDay = 86400;

// Division rounded down, where C++ rounds toward zero: -1 / 86400 gives -1 here, not 0. Thus the
// second before 1970 falls on the previous day, at second 86399.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string Format(const Timestamp& t, bool fraction) {
    // Shifted by the offset, the instant can be split into date and time as if it were UTC.
    const std::int64_t local = t.unixSeconds + t.offsetSeconds;
    const std::int64_t days = FloorDiv(local, kDay);
    const std::int64_t secs = local - days * kDay;
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    std::string out = buf;
    if (fraction && t.nanos != 0) {
        // Nine padded digits, then the trailing zeros go: 500000000 becomes .5. As nanos is not 0,
        // the loop stops at a digit.
        std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    if (t.offsetSeconds == 0) {
        out += 'Z';
    } else {
        int off = t.offsetSeconds;
        char sign = off < 0 ? '-' : '+';
        // The sign is written by itself, so -19800 gives -05:30 without a second minus in the
        // minutes.
        if (off < 0) off = -off;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
        out += buf;
    }
    return out;
}

bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string FormatRFC3339Nano(const Timestamp& t) { return Format(t, true); }
std::string FormatRFC3339(const Timestamp& t) { return Format(t, false); }

core::Result<Timestamp> ParseRFC3339(std::string_view s) {
    auto bad = [&] { return core::Fail(core::Errorf("parsing time \"%s\" as RFC 3339: invalid format", s)); };
    int y, mo, d, h, mi, se;
    // The length test comes before the first direct index; 20 is the shortest valid text, ending
    // in Z.
    if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
        !Digits(s, 8, 2, d) || s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) ||
        s[16] != ':' || !Digits(s, 17, 2, se))
        return bad();
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses dates such as 30 February. A leap second, :60, is refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return bad();
    std::size_t i = 19;
    Timestamp t;
    if (s[i] == '.') {
        std::size_t start = ++i;
        std::int64_t frac = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 9) frac = frac * 10 + (s[i++] - '0');
        if (i == start || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return bad();
        // Scales the digits read to nanoseconds: "25" becomes 250000000.
        for (std::size_t k = i - start; k < 9; ++k) frac *= 10;
        t.nanos = static_cast<std::int32_t>(frac);
    }
    if (i >= s.size()) return bad();
    if (s[i] == 'Z') {
        if (i + 1 != s.size()) return bad();
    } else if (s[i] == '+' || s[i] == '-') {
        int oh, om;
        // The exact length is tested first, which keeps the index of the colon in range and rules
        // out trailing text.
        if (i + 6 != s.size() || !Digits(s, i + 1, 2, oh) || s[i + 3] != ':' || !Digits(s, i + 4, 2, om) || oh > 23 ||
            om > 59)
            return bad();
        t.offsetSeconds = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    } else {
        return bad();
    }
    const std::int64_t days = sys_days{ymd}.time_since_epoch().count();
    t.unixSeconds = days * kDay + std::int64_t{h} * 3600 + std::int64_t{mi} * 60 + se - t.offsetSeconds;
    return t;
}

Timestamp Now() {
    const auto now = system_clock::now().time_since_epoch();
    Timestamp t;
    t.unixSeconds = duration_cast<seconds>(now).count();
    t.nanos = static_cast<std::int32_t>(duration_cast<nanoseconds>(now).count() - t.unixSeconds * 1000000000LL);
    // The casts round toward zero, so 0.3 s before 1970 gives 0 seconds and -300000000 ns; this
    // makes it -1 and 700000000.
    if (t.nanos < 0) {
        t.nanos += 1000000000;
        t.unixSeconds -= 1;
    }
    t.offsetSeconds = localOffsetSeconds(t.unixSeconds);
    t.localZone = true;
    return t;
}

Timestamp Timestamp::Add(std::int64_t seconds) const {
    Timestamp t = *this;
    t.unixSeconds += seconds;
    if (t.localZone) t.offsetSeconds = localOffsetSeconds(t.unixSeconds);
    return t;
}

}  // namespace update

core::Result<> json::Codec<update::Timestamp>::Read(const json::Value& v, update::Timestamp& out,
                                                    std::string_view key) {
    // Null leaves out as it was, so a fresh State keeps its unset time.
    if (v.is_null()) return {};
    if (!v.is_string()) return core::Fail(json::TypeError(v, key, "time"));
    auto t = update::ParseRFC3339(v.get_ref<const std::string&>());
    if (!t) return core::Fail(t.error());
    out = *t;
    return {};
}
