#pragma once
// Wall-clock instants with the zone offset they were taken in, written and
// read as RFC 3339 text. The unset instant is 0001-01-01T00:00:00Z.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/json.h"

namespace update {

struct Timestamp {
    std::int64_t unixSeconds = kZeroUnixSeconds;  // seconds since 1970-01-01 UTC
    std::int32_t nanos = 0;                       // 0 to 999,999,999
    std::int32_t offsetSeconds = 0;               // east of UTC
    // A reading of the local clock: moved in time, it takes the local zone's
    // offset at its new instant (a daylight-saving change may lie between).
    // Times read back from text keep the offset they were written with.
    bool localZone = false;

    // 0001-01-01T00:00:00 UTC, the "never" of the state file.
    static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

    bool IsZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
    // The instant shifted by whole seconds, in the same zone.
    Timestamp Add(std::int64_t seconds) const;
    // Whether at least the given whole seconds lie between other and this
    // (the fractions count: 6.5 s after x.7 is not 7 s).
    bool AtLeastSecondsAfter(const Timestamp& other, std::int64_t seconds) const {
        const std::int64_t whole = unixSeconds - other.unixSeconds;
        return whole > seconds || (whole == seconds && nanos >= other.nanos);
    }
    bool SameInstant(const Timestamp& o) const { return unixSeconds == o.unixSeconds && nanos == o.nanos; }
};

// The current time in the local zone.
Timestamp Now();
// The local zone's offset from UTC at the given instant.
std::int32_t localOffsetSeconds(std::int64_t unixSeconds);

// RFC 3339 with the fraction the instant has (trailing zeros dropped) and its
// offset ("Z" for UTC): 2026-12-14T19:08:24.5+03:00.
std::string FormatRFC3339Nano(const Timestamp& t);
// The same to the second, without a fraction.
std::string FormatRFC3339(const Timestamp& t);
// Reads RFC 3339 text; the fraction is optional.
core::Result<Timestamp> ParseRFC3339(std::string_view s);

using Clock = std::function<Timestamp()>;

}  // namespace update

template <>
struct json::Codec<update::Timestamp> {
    static void Write(json::Writer& w, const update::Timestamp& t) { w.String(update::FormatRFC3339Nano(t)); }
    static core::Result<> Read(const json::Value& v, update::Timestamp& out, std::string_view key);
};
