/*
 * Checks the digest code against known SHA-256 vectors, comparing the one-call form with the
 * streaming form, and the file form with the one-call form on generated data.
 */
#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

TEST(SHA256, KnownVectorsInOneGoAndStreamed) {
    struct Case {
        std::string input;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crypto::HexSum256(c.input), c.hex);
        // Odd chunk sizes cross the 64-byte block boundaries at every offset.
        crypto::SHA256 h;
        // The steps run 1, 14, 27 and so on up to 105, then wrap to 21; substr cuts the last piece
        // to what is left. The empty input skips the loop, so it tests a digest that was never
        // fed.
        for (std::size_t at = 0, step = 1; at < c.input.size(); at += step, step = step % 97 + 13)
            h.Update(std::string_view(c.input).substr(at, step));
        EXPECT_EQ(h.HexSum(), c.hex) << c.input.size();
        EXPECT_EQ(h.HexSum(), c.hex) << "a second Sum gives the same digest";
    }
}

TEST(SHA256, FileDigestAndMissingFile) {
    testsupport::TempDir dir;
    // Larger than the 1 MiB read buffer and not a multiple of it, so the file takes several reads
    // and ends in a partly filled buffer.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 977);
    ASSERT_TRUE(platform::WriteFile(dir / "f.bin", data));
    auto d = crypto::FileSum256(dir / "f.bin");
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(crypto::Hex(*d), crypto::HexSum256(data));

    auto missing = crypto::FileSum256(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(std::errc::no_such_file_or_directory));
}

// The length is explicit because the first byte is zero.
TEST(SHA256, HexText) { EXPECT_EQ(crypto::Hex("\x00\x7f\x80\xff", 4), "007f80ff"); }

}  // namespace
