// Version comparison is an order: reflexive, antisymmetric and transitive,
// whatever the texts (three versions cut at NUL bytes).
#include "fuzzsupport.h"
#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto v = fuzz::Split(fuzz::Text(data, size), 3);
    const std::string_view a = v[0], b = v[1], c = v[2];
    fuzz::Check(!update::parseVersion(a).empty(), "no parts", a);
    // An empty prefix would pass this loop unseen; it checks only that no other byte slips in.
    for (char ch : update::takeNumericPrefix(a)) fuzz::Check(ch >= '0' && ch <= '9', "numeric prefix", a);
    fuzz::Check(update::CompareVersions(a, a) == 0, "a version differs from itself", a);
    const int ab = update::CompareVersions(a, b), bc = update::CompareVersions(b, c),
              ac = update::CompareVersions(a, c);
    // Plain negation is enough because CompareVersions returns only -1, 0 or 1.
    fuzz::Check(ab == -update::CompareVersions(b, a), "not antisymmetric", a, b);
    // The descending chain needs no check of its own: it is this one with a and c swapped.
    if (ab <= 0 && bc <= 0) fuzz::Check(ac <= 0, "not transitive (a <= b <= c but a > c)", a, c);
    // The check above would accept ac == -1 here; equal neighbours must give exactly 0.
    if (ab == 0 && bc == 0) fuzz::Check(ac == 0, "equality not transitive", a, c);
    return 0;
}
