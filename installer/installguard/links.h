#pragma once
// What a name in the install folder is, seen without following it: setup may
// run elevated in a folder others can write, where a link could send a write
// anywhere.

#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace installguard {

struct Entry {
    bool exists = false;
    bool isDir = false;
    // A symbolic link, a junction or any other reparse point: never followed.
    bool isLink = false;
    // The number of names the file has (hard links); 1 for a plain file.
    std::uint64_t names = 0;
};

// The entry at path itself; a missing path is an Entry that does not exist.
core::Result<Entry> Inspect(std::string_view path);

}  // namespace installguard
