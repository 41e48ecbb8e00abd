// The digest, MAC and key derivation against published vectors, and PBKDF2 against its definition.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "session/crypto.h"

using namespace tarven;

namespace {

// Copies every char, so an embedded zero byte stays in the message. The braces pick the
// iterator-range constructor, because string iterators don't convert to bytes.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string hex(const Digest& d) {
    std::string out;
    // Two hex digits and the terminator. The format pads with a zero, so 0x0b gives "0b" and a
    // digest always gives 64 characters.
    char buf[3];
    for (const auto b : d) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

Digest pbkdf2(const std::string& password, const std::string& salt, int iterations) {
    return pbkdf2HmacSha256(password, reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size(),
                            iterations);
}

TEST(Crypto, Sha256Vectors) {
    EXPECT_EQ(hex(sha256(bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // An empty message still hashes one block, made of padding alone.
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // These 56 bytes plus the marker byte and the 8-byte length make 65, one more than a block, so
    // the padding spills into a second block.
    EXPECT_EQ(hex(sha256(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Crypto, HmacSha256Vectors) {
    struct Case {
        std::vector<std::uint8_t> key;
        std::string message;
        const char* mac;
    };
    const Case cases[] = {
        // RFC 4231 cases 1, 2 and 6 (a key longer than the block, hashed first).
        {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytes("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<std::uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(hmacSha256(c.key, bytes(c.message))), c.mac) << c.message;
}

TEST(Crypto, Pbkdf2Vectors) {
    EXPECT_EQ(hex(pbkdf2("password", "salt", 1)),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    // The smallest count at which a second HMAC is XORed into the result.
    EXPECT_EQ(hex(pbkdf2("password", "salt", 2)),
              "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
    EXPECT_EQ(hex(pbkdf2("password", "salt", 4096)),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    EXPECT_EQ(hex(pbkdf2("passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096)),
              "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1");
    EXPECT_EQ(hex(pbkdf2("passwd", "salt", 1)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
}

TEST(Crypto, Pbkdf2WithAPasswordLongerThanTheBlockFollowsItsDefinition) {
    const std::string password =
        "The quick brown fox jumps over the lazy dog, twice over: a pass phrase of eighty bytes";
    // HMAC hashes a key longer than its 64-byte block first. A shorter password would pass below
    // without reaching that path.
    ASSERT_GT(password.size(), 64u);
    const std::string salt = "0123456789abcdef";
    const int iterations = 1000;
    EXPECT_EQ(hex(pbkdf2(password, salt, iterations)),
              "b9c2ae613549446262a16723a260b17cc278ad8bdfbe0dabcc8252a41addebfc");

    // U1 = HMAC(P, S || INT(1)), Ui = HMAC(P, Ui-1), T = U1 ^ ... ^ Uc.
    auto block = bytes(salt);
    // The block index is a big-endian 32-bit number. Only index 1 is needed, since the 32-byte
    // result is a single SHA-256 output.
    block.insert(block.end(), {0, 0, 0, 1});
    Digest u = hmacSha256(bytes(password), block);
    Digest t = u;
    // Starts at 1 because t already holds U1; 999 more rounds make the 1000 iterations.
    for (int i = 1; i < iterations; ++i) {
        // Each round feeds the bare previous digest, without salt or index, and must finish before
        // u is folded into t.
        u = hmacSha256(bytes(password), {u.begin(), u.end()});
        for (std::size_t k = 0; k < t.size(); ++k) t[k] ^= u[k];
    }
    // The literal above pins the value; this comparison ties it to the definition.
    EXPECT_EQ(pbkdf2(password, salt, iterations), t);
}

} // namespace
