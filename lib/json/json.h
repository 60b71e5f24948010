#pragma once
// The product's one JSON writer and one JSON reader.
//
// A record lists its members once, in the order they are written:
//
//   struct Settings {
//       std::string Theme;
//       bool AutoPasteClipboard = true;
//       template <class S, class V> static void Fields(S& s, V&& v) {
//           v("theme", s.Theme);
//           v("autoPasteClipboard", s.AutoPasteClipboard);
//       }
//   };
//
// Writing: keys in that order, every member always present, "<", ">", "&",
// U+2028 and U+2029 escaped as \u sequences, other non-ASCII as plain UTF-8,
// an empty list as null; pretty (two spaces a level) or compact; never a final
// newline.
//
// Reading is tolerant: for each key of the document the member with exactly
// that key is taken, else one whose key matches without regard to letter case;
// unknown keys are ignored; null or a missing key keeps the value already in
// the record (its default); a value of the wrong type fails the whole read.
//
// Other types take part through a specialisation of json::Codec<T> with
//   static void Write(Writer&, const T&);
//   static core::Result<> Read(const Value&, T&, std::string_view key);

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/text.h"

namespace json {

using Value = nlohmann::ordered_json;

enum class Style { Pretty, Compact };

class Writer {
public:
    explicit Writer(Style style = Style::Pretty) : style_(style) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(std::string_view key);
    void String(std::string_view text);
    void Bool(bool b);
    void Int(std::int64_t n);
    void Uint(std::uint64_t n);
    void Double(double d);
    void Null();
    // Inserts already encoded JSON as one value.
    void Raw(std::string_view encoded);

    const std::string& Text() const { return out_; }
    std::string Take() { return std::move(out_); }

private:
    void BeforeValue();
    void Newline();

    Style style_;
    std::string out_;
    // One entry per open container: how many values it holds so far.
    std::vector<int> counts_;
    bool afterKey_ = false;
};

// Appends text as a JSON string literal with the escaping described above.
void AppendQuoted(std::string& out, std::string_view s);
// Shortest decimal form of d as JSON writes numbers ("3", "0.5", "1e+21").
std::string FormatNumber(double d);

template <class T>
struct Codec;

namespace detail {
struct ProbeVisitor {
    template <class M>
    void operator()(std::string_view, M&) const {}
};
}  // namespace detail

template <class T>
concept Record = requires(T& t) { T::Fields(t, detail::ProbeVisitor{}); };

template <class T>
void WriteValue(Writer& w, const T& value) {
    Codec<T>::Write(w, value);
}

template <class T>
core::Result<> ReadValue(const Value& v, T& out, std::string_view key = {}) {
    return Codec<T>::Read(v, out, key);
}

core::Error TypeError(const Value& v, std::string_view key, std::string_view wanted);

template <>
struct Codec<std::string> {
    static void Write(Writer& w, const std::string& s) { w.String(s); }
    static core::Result<> Read(const Value& v, std::string& out, std::string_view key) {
        if (v.is_null()) return {};
        if (!v.is_string()) return core::Fail(TypeError(v, key, "string"));
        out = v.get_ref<const std::string&>();
        return {};
    }
};

template <>
struct Codec<bool> {
    static void Write(Writer& w, bool b) { w.Bool(b); }
    static core::Result<> Read(const Value& v, bool& out, std::string_view key) {
        if (v.is_null()) return {};
        if (!v.is_boolean()) return core::Fail(TypeError(v, key, "bool"));
        out = v.get<bool>();
        return {};
    }
};

template <std::integral I>
    requires(!std::same_as<I, bool>)
struct Codec<I> {
    static void Write(Writer& w, I n) {
        if constexpr (std::is_signed_v<I>) w.Int(n);
        else w.Uint(n);
    }
    static core::Result<> Read(const Value& v, I& out, std::string_view key) {
        if (v.is_null()) return {};
        if (v.is_number_unsigned()) {
            auto n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return core::Fail(TypeError(v, key, "integer in range"));
            out = static_cast<I>(n);
            return {};
        }
        if (v.is_number_integer()) {
            auto n = v.get<std::int64_t>();
            if (n < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())))
                return core::Fail(TypeError(v, key, "integer in range"));
            out = static_cast<I>(n);
            return {};
        }
        return core::Fail(TypeError(v, key, "integer"));
    }
};

template <std::floating_point F>
struct Codec<F> {
    static void Write(Writer& w, F d) { w.Double(static_cast<double>(d)); }
    static core::Result<> Read(const Value& v, F& out, std::string_view key) {
        if (v.is_null()) return {};
        if (!v.is_number()) return core::Fail(TypeError(v, key, "number"));
        out = v.get<F>();
        return {};
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static void Write(Writer& w, const std::vector<T>& list) {
        if (list.empty()) {
            w.Null();
            return;
        }
        w.BeginArray();
        for (const T& item : list) WriteValue(w, item);
        w.EndArray();
    }
    static core::Result<> Read(const Value& v, std::vector<T>& out, std::string_view key) {
        if (v.is_null()) {
            out.clear();
            return {};
        }
        if (!v.is_array()) return core::Fail(TypeError(v, key, "array"));
        std::vector<T> items(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (auto r = ReadValue(v[i], items[i], key); !r) return r;
        }
        out = std::move(items);
        return {};
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static void Write(Writer& w, const std::optional<T>& o) {
        if (o) WriteValue(w, *o);
        else w.Null();
    }
    static core::Result<> Read(const Value& v, std::optional<T>& out, std::string_view key) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        T value{};
        if (auto r = ReadValue(v, value, key); !r) return r;
        out = std::move(value);
        return {};
    }
};

// A raw JSON value passes through unchanged.
template <>
struct Codec<Value> {
    static void Write(Writer& w, const Value& v);
    static core::Result<> Read(const Value& v, Value& out, std::string_view) {
        out = v;
        return {};
    }
};

template <Record T>
struct Codec<T> {
    static void Write(Writer& w, const T& rec) {
        w.BeginObject();
        T::Fields(rec, [&w](std::string_view key, const auto& member) {
            w.Key(key);
            WriteValue(w, member);
        });
        w.EndObject();
    }
    static core::Result<> Read(const Value& v, T& rec, std::string_view key) {
        if (v.is_null()) return {};
        if (!v.is_object()) return core::Fail(TypeError(v, key, "object"));
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string& docKey = it.key();
            bool exact = false;
            T::Fields(rec, [&](std::string_view k, auto&) {
                if (k == docKey) exact = true;
            });
            bool done = false;
            core::Result<> result;
            T::Fields(rec, [&](std::string_view k, auto& member) {
                if (done) return;
                if (exact ? k == docKey : core::EqualFoldASCII(k, docKey)) {
                    done = true;
                    result = ReadValue(it.value(), member, k);
                }
            });
            if (!result) return result;
        }
        return {};
    }
};

// Parses a whole document; errors carry the parser's description. Bytes
// that are not UTF-8, and surrogate escapes without their partner, read as
// U+FFFD rather than failing the document.
core::Result<Value> Parse(std::string_view text);
// Parses the first value of the text and ignores what follows it.
core::Result<Value> ParseFirst(std::string_view text);

template <class T>
std::string Write(const T& value, Style style = Style::Pretty) {
    Writer w(style);
    WriteValue(w, value);
    return w.Take();
}

// Parses text into out, which keeps its values where the document has none.
template <class T>
core::Result<> Read(std::string_view text, T& out) {
    auto doc = Parse(text);
    if (!doc) return core::Fail(doc.error());
    return ReadValue(*doc, out);
}

}  // namespace json
