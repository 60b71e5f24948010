#pragma once
// The one-time move of the application's files from the one folder that held
// them all (Linux: ~/.cache/Velantra/Clipwell, which cache cleaners empty) to
// the folders they belong in now. Nothing is ever lost or overwritten: a file
// the new place has already wins and the old one stays where it was, and so
// does a file that cannot be moved.

#include <string>
#include <vector>

#include "config/paths.h"
#include "core/error.h"

namespace platform {

struct MoveReport {
    int moved = 0;                    // files now at their new place
    std::vector<std::string> kept;    // old files left beside a newer one at the new place
    std::vector<core::Error> failed;  // old files (or folders) left because the move failed
};

// Moves what is still in the old folder of these paths. Nothing to do on
// Windows, when LOCALAPPDATA is set, or once everything has moved. Call it
// while owning the data folder (one copy at a time) and before anything
// reads the files.
MoveReport MoveFromOldPlace(const Paths& paths);
// The same from a given old folder: its config/ goes to paths.ConfigDir,
// everything else beside it to paths.DataDir, but for what may stay behind
// (logs/, which is in the cache anyway, and updates/, an update's work whose
// plans name their folders).
MoveReport moveFrom(const std::string& oldDir, const Paths& paths);

}  // namespace platform
