/*
 * Looks up error codes and tags along a chain of causes, and builds error texts from printf-like
 * formats. Format and FormatText share Render, which takes the arguments in order; Format also
 * turns an error given to %w into the cause, and such causes are what the two Is lookups follow.
 */
#include "core/error.h"

#include <charconv>
#include <cstdio>

namespace core {

// Comparing with a condition maps system codes to the portable errc, so a platform's own code can
// match; a zero code is skipped.
bool Error::Is(std::errc condition) const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
        if (e->code_ && e->code_ == std::make_error_condition(condition)) return true;
    }
    return false;
}

bool Error::Is(std::string_view tag) const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
        if (!e->tag_.empty() && e->tag_ == tag) return true;
    }
    return false;
}

Error Error::Wrap(std::string text, Error cause) {
    Error e(std::move(text));
    // The cause moves into shared, constant storage, so it does not depend on the lifetime of the
    // argument.
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

namespace detail {
namespace {

// The argument's kind decides how it is printed, so %s also works for a number; of the verbs only
// x and w change anything. Surplus arguments are ignored.
std::string Render(std::string_view fmt, const FormatArg* args, std::size_t count, const Error** wrapped) {
    std::string out;
    out.reserve(fmt.size() + 32);
    std::size_t next = 0;
    auto take = [&]() -> const FormatArg* { return next < count ? &args[next++] : nullptr; };
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%' || i + 1 == fmt.size()) {
            out.push_back(c);
            continue;
        }
        std::size_t j = i + 1;
        // -1 means none given, while "%.f" gives 0.
        int precision = -1;
        if (fmt[j] == '.') {
            ++j;
            int p = 0;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') p = p * 10 + (fmt[j++] - '0');
            precision = p;
        }
        if (j >= fmt.size()) {
            out.append(fmt.substr(i));
            break;
        }
        char verb = fmt[j];
        i = j;
        if (verb == '%') {
            out.push_back('%');
            continue;
        }
        const FormatArg* a = take();
        // Too few arguments leave a mark in the text: "%d" without one becomes "%!d(MISSING)".
        if (a == nullptr) {
            out += "%!";
            out.push_back(verb);
            out += "(MISSING)";
            continue;
        }
        switch (a->kind) {
            case FormatArg::Text: out.append(a->text); break;
            case FormatArg::Signed:
                if (verb == 'x') {
                    char b[32];
                    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(a->s));
                    out += b;
                } else out += std::to_string(a->s);
                break;
            case FormatArg::Unsigned:
                if (verb == 'x') {
                    char b[32];
                    std::snprintf(b, sizeof b, "%llx", a->u);
                    out += b;
                } else out += std::to_string(a->u);
                break;
            case FormatArg::Float: {
                char b[64];
                std::snprintf(b, sizeof b, "%.*f", precision < 0 ? 6 : precision, a->f);
                out += b;
                break;
            }
            case FormatArg::Err:
                out += a->err->Text();
                // The first %w wins; FormatText passes null and gets only the text.
                if (verb == 'w' && wrapped != nullptr && *wrapped == nullptr) *wrapped = a->err;
                break;
        }
    }
    return out;
}

}  // namespace

Error Format(std::string_view fmt, const FormatArg* args, std::size_t count) {
    const Error* wrapped = nullptr;
    std::string text = Render(fmt, args, count, &wrapped);
    // The argument holds only a pointer, so the error is copied into the new one.
    if (wrapped != nullptr) return Error::Wrap(std::move(text), *wrapped);
    return Error(std::move(text));
}

std::string FormatText(std::string_view fmt, const FormatArg* args, std::size_t count) {
    return Render(fmt, args, count, nullptr);
}

}  // namespace detail
}  // namespace core
