/*
 * Runs the signature check with freshly made keys and the real gpgv, so some expected reasons are
 * gpgv's own words and others are the program's. Nothing is fetched: signatures are made in a
 * temporary folder and passed in as bytes. One test changes a single input of an accepted call at
 * a time, one covers lapsed keys, and the last checks the address arithmetic alone, without the
 * tools.
 */
#include "cli/index_signature/index_signature.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/signing_key.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli {
namespace {

namespace stdfs = std::filesystem;
using testing::SigningKey;
using testing::TempDir;

// Used for the error text only, since `verify_index_signature` gets the signature itself from the
// caller.
constexpr std::string_view k_url = "https://downloads.example.invalid/packages/package_index.json";
constexpr std::string_view k_prefix =
    "Error verifying signature of index 'https://downloads.example.invalid/packages/package_index.json': ";

TEST(IndexSignature, AcceptsOnlyAValidSignatureOfTheExactBytesByTheConfiguredKey) {
    ZARN_REQUIRE_TOOL("gpg");
    ZARN_REQUIRE_TOOL("gpgv");
    const TempDir temp;
    const SigningKey vendor;
    // This key signs the same bytes as the vendor's, so its signature is genuine and can be
    // refused only for the key it was made with.
    const SigningKey stranger("Someone Else");
    const std::string index = "{\"packages\": []}\n";
    testing::write_file(temp / "index.json", index);
    vendor.sign(temp / "index.json", temp / "vendor.sig");
    stranger.sign(temp / "index.json", temp / "stranger.sig");
    const std::string signature = testing::read_file(temp / "vendor.sig");

    // The accepted call comes first: it shows that the refusals below stem from the one input each
    // case replaces.
    EXPECT_TRUE(verify_index_signature(vendor.public_key(), k_url, index, signature));

    struct Case {
        std::string name;
        stdfs::path key;
        std::string data;
        std::string signature;
        std::string reason;  // the start of the text after the common prefix
    };
    // The first two reasons are the end of gpgv's error output with "gpgv: " cut off. The two key
    // cases are refused before gpgv starts, with the program's own text. An empty reason asks for
    // nothing beyond the common prefix.
    const std::vector<Case> cases = {
        {"one byte changed", vendor.public_key(), "{\"packages\": [1]}\n", signature, "BAD signature"},
        {"another key's signature", vendor.public_key(), index, testing::read_file(temp / "stranger.sig"),
         "Can't check signature: No public key"},
        {"not a signature", vendor.public_key(), index, "not a signature", ""},
        {"empty signature", vendor.public_key(), index, "", ""},
        {"armored key", vendor.armored_public_key(), index, signature,
         "the index signing key " + vendor.armored_public_key().string() + " is ASCII-armored"},
        {"missing key", temp / "no-such-key.gpg", index, signature,
         "cannot read the index signing key " + (temp / "no-such-key.gpg").string()},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const Result<void> verified = verify_index_signature(item.key, k_url, item.data, item.signature);
        ASSERT_FALSE(verified);
        // Compares the start only, because more text follows some reasons, such as the advice
        // after "is ASCII-armored".
        EXPECT_TRUE(verified.error().message.starts_with(std::string(k_prefix) + item.reason))
            << verified.error().message;
    }
}

// gpgv ends with status 0 and a VALIDSIG line for a signature by an expired or revoked key, and says
// "Good signature" last: such a key signs nothing, as apt judges it.
TEST(IndexSignature, ALapsedKeyIsNoSignature) {
    ZARN_REQUIRE_TOOL("gpg");
    ZARN_REQUIRE_TOOL("gpgv");
    const TempDir temp;
    const std::string index = "{\"packages\": []}\n";
    testing::write_file(temp / "index.json", index);
    const struct {
        const char* name;
        testing::SigningKeyState state;
        std::string_view reason;
    } cases[] = {
        {"expired key", testing::SigningKeyState::expired, "the signing key has expired"},
        {"revoked key", testing::SigningKeyState::revoked, "the signing key has been revoked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SigningKey key("Lapsed Signer", c.state);
        key.sign(temp / "index.json", temp / "index.sig");
        const Result<void> verified =
            verify_index_signature(key.public_key(), k_url, index, testing::read_file(temp / "index.sig"));
        ASSERT_FALSE(verified);
        // The whole message can be compared here: the reason is a fixed text chosen from the
        // status keywords, not gpgv's wording.
        EXPECT_EQ(verified.error().message, std::string(k_prefix) + std::string(c.reason));
    }
}

// The first address has nothing after its path, so ".sig" is appended. The second has both a query
// and a fragment, and ".sig" must land before the earlier of the two.
TEST(IndexSignature, PublishesTheSignatureBesideTheIndexPath) {
    EXPECT_EQ(signature_url("https://downloads.arduino.cc/packages/package_index.json"),
              "https://downloads.arduino.cc/packages/package_index.json.sig");
    EXPECT_EQ(signature_url("http://127.0.0.1:8080/index.json?token=1#top"),
              "http://127.0.0.1:8080/index.json.sig?token=1#top");
}

}  // namespace
}  // namespace zarn::cli
