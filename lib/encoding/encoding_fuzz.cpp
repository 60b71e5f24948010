// Base64 and hex: bytes survive a round trip, and text that decodes is the
// one text of its bytes (strict Base64; hex in either case).

#include "core/text.h"
#include "encoding/base64.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in = fuzz::Text(data, size);

    auto b64 = encoding::Base64Decode(encoding::Base64Encode(in));
    fuzz::Check(b64.has_value() && *b64 == in, "Base64 round trip", in);
    if (auto d = encoding::Base64Decode(in)) {
        fuzz::Check(encoding::Base64Encode(*d) == in, "accepted Base64 is not the one text of its bytes", in);
    }

    auto hex = encoding::HexDecode(encoding::HexEncode(in));
    fuzz::Check(hex.has_value() && *hex == in, "hex round trip", in);
    if (auto d = encoding::HexDecode(in)) {
        fuzz::Check(encoding::HexEncode(*d) == core::LowerASCII(in), "accepted hex is not the text of its bytes", in);
    }
    return 0;
}
