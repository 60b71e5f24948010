#include "setup/cmdline.h"

#include <gtest/gtest.h>

#include "platform/env.h"

namespace {

vlpackage::Manifest Named(std::string name, std::string company) {
    vlpackage::Manifest m;
    m.Product.Name = std::move(name);
    m.Product.Company = std::move(company);
    return m;
}

class ExpandInstallDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::Setenv("CW_SETUP_A", "alpha"));
        ASSERT_TRUE(platform::Setenv("CW_SETUP_LOCAL", "C:\\Users\\Ayşe\\AppData\\Local"));
        (void)platform::Unsetenv("CW_SETUP_UNSET");
        (void)platform::Unsetenv("1");
    }
    void TearDown() override {
        (void)platform::Unsetenv("CW_SETUP_A");
        (void)platform::Unsetenv("CW_SETUP_LOCAL");
    }
};

TEST_F(ExpandInstallDir, ReferenceRules) {
    const auto m = Named("Clipwell", "Velantra");
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"$CW_SETUP_LOCAL\\%CompanyName%\\%ProductName%", "C:\\Users\\Ayşe\\AppData\\Local\\Velantra\\Clipwell"},
        {"${CW_SETUP_A}x", "alphax"},
        {"$CW_SETUP_A\\x", "alpha\\x"},
        {"$CW_SETUP_Ax", ""},                     // the name runs on through letters
        {"a$CW_SETUP_UNSET-b", "a-b"},            // unset: empty
        {"${}rest", "rest"},                      // empty braces vanish with the dollar sign
        {"x${CW_SETUP_A", "xCW_SETUP_A"},         // so does an unclosed brace
        {"$1abc", "abc"},                         // a digit is a name of its own
        {"cost $ 5", "cost $ 5"},                 // not followed by a name: kept
        {"end$", "end$"},
        {"%APPDATA%\\%ProductName%%ProductName%", "%APPDATA%\\ClipwellClipwell"},
        {"C:\\Program Files\\%CompanyName%", "C:\\Program Files\\Velantra"},
    };
    for (const auto& c : cases) EXPECT_EQ(setup::expandInstallDir(c.in, m), c.want) << c.in;
}

TEST_F(ExpandInstallDir, ManifestNamesAreNotExpandedAgain) {
    // The product and company names are put in as they are; a "$" inside one
    // is expanded with the rest of the text, as the order of the rules says.
    EXPECT_EQ(setup::expandInstallDir("%ProductName%", Named("Clip %CompanyName%", "Velantra")), "Clip Velantra");
    EXPECT_EQ(setup::expandInstallDir("%ProductName%", Named("A$CW_SETUP_A", "V")), "Aalpha");
}

TEST(CommandLineValue, FormsAndFirstMatch) {
    using V = std::vector<std::string>;
    const struct {
        V args;
        const char* want;
    } cases[] = {
        {{"--install-dir", "D:\\Apps\\Clip well"}, "D:\\Apps\\Clip well"},
        {{"--install-dir=D:\\Apps\\Clip well"}, "D:\\Apps\\Clip well"},
        {{"--auto-start", "--install-dir"}, ""},          // last argument without a value
        {{"--install-dir="}, ""},
        {{"--install-dir=first", "--install-dir", "second"}, "first"},
        {{"--install-dir", "x=y"}, "x=y"},
        {{"--INSTALL-DIR", "D:\\x"}, ""},                 // exact, case-sensitive
        {{"--install-dirx", "D:\\x"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setup::commandLineValue(c.args, "--install-dir"), c.want) << testing::PrintToString(c.args);
    }
    EXPECT_TRUE(setup::hasAutoStart({"x", "--auto-start"}));
    EXPECT_FALSE(setup::hasAutoStart({"--Auto-Start"}));
    EXPECT_FALSE(setup::hasAutoStart({"--auto-start=1"}));
    EXPECT_TRUE(setup::wasRelaunched({"--install-dir", "C:\\x", "--auto-start", "--elevated"}));
    EXPECT_FALSE(setup::wasRelaunched({"--install-dir", "--elevated=1", "--Elevated"}));
}

}  // namespace
