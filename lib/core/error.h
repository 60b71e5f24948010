#pragma once
// Errors are values: every operation that can fail returns core::Result<T>.
// An Error carries the text shown to the user (or written to a log) and, when it
// was made with "%w", the cause it wraps, so callers can print the whole text and
// still ask what lies underneath (Is, Find).

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace core {

class Error {
public:
    Error() = default;
    explicit Error(std::string text, std::error_code code = {}) : text_(std::move(text)), code_(code) {}

    const std::string& Text() const { return text_; }
    // The platform's error code, when the error came from the platform.
    std::error_code Code() const { return code_; }
    // The error this one wraps, or nullptr.
    const Error* Cause() const { return cause_.get(); }

    // True when this error or any error it wraps carries the given condition.
    bool Is(std::errc condition) const;
    // True when this error or any error it wraps has the given tag.
    bool Is(std::string_view tag) const;

    // Tags mark errors that callers must recognise by kind (e.g. "not-found").
    Error&& Tag(std::string tag) && {
        tag_ = std::move(tag);
        return std::move(*this);
    }
    Error& Tag(std::string tag) & {
        tag_ = std::move(tag);
        return *this;
    }
    const std::string& GetTag() const { return tag_; }

    // A new error whose text is given and which wraps cause.
    static Error Wrap(std::string text, Error cause);

private:
    std::string text_;
    std::error_code code_;
    std::string tag_;
    std::shared_ptr<const Error> cause_;
};

// A Result must be looked at: dropping one drops its error unseen. Where a
// failure really does not matter, say so with (void) and a comment why.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result() = default;
    // The monadic operations of std::expected return the base type.
    Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

namespace detail {
struct FormatArg {
    enum Kind { Text, Signed, Unsigned, Float, Err } kind;
    std::string_view text;
    long long s = 0;
    unsigned long long u = 0;
    double f = 0;
    const Error* err = nullptr;
};

inline FormatArg MakeArg(std::string_view v) { return {FormatArg::Text, v}; }
inline FormatArg MakeArg(const std::string& v) { return {FormatArg::Text, v}; }
inline FormatArg MakeArg(const char* v) { return {FormatArg::Text, v}; }
inline FormatArg MakeArg(const Error& e) {
    FormatArg a{FormatArg::Err};
    a.err = &e;
    return a;
}
template <std::floating_point F>
FormatArg MakeArg(F v) {
    FormatArg a{FormatArg::Float};
    a.f = static_cast<double>(v);
    return a;
}
template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
FormatArg MakeArg(I v) {
    FormatArg a{std::is_signed_v<I> ? FormatArg::Signed : FormatArg::Unsigned};
    if constexpr (std::is_signed_v<I>) a.s = v;
    else a.u = v;
    return a;
}

// Formats with the verbs the product's texts use: %s, %d, %x, %.Nf, %w and %%.
// The first %w argument becomes the cause of the result.
Error Format(std::string_view fmt, const FormatArg* args, std::size_t count);
std::string FormatText(std::string_view fmt, const FormatArg* args, std::size_t count);
}  // namespace detail

// Errorf("%s: %w", path, cause) builds an error; "%w" prints the cause's text
// and keeps the cause attached.
template <class... Args>
Error Errorf(std::string_view fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return detail::Format(fmt, nullptr, 0);
    } else {
        const detail::FormatArg list[] = {detail::MakeArg(args)...};
        return detail::Format(fmt, list, sizeof...(Args));
    }
}

// Sprintf formats a plain text with the same verbs (no %w).
template <class... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return detail::FormatText(fmt, nullptr, 0);
    } else {
        const detail::FormatArg list[] = {detail::MakeArg(args)...};
        return detail::FormatText(fmt, list, sizeof...(Args));
    }
}

}  // namespace core
