#pragma once
// Standard Base64 (RFC 4648, "+" and "/", "=" padding), strict: no line
// breaks, no missing padding and no stray bits after the last byte, so one
// key or signature has exactly one text.

#include <string>
#include <string_view>

#include "core/error.h"

namespace encoding {

std::string Base64Encode(std::string_view bytes);
// Errors read "illegal base64 data at input byte N".
core::Result<std::string> Base64Decode(std::string_view text);

// Lower-case hexadecimal digits of bytes.
std::string HexEncode(std::string_view bytes);
// Upper- and lower-case digits; errors for an odd length or a non-digit.
core::Result<std::string> HexDecode(std::string_view text);

}  // namespace encoding
