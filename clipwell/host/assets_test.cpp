/*
 * Checks the asset lookup against the files really embedded in the program, so it needs a built
 * page to pass. The first test starts at the index page and follows the script and style addresses
 * found in its HTML. The others cover paths that must find nothing and the choice of MIME type.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "host/assets.h"

namespace {

using ::testing::HasSubstr;

TEST(PageAssets, TheRootIsTheBuiltPageAndEverythingItLoadsIsEmbedded) {
    const host::Asset* index = host::FindAsset("/");
    ASSERT_NE(index, nullptr);
    // Pointers are compared: each spelling has to reach the same Asset, not just equal contents.
    EXPECT_EQ(index, host::FindAsset("/index.html"));
    EXPECT_EQ(index, host::FindAsset("/?from=start#top"));
    EXPECT_EQ(index->MIME, "text/html; charset=utf-8");
    EXPECT_THAT(std::string(index->Data), HasSubstr("<title>VLClipwell</title>"));

    // One module script and one style sheet, both under /assets/ and both served.
    const std::string html(index->Data);
    // The matches point into html, so html must stay alive and unchanged while m is read.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(html, m, std::regex(R"re(<script type="module"[^>]*src="(/assets/[^"]+\.js)")re")))
        << html;
    // The name is taken from the page, so a build that renames the script needs no change here.
    const host::Asset* script = host::FindAsset(m[1].str());
    ASSERT_NE(script, nullptr) << m[1];
    EXPECT_EQ(script->MIME, "text/javascript; charset=utf-8");
    EXPECT_GT(script->Data.size(), 1000u);
    ASSERT_TRUE(std::regex_search(html, m, std::regex(R"re(<link rel="stylesheet"[^>]*href="(/assets/[^"]+\.css)")re")))
        << html;
    const host::Asset* style = host::FindAsset(m[1].str());
    ASSERT_NE(style, nullptr) << m[1];
    EXPECT_EQ(style->MIME, "text/css; charset=utf-8");

    // Turkish texts arrive as UTF-8 bytes.
    EXPECT_THAT(std::string(script->Data), HasSubstr("Başlat"));
}

TEST(PageAssets, NothingElseIsServed) {
    // Paths are compared as they stand: dot segments, doubled slashes and letter case are not
    // normalised.
    for (std::string_view path : {"/missing.js", "/assets", "/assets/", "/../index.html", "/assets/../index.html",
                                  "index.html", "//index.html", "/INDEX.HTML", "/index.html/", "/etc/passwd"}) {
        EXPECT_EQ(host::FindAsset(path), nullptr) << path;
    }
}

TEST(PageAssets, MIMETypes) {
    struct Case {
        std::string_view path, mime;
    } cases[] = {
        {"a.html", "text/html; charset=utf-8"},
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.svg", "image/svg+xml; charset=utf-8"},
        {"a.png", "image/png"},
        {"a.woff2", "font/woff2"},
        {"a.json", "application/json; charset=utf-8"},
        {"noext", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(host::MIMEType(c.path), c.mime) << c.path;
}

}  // namespace
