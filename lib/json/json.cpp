/*
 * Writes JSON text piece by piece and parses JSON into Value trees with nlohmann's library. Writer
 * keeps a stack with one element count per open container, from which it derives commas and
 * indentation; every Begin needs its matching End, and every Key exactly one value after it.
 * Codec<Value> walks a tree and replays it as Writer calls. Reading first repairs the text so that
 * bad encoding cannot fail a document, then parses it and turns the library's exceptions into
 * core::Error.
 */
#include "json/json.h"
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

namespace json {

namespace {

// Length of the valid UTF-8 sequence at s[i] (lead byte 0x80 or above), or 0.
std::size_t ValidSequence(std::string_view s, std::size_t i) {
    char32_t cp = 0;
    return core::DecodeUTF8(s, i, cp);
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '<':
                case '>':
                case '&':
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                    break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out.push_back(hex[c >> 4]);
                        out.push_back(hex[c & 15]);
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        // Multi-byte UTF-8: copied as it is when valid, else U+FFFD.
        const std::size_t len = ValidSequence(s, i);
        if (len == 0) {
            out += "\\ufffd";
            // Only one byte is skipped, so decoding resumes at the next one: two invalid bytes
            // give two replacements, and valid text after them is kept.
            ++i;
            continue;
        }
        const std::string_view seq = s.substr(i, len);
        // These two separators are legal in JSON strings, but older JavaScript treats them as line
        // ends inside a string literal.
        if (seq == "\u2028" || seq == "\u2029") {
            out += seq == "\u2028" ? "\\u2028" : "\\u2029";
        } else {
            out.append(seq);
        }
        i += len;
    }
    out.push_back('"');
}

std::string FormatNumber(double d) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(d)) return "null";
    char buf[64];
    const double a = std::fabs(d);
    // Uses JavaScript's limits: 1e20 is written out in full, 1e21 as "1e+21". Zero is excluded,
    // since it lies below 1e-6 and would otherwise come out in scientific form. Within these
    // limits the shortest fixed form fits easily into 64 characters.
    const bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
    auto res = std::to_chars(buf, buf + sizeof buf, d, sci ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (sci) {
        // "1e-07" becomes "1e-7", as JavaScript writes it.
        auto e = s.find('e');
        // Four characters from the 'e' on mean a sign and two digits. In "1e-07" the first digit
        // is 0 and is dropped; "1e-10" stays as it is.
        if (e != std::string::npos && e + 3 < s.size() + 1 && s.size() - e == 4 && s[e + 2] == '0') {
            s.erase(e + 2, 1);
        }
    }
    return s;
}

void Writer::Newline() {
    if (style_ != Style::Pretty) return;
    out_.push_back('\n');
    // Indents by two spaces per open container, so a container must be pushed or popped before the
    // call for the depth to be right.
    out_.append(counts_.size() * 2, ' ');
}

// Runs before every key and value. A value after a key adds nothing, because the key has already
// placed the comma and was counted. At top level there is no container to count in. In an array,
// the first item finds 0 and the second finds 1, so only the second gets a comma.
void Writer::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_.push_back(',');
    Newline();
}

void Writer::Key(std::string_view key) {
    BeforeValue();
    AppendQuoted(out_, key);
    out_ += style_ == Style::Pretty ? ": " : ":";
    afterKey_ = true;
}

void Writer::BeginObject() {
    BeforeValue();
    out_.push_back('{');
    counts_.push_back(0);
}
void Writer::BeginArray() {
    BeforeValue();
    out_.push_back('[');
    counts_.push_back(0);
}

// The object must still be open, as back() on an empty stack is undefined. The count is popped
// before Newline so that the brace lines up with the parent's level; an empty object stays "{}"
// even in pretty style.
void Writer::EndObject() {
    const int n = counts_.back();
    counts_.pop_back();
    if (n > 0) Newline();
    out_.push_back('}');
}

void Writer::EndArray() {
    const int n = counts_.back();
    counts_.pop_back();
    if (n > 0) Newline();
    out_.push_back(']');
}

void Writer::String(std::string_view text) {
    BeforeValue();
    AppendQuoted(out_, text);
}
void Writer::Bool(bool b) {
    BeforeValue();
    out_ += b ? "true" : "false";
}
void Writer::Int(std::int64_t n) {
    BeforeValue();
    out_ += std::to_string(n);
}
void Writer::Uint(std::uint64_t n) {
    BeforeValue();
    out_ += std::to_string(n);
}
void Writer::Double(double d) {
    BeforeValue();
    out_ += FormatNumber(d);
}
void Writer::Null() {
    BeforeValue();
    out_ += "null";
}
// The text is inserted unchecked, so it has to be one complete JSON value already.
void Writer::Raw(std::string_view encoded) {
    BeforeValue();
    out_.append(encoded);
}

