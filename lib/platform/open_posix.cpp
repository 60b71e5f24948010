#include <chrono>

#include "platform/fs.h"
#include "platform/open.h"
#include "platform/open_internal.h"

namespace platform {

namespace detail {

namespace {

constexpr const char* kNoOpener = "Dosyayı açacak program bulunamadı (xdg-open)";

core::Result<> startOpener(const std::string& target, const Starter& start) {
    auto opener = FindInPath("xdg-open");
    if (!opener) return core::Fail(core::Error(kNoOpener));
    ProcessOptions o;
    o.program = *opener;
    o.args = {target};  // a full path: it starts with "/", never read as an option
    return start(o);
}

}  // namespace

core::Result<> openWithSystem(const std::string& path, const Starter& start) {
    if (auto ok = checkOpenable(path); !ok) return ok;
    return startOpener(path, start);
}

core::Result<> showInFileManager(const std::string& path, const Starter& start) {
    if (auto ok = checkOpenable(path); !ok) return ok;
    // The call returns once the file manager took it (or no one answers):
    // gdbus is waited for, unlike the programs the user looks at.
    if (auto gdbus = FindInPath("gdbus")) {
        ProcessOptions o;
        o.program = *gdbus;
        o.args = showItemsArgs(path);
        o.timeLimit = std::chrono::seconds(10);
        if (auto r = RunProcess(o); r && r->Succeeded()) return {};
    }
    // No file manager on the bus: its folder, without the selection.
    return startOpener(DirName(path), start);
}

}  // namespace detail

core::Result<> OpenWithSystem(const std::string& path) { return detail::openWithSystem(path, StartDetached); }

core::Result<> ShowInFileManager(const std::string& path) { return detail::showInFileManager(path, StartDetached); }

}  // namespace platform
