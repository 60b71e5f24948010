/*
 * Gathers a Reader's chunks, up to 64 KiB each, until a read gives 0.
 */
#include "core/io.h"

namespace core {

Result<std::string> ReadAll(Reader& r) {
    std::string out;
    char buf[65536];
    for (;;) {
        auto n = r.Read(buf, sizeof buf);
        // What was read before the error is dropped.
        if (!n) return Fail(n.error());
        if (*n == 0) return out;
        out.append(buf, *n);
    }
}

}  // namespace core
