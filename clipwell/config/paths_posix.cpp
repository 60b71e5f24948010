#include "config/paths_internal.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace platform::detail {

namespace {

// A base folder by the desktop's rules: the variable when it holds an
// absolute path (a relative or empty one is ignored), else the folder under
// home; none when home is unknown too.
std::optional<std::string> xdgBase(std::string_view variable, std::string_view underHome) {
    std::string value = Getenv(variable);
    if (!value.empty() && IsAbsPath(value)) return value;
    auto home = HomeDir();
    if (!home) return std::nullopt;
    return JoinPath({*home, underHome});
}

}  // namespace

UserFolders userFolders() {
    return UserFolders{
        .data = xdgBase("XDG_DATA_HOME", ".local/share").value_or("."),
        .config = xdgBase("XDG_CONFIG_HOME", ".config").value_or(""),
        .cache = xdgBase("XDG_CACHE_HOME", ".cache").value_or(""),
    };
}

std::optional<std::string> oldDataBase() { return UserCacheDir(); }

}  // namespace platform::detail
