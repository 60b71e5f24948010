#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include "encoding/base64.h"

namespace {

namespace ed = crypto::ed25519;

std::string Unhex(std::string_view hex) { return encoding::HexDecode(hex).value(); }

// Test vectors 1 to 3 of RFC 8032, section 7.1.
struct Vector {
    const char* seed;
    const char* pub;
    const char* message;
    const char* signature;
};
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
};

TEST(Ed25519, MatchesTheStandardVectors) {
    for (const auto& v : kVectors) {
        const std::string seed = Unhex(v.seed), pub = Unhex(v.pub), msg = Unhex(v.message), sig = Unhex(v.signature);
        EXPECT_EQ(ed::PublicKey(seed).value(), pub) << v.pub;
        EXPECT_EQ(ed::Sign(seed, msg).value(), sig) << v.signature;
        EXPECT_TRUE(ed::Verify(pub, msg, sig)) << v.signature;
    }
}

TEST(Ed25519, RefusesAnyChange) {
    const Vector& v = kVectors[2];
    const std::string pub = Unhex(v.pub), msg = Unhex(v.message), sig = Unhex(v.signature);
    std::string badSig = sig;
    badSig[10] ^= 1;
    std::string badMsg = msg;
    badMsg[0] ^= 0x80;
    EXPECT_FALSE(ed::Verify(pub, msg, badSig));
    EXPECT_FALSE(ed::Verify(pub, badMsg, sig));
    EXPECT_FALSE(ed::Verify(Unhex(kVectors[0].pub), msg, sig));
    EXPECT_FALSE(ed::Verify(pub, msg, sig.substr(0, 63)));
    EXPECT_FALSE(ed::Verify(pub.substr(1), msg, sig));
    // S not reduced below the group order: S + L also satisfies the equation, and is refused.
    std::string unreduced = sig;
    const std::string order =
        Unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");  // L, little-endian
    int carry = 0;
    for (int i = 0; i < 32; ++i) {
        int v = static_cast<unsigned char>(unreduced[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
        unreduced[32 + i] = static_cast<char>(v & 0xff);
        carry = v >> 8;
    }
    EXPECT_FALSE(ed::Verify(pub, msg, unreduced));
    // A public key that is no point of the curve: y = 2 has no x. The
    // signature R = B, S = 1 satisfies [S]B = R + [k]A for any message once A
    // is taken as the neutral point, as a decoder that let the key through
    // could; the key must be refused.
    const std::string offCurve = std::string("\x02") + std::string(31, '\0');
    const std::string baseSignature =
        Unhex("5866666666666666666666666666666666666666666666666666666666666666") + "\x01" + std::string(31, '\0');
    EXPECT_FALSE(ed::Verify(offCurve, msg, baseSignature));
    EXPECT_FALSE(ed::Verify(offCurve, "", baseSignature));
}

TEST(Ed25519, PublicKeysMustNameAPointOfTheCurve) {
    const std::string p = Unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");  // 2^255 - 19
    const std::pair<std::string, bool> cases[] = {
        {ed::GenerateKey().value().publicKey, true},
        {Unhex("5866666666666666666666666666666666666666666666666666666666666666"), true},  // the base point
        {std::string("\x01") + std::string(31, '\0'), true},                               // the neutral point
        {std::string("\x02") + std::string(31, '\0'), false},                              // y = 2: no x
        {p, false},                                                                        // y = p: not reduced
        // y = p + 1 reduces to 1, the neutral point, which is on the curve:
        // only the range check refuses it.
        {Unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), false},
        {std::string(32, '\xff'), false},                                                  // y above p
        {std::string(31, '\0'), false},
    };
    for (const auto& [key, valid] : cases) EXPECT_EQ(ed::ValidPublicKey(key), valid) << encoding::HexEncode(key);
}

TEST(Ed25519, GeneratedKeysSignAndVerify) {
    auto a = ed::GenerateKey().value();
    auto b = ed::GenerateKey().value();
    EXPECT_EQ(a.publicKey.size(), 32u);
    EXPECT_NE(a.seed, b.seed);
    auto sig = ed::Sign(a.seed, "payload").value();
    EXPECT_TRUE(ed::Verify(a.publicKey, "payload", sig));
    EXPECT_FALSE(ed::Verify(b.publicKey, "payload", sig));
    // Messages past 64 KiB (a manifest may be up to 1 MiB) sign and verify too.
    std::string big(1 << 20, 'm');
    auto bigSig = ed::Sign(a.seed, big).value();
    EXPECT_TRUE(ed::Verify(a.publicKey, big, bigSig));
    big[1 << 19] = 'n';
    EXPECT_FALSE(ed::Verify(a.publicKey, big, bigSig));
}

}  // namespace
