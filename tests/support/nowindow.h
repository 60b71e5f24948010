#pragma once
// A window that does nothing, for tests that drive the installer's state and
// painting without a real window.

#include "setup/ui.h"

namespace setup {

class NoWindow final : public WindowOps {
public:
    void invalidate() override {}
    void destroy() override {}
    void minimize() override {}
    void notify() override {}
    core::Result<std::string> browseFolder(const std::string&) override { return core::Fail("none"); }
};

}  // namespace setup
