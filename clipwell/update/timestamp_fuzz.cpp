// The time-stamp reader: what it accepts is a valid instant, and writing that
// instant and reading it back gives the same instant, fraction and offset;
// through the JSON codec as well.
#include "fuzzsupport.h"
#include "update/timestamp.h"

namespace {
void CheckSame(const update::Timestamp& a, const update::Timestamp& b, std::string_view in, std::string_view text) {
    fuzz::Check(a.SameInstant(b) && a.offsetSeconds == b.offsetSeconds, "time stamp round trip", in, text);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in = fuzz::Text(data, size);
    auto t = update::ParseRFC3339(in);
    if (!t) return 0;
    fuzz::Check(t->nanos >= 0 && t->nanos <= 999'999'999, "fraction out of range", in);
    fuzz::Check(t->offsetSeconds > -86400 && t->offsetSeconds < 86400, "offset out of range", in);

    const std::string nano = update::FormatRFC3339Nano(*t);
    auto back = update::ParseRFC3339(nano);
    fuzz::Check(back.has_value(), "written time stamp does not read", in, nano);
    CheckSame(*t, *back, in, nano);
    fuzz::Check(update::FormatRFC3339Nano(*back) == nano, "writing is not stable", in, nano);

    const std::string whole = update::FormatRFC3339(*t);
    auto secs = update::ParseRFC3339(whole);
    fuzz::Check(secs.has_value() && secs->unixSeconds == t->unixSeconds && secs->nanos == 0, "seconds form", in, whole);

    json::Writer w(json::Style::Compact);
    json::WriteValue(w, *t);
    auto doc = json::Parse(w.Text());
    fuzz::Check(doc.has_value(), "codec writes bad JSON", in, w.Text());
    update::Timestamp viaJSON;
    fuzz::Check(json::ReadValue(*doc, viaJSON, "t").has_value(), "codec does not read its own text", in, w.Text());
    CheckSame(*t, viaJSON, in, w.Text());
    return 0;
}
