#pragma once
// The per-user base folders of each system, for paths.cpp and relocate.cpp.

#include <optional>
#include <string>

namespace platform::detail {

// Where the program's files go when LOCALAPPDATA does not say. An empty
// config or cache folder means "under the data folder", as on Windows.
struct UserFolders {
    std::string data;    // the download list, its work folders, the tools
    std::string config;  // the settings
    std::string cache;   // only what may be lost
};
UserFolders userFolders();

// The base of the one folder that held everything before the files were
// split by kind (Linux: $XDG_CACHE_HOME or ~/.cache); none where nothing moved.
std::optional<std::string> oldDataBase();

}  // namespace platform::detail
