/*
 * Checks the texts that Errorf and Sprintf build, and how an error's cause and tag stay reachable
 * through Is and Cause.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace {

TEST(Errorf, FormatsVerbsAndKeepsTheWrappedCause) {
    core::Error cause("open x: not found", std::make_error_code(std::errc::no_such_file_or_directory));
    core::Error e = core::Errorf("download %s failed (%d/%d, %.1f KB): %w", "a.mp4", 2, 5, 1.54, cause);
    EXPECT_EQ(e.Text(), "download a.mp4 failed (2/5, 1.5 KB): open x: not found");
    ASSERT_NE(e.Cause(), nullptr);
    EXPECT_EQ(e.Cause()->Text(), "open x: not found");
    EXPECT_TRUE(e.Is(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(e.Is(std::errc::permission_denied));
}

TEST(Errorf, PlainVerbsDoNotWrap) {
    core::Error cause("inner");
    // With %s an error gives only its text; just %w attaches it as the cause.
    core::Error e = core::Errorf("outer: %s, 100%%", cause);
    EXPECT_EQ(e.Text(), "outer: inner, 100%");
    EXPECT_EQ(e.Cause(), nullptr);
}

TEST(Errorf, TagsAreFoundThroughTheChain) {
    // The tag sits two causes below e, so Is must walk from b through a to root.
    core::Error e = core::Errorf("b: %w", core::Errorf("a: %w", core::Error("root").Tag("not-found")));
    EXPECT_TRUE(e.Is("not-found"));
    EXPECT_FALSE(e.Is("other"));
    EXPECT_EQ(e.Text(), "b: a: root");
}

TEST(Sprintf, HexAndMissingArguments) {
    EXPECT_EQ(core::Sprintf("0x%x", 255u), "0xff");
    // A verb with no argument left prints a marker in its place; the rest of the text stands.
    EXPECT_EQ(core::Sprintf("%s and %s", "one"), "one and %!s(MISSING)");
}

}  // namespace
