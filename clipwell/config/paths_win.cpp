#include "config/paths_internal.h"
#include "platform/env.h"

namespace platform::detail {

// Everything stays in one folder under %LocalAppData%.
UserFolders userFolders() { return UserFolders{.data = UserCacheDir().value_or(".")}; }

std::optional<std::string> oldDataBase() { return std::nullopt; }

}  // namespace platform::detail
