#pragma once
// File names that differ between the Windows product and the Linux build.

namespace update {
// The updater program beside the application or in an update package.
extern const char* const kUpdaterFileName;
}  // namespace update
