#pragma once
// setup's command line: the install folder and auto-start options and the
// default folder's references.

#include <string>
#include <string_view>
#include <vector>

#include "vlpackage/package.h"

namespace setup {

inline constexpr std::string_view kInstallDirOption = "--install-dir";
inline constexpr std::string_view kAutoStartOption = "--auto-start";
// Marks the copy that setup started with administrator rights.
inline constexpr std::string_view kElevatedOption = "--elevated";

// Replaces "%ProductName%" and "%CompanyName%" with the manifest's values,
// then "$NAME" and "${NAME}" with environment values (empty when unset).
// Other "%NAME%" references stay as they are.
std::string expandInstallDir(std::string_view text, const vlpackage::Manifest& m);

// The value of an option among the arguments after the program name: the
// argument following "NAME", or the rest of "NAME=value". The first match
// wins; "" when there is none.
std::string commandLineValue(const std::vector<std::string>& args, std::string_view name);

// Whether some argument is exactly "--auto-start".
bool hasAutoStart(const std::vector<std::string>& args);

// Whether some argument is exactly "--elevated": this copy was started by
// elevation and never starts another.
bool wasRelaunched(const std::vector<std::string>& args);

}  // namespace setup