void Codec<Value>::Write(Writer& w, const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: w.Null(); break;
        case Value::value_t::boolean: w.Bool(v.get<bool>()); break;
        case Value::value_t::number_integer: w.Int(v.get<std::int64_t>()); break;
        // Kept apart from signed integers, so values above the int64 maximum keep their value.
        case Value::value_t::number_unsigned: w.Uint(v.get<std::uint64_t>()); break;
        case Value::value_t::number_float: w.Double(v.get<double>()); break;
        case Value::value_t::string: w.String(v.get_ref<const std::string&>()); break;
        case Value::value_t::array:
            w.BeginArray();
            for (const auto& item : v) Write(w, item);
            w.EndArray();
            break;
        case Value::value_t::object:
            w.BeginObject();
            for (auto it = v.begin(); it != v.end(); ++it) {
                w.Key(it.key());
                Write(w, it.value());
            }
            w.EndObject();
            break;
        // Kinds without a JSON form, such as binary data, are written as null.
        default: w.Null(); break;
    }
}

// For a string under the key "port" where an int is wanted, the text is: json: cannot unmarshal
// string into field "port" of type int. An empty key leaves out the field part.
core::Error TypeError(const Value& v, std::string_view key, std::string_view wanted) {
    std::string kind = v.is_number() ? "number" : v.type_name();
    std::string text = "json: cannot unmarshal " + kind;
    if (!key.empty()) text += " into field \"" + std::string(key) + "\"";
    text += " of type " + std::string(wanted);
    return core::Error(std::move(text));
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at s[i], or -1.
long EscapedUnit(std::string_view s, std::size_t i) {
    // The length is tested first, so callers may pass a position at or near the end, as the search
    // for a second surrogate does.
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    long u = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        int h = HexValue(s[k]);
        if (h < 0) return -1;
        u = u * 16 + h;
    }
    return u;
}

// Reading takes texts as they come: every byte that is not part of valid
// UTF-8, and every surrogate escape without its partner, becomes U+FFFD
// instead of failing the whole document.
std::string ReplaceInvalidText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool inString = false;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (std::size_t len = ValidSequence(s, i)) {
                out.append(s.substr(i, len));
                i += len;
            } else {
                out += "\xEF\xBF\xBD";
                ++i;
            }
            continue;
        }
        // Escapes count only inside strings. An escaped quote does not get here, because the last
        // branch consumes it together with its backslash.
        if (c == '"') inString = !inString;
        if (!inString || c != '\\') {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const long u = EscapedUnit(s, i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            const long low = EscapedUnit(s, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.append(s.substr(i, 12));
                i += 12;
            } else {
                out += "\\ufffd";
                // Skips only the unpaired half; whatever follows is examined on its own and may
                // begin a valid pair.
                i += 6;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out += "\\ufffd";
            i += 6;
        } else {
            // Any other escape: the backslash and the character after it.
            const std::size_t n = std::min<std::size_t>(2, s.size() - i);
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace

namespace {

core::Error ParseError(const Value::exception& e) {
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    std::string what = e.what();
    if (auto p = what.find("] "); what.starts_with("[json.exception") && p != std::string::npos) what.erase(0, p + 2);
    return core::Error("json: " + what);
}

}  // namespace

// The whole text must be one document, so anything but whitespace after it is an error. Positions
// in error messages refer to the repaired text, which can differ in length from the input.
core::Result<Value> Parse(std::string_view text) {
    const std::string valid = ReplaceInvalidText(text);
    try {
        return Value::parse(valid.begin(), valid.end());
    } catch (const Value::exception& e) {
        return core::Fail(ParseError(e));
    }
}

// Reading from a stream stops after the first complete value, so for {"a":1} followed by other
// text the object is returned and the rest ignored.
core::Result<Value> ParseFirst(std::string_view text) {
    std::istringstream in{ReplaceInvalidText(text)};
    Value doc;
    try {
        in >> doc;
    } catch (const Value::exception& e) {
        return core::Fail(ParseError(e));
    }
    return doc;
}

}  // namespace json
