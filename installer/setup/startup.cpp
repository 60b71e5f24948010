/*
 * Builds the install context from the program's own file and its arguments, then opens the
 * installer window with it. setupMain calls run, which calls startupContext, and each step hands
 * its error up unchanged, so a failure in either stage ends in the same error box. The folder is
 * settled and checked here, before the window exists.
 */
#include "setup/startup.h"

#include "core/text.h"
#include "installguard/guard.h"
#include "platform/dialog.h"
#include "platform/env.h"
#include "setup/cmdline.h"
#include "setup/ui.h"

namespace setup {

core::Result<installContext> startupContext(std::string_view exePath, const std::vector<std::string>& args) {
    auto appended = vlpackage::ReadAppendedPackage(exePath);
    if (!appended) return core::Fail(appended.error());
    auto manifest = vlpackage::DecodeManifest(appended->Bytes);
    if (!manifest) return core::Fail(manifest.error());

    const std::string defaultDir = expandInstallDir(manifest->Install.DefaultDir, *manifest);
    // Checked before the option is read, so a package with a blank default is refused even when
    // the arguments name a folder.
    if (core::IsBlank(defaultDir)) return core::Fail("kurulum klasörü boş");
    std::string installDir = commandLineValue(args, kInstallDirOption);
    if (core::IsBlank(installDir)) installDir = defaultDir;  // a given value is used untrimmed
    if (auto ok = installguard::ValidateInstallDir(installDir); !ok) return core::Fail(ok.error());

    installContext ctx;
    ctx.exePath = std::string(exePath);
    // Moved only now, because DecodeManifest above reads these bytes.
    ctx.packageBytes = std::move(appended->Bytes);
    ctx.manifest = std::move(*manifest);
    ctx.installDir = std::move(installDir);
    ctx.autoStart = hasAutoStart(args);
    return ctx;
}

core::Result<> run(const std::vector<std::string>& args) {
    auto exe = platform::ExecutablePath();
    if (!exe) return core::Fail(exe.error());
    auto ctx = startupContext(*exe, args);
    if (!ctx) return core::Fail(ctx.error());
    return runInstallerUI(std::move(*ctx), wasRelaunched(args));
}

int setupMain(const std::vector<std::string>& args) {
    if (auto r = run(args); !r) {
        platform::ShowMessageBox(std::string(kInstallerTitle), r.error().Text(), kErrorBoxFlags);
        return 1;
    }
    return 0;
}

}  // namespace setup
