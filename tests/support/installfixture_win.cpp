#include "platform/win32.h"
#include "support/installfixture.h"

namespace installtest {

core::Result<> MakeLink(LinkKind kind, const std::string& target, const std::string& link) {
    const std::wstring t = platform::win::WidenLossy(target), l = platform::win::WidenLossy(link);
    BOOL ok = FALSE;
    if (kind == LinkKind::HardLink) {
        ok = CreateHardLinkW(l.c_str(), t.c_str(), nullptr);
    } else {
        constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        const DWORD flags = (kind == LinkKind::FolderSymlink ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | kUnprivileged;
        ok = CreateSymbolicLinkW(l.c_str(), t.c_str(), flags) ? TRUE : FALSE;
    }
    if (!ok) return core::Fail(platform::win::LastError("link", link));
    // Wine answers with a Unix symbolic link, which Windows programs (and
    // so setup) see as the file or folder it names: not a link of Windows.
    const DWORD attrs = GetFileAttributesW(l.c_str());
    if (kind != LinkKind::HardLink && (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0))
        return core::Fail("link " + link + ": made, but not as a reparse point (Wine's Unix symbolic link)");
    return {};
}

}  // namespace installtest
