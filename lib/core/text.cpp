#include "core/text.h"

namespace core {

std::string LowerASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerASCII(c);
    return out;
}

}  // namespace core
