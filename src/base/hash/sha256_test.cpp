/*
 * Checks the one-shot, incremental and labelled digests against each other and against known
 * values. The hex form is tested in both directions, including texts that must be refused.
 */
#include "base/hash/sha256.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::hash {
namespace {

TEST(Sha256Hex, MatchesPublishedVectors) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(sha256_hex(c.input), c.digest);
        EXPECT_TRUE(is_sha256_hex(c.digest));
        // Decoding and encoding again must give the same text, which ties digest_from_hex and
        // to_hex together.
        const auto digest = digest_from_hex(c.digest);
        ASSERT_TRUE(digest);
        EXPECT_EQ(to_hex(*digest), c.digest);
    }
    // Each text breaks one rule: too short (twice), upper case, 65 characters, or a g among 64
    // characters.
    for (const std::string_view text :
         {std::string_view(""), std::string_view("e3b0"),
          std::string_view("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"),
         std::string_view("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855a"),
          std::string_view("g3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")}) {
        EXPECT_FALSE(is_sha256_hex(text)) << text;
        EXPECT_FALSE(digest_from_hex(text)) << text;
    }
}

TEST(Sha256, StreamingEqualsOneShot) {
    const std::string million(1'000'000, 'a');
    Sha256 hasher;
    // The blocks do not divide the input evenly: 15 full ones cover 983,040 bytes and the last
    // update carries 16,960, since substr stops at the end.
    for (std::size_t offset = 0; offset < million.size(); offset += 65'536) {
        hasher.update(std::string_view(million).substr(offset, 65'536));
    }
    EXPECT_EQ(hasher.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ContractDigest, HashesTheLabelAZeroByteAndEachTextAfterItsLength) {
    const std::vector<std::string> texts = {"d", ""};
    // The expected input is written out by hand: 4 bytes for the label and its zero, 8 for the
    // length 1, the byte d, then 8 zero bytes for the length of the empty text, 21 in all.
    // Explicit lengths keep the embedded zeros.
    const std::string bytes = std::string("abc\0", 4) + std::string("\x01\0\0\0\0\0\0\0", 8) + "d" +
                              std::string(8, '\0');
    EXPECT_EQ(contract_digest("abc", texts), sha256_hex(bytes));
    // Without texts only the label and its zero byte are hashed.
    EXPECT_EQ(contract_digest("abc", {}), sha256_hex(std::string("abc\0", 4)));
    // The lengths are hashed, so the same characters split otherwise give another digest.
    const std::vector<std::string> joined = {"ab", "c"};
    const std::vector<std::string> split = {"a", "bc"};
    EXPECT_NE(contract_digest("l", joined), contract_digest("l", split));
}

}  // namespace
}  // namespace zarn::hash
