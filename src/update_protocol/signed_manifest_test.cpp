/*
 * Exercises manifest verification, version ordering and installer checks with envelopes signed by
 * a key made during the run. Most tests walk a table and compare one outcome text per row, so they
 * pin the exact message as well as success or failure. The tables rely on the order of the stages
 * in verify_signed_manifest: a row has to pass the earlier stages to reach the one it is about.
 */
#include "update_protocol/signed_manifest.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "base/hash/sha256.hpp"

#include "tests/support/test_support.hpp"
#include "update_protocol/test_publisher.hpp"

namespace zarn::update_protocol {
namespace {

using testing::TestPublisher;

// Fifteen bytes; the fixture's manifests take their size and digest from this text, and the
// installer test writes it to disk.
constexpr std::string_view k_installer = "installer bytes";

// The publisher must stay declared ahead of the channel: members are initialised in declaration
// order, and the channel's initialiser calls the publisher for its public key.
struct Signed {
    TestPublisher publisher;
    Channel channel = publisher.channel("https://updates.example");

    // Signs whatever the manifest holds, valid or not, so a changed manifest still gets past the
    // signature stage.
    std::string envelope_of(const Manifest& manifest) const {
        return publisher.envelope(json::serialize(manifest));
    }
    Manifest manifest(std::string_view version = "1.0.77") const {
        return testing::manifest_for(channel, version, k_installer);
    }
};

// Folds success and failure into one text so that a table row needs a single expected value.
std::string message_of(const Result<Manifest>& result) {
    return result ? std::string("verified") : result.error().message;
}

// The digest is put in upper case to show that it is accepted and comes back as written: the
// comparison with the offered manifest would fail if verification normalised any field.
TEST(VerifySignedManifest, GivesTheSignedManifestWholeAndAsWritten) {
    const Signed fixture;
    Manifest offered = fixture.manifest();
    offered.sha256 = hash::sha256_hex(k_installer);
    for (char& c : offered.sha256) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const Result<Manifest> verified = verify_signed_manifest(fixture.envelope_of(offered), fixture.channel);
    ASSERT_TRUE(verified) << verified.error().message;
    EXPECT_EQ(*verified, offered);
    EXPECT_EQ(verified->url,
              "https://updates.example/zarn-updates/releases/1.0.77/ZARN-V1.0.77-linux-x86_64.tar.gz");
}

// Each row breaks one stage and expects that stage's message; the accepted rows mark the edges of
// what is allowed.
TEST(VerifySignedManifest, RefusesEnvelopesByTheFirstStageThatFails) {
    const Signed fixture;
    const std::string payload = json::serialize(fixture.manifest());
    const std::string signature = fixture.publisher.sign_hex(payload);
    // Pairs any payload with any signature, unlike the publisher's own envelope, which signs what
    // it is given. The mismatched rows need this.
    const auto envelope = [](std::string_view payload_text, std::string_view signature_text) {
        return json::serialize(Envelope{std::string(payload_text), std::string(signature_text)});
    };
    std::string flipped = signature;
    // The replacement always differs from the digit it replaces and is still hexadecimal, so the
    // length and decoding steps pass and only the cryptographic check can fail.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    std::string upper = signature;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string good = envelope(payload, signature);
    // Trailing spaces are legal JSON whitespace, so the padding brings the body to exactly 65536
    // bytes without changing its meaning; the next row adds one more space and goes over.
    const std::string padded_to_limit = good + std::string(k_envelope_size_limit - good.size(), ' ');
    const std::string not_an_object = "[1,2]";
    // The two shortened signatures fail at different stages: 127 digits is an odd count and cannot
    // be decoded, while 126 digits decode to 63 bytes and are refused by the length check in
    // ed25519_verifies.
    const struct {
        const char* name;
        std::string body;
        Channel channel;
        std::string message;
    } cases[] = {
        {"exactly at the size limit", padded_to_limit, fixture.channel, "verified"},
        {"one byte over the limit", padded_to_limit + " ", fixture.channel, "更新清单过大"},
        {"upper-case signature", envelope(payload, upper), fixture.channel, "verified"},
        {"extra envelope key", R"({"payload":"x","signature":"00","algorithm":"ed25519"})", fixture.channel,
         "更新清单格式错误"},
        {"repeated envelope key", R"({"payload":"x","payload":"x","signature":"00"})", fixture.channel,
         "更新清单格式错误"},
        {"byte-order mark", "\xEF\xBB\xBF" + good, fixture.channel, "更新清单格式错误"},
        {"trailing text", good + " x", fixture.channel, "更新清单格式错误"},
        {"key not hexadecimal", good,
         Channel{fixture.channel.endpoint, fixture.channel.download_prefix, "zz", "v1"}, "更新公钥格式错误"},
        {"signature of 127 digits", envelope(payload, signature.substr(0, 127)), fixture.channel,
         "更新签名格式错误"},
        {"signature of 63 bytes", envelope(payload, signature.substr(0, 126)), fixture.channel,
         std::string(k_signature_invalid)},
        {"flipped signature", envelope(payload, flipped), fixture.channel, std::string(k_signature_invalid)},
        {"payload re-indented",
         envelope(json::serialize(fixture.manifest(), json::Layout::pretty), signature), fixture.channel,
         std::string(k_signature_invalid)},
        {"signed by another key", good, TestPublisher().channel("https://updates.example"),
         std::string(k_signature_invalid)},
        {"signed payload not an object", envelope(not_an_object, fixture.publisher.sign_hex(not_an_object)),
         fixture.channel, "更新内容格式错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of(verify_signed_manifest(c.body, c.channel)), c.message);
    }
}

// Changes are made before signing, so the signature holds in each row and the outcome comes from
// the payload's content alone.
TEST(VerifySignedManifest, AppliesTheContentRulesToSignedManifests) {
    const Signed fixture;
    using Change = std::function<void(Manifest&)>;
    const std::string mismatch = "更新内容与当前产品或平台不匹配";
    const std::string unauthorised = "安装包下载地址未获授权";
    const struct {
        const char* name;
        // Edits a manifest that would otherwise verify, so a refusal can be put down to the edit.
        Change change;
        std::string message;
    } cases[] = {
        {"schema 2", [](Manifest& m) { m.schema = 2; }, mismatch},
        {"another platform", [](Manifest& m) { m.target = "windows-x86_64"; }, mismatch},
        {"another channel", [](Manifest& m) { m.channel = "v2"; }, mismatch},
        {"major version 2 on v1", [](Manifest& m) { m.version = "2.0.0"; }, mismatch},
        {"pre-release on v1", [](Manifest& m) { m.version = "1.1.0-rc.1"; }, mismatch},
        {"build metadata", [](Manifest& m) { m.version = "1.0.77+build.5"; }, mismatch},
        {"version with a v, content also wrong",
         [](Manifest& m) {
             // Two faults on purpose: the expected message shows that the version is parsed before
             // the schema is looked at.
             m.version = "v1.0.77";
             m.schema = 2;
         },
         std::string(k_update_version_invalid)},
        {"size 0", [](Manifest& m) { m.size = 0; }, mismatch},
        {"size over 512 MiB", [](Manifest& m) { m.size = k_installer_size_limit + 1; }, mismatch},
        {"size of 512 MiB", [](Manifest& m) { m.size = k_installer_size_limit; }, "verified"},
        {"digest not hexadecimal", [](Manifest& m) { m.sha256[0] = 'g'; }, mismatch},
        {"notes of 24,576 bytes", [](Manifest& m) { m.notes = std::string(24576, 'n'); }, "verified"},
        {"notes one byte longer", [](Manifest& m) { m.notes = std::string(24577, 'n'); }, mismatch},
        {"url in other case", [](Manifest& m) { m.url.replace(m.url.find("ZARN"), 4, "zarn"); },
         unauthorised},
        {"url with a query", [](Manifest& m) { m.url += "?x=1"; }, unauthorised},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manifest for each row keeps one row's change from leaking into the next.
        Manifest manifest = fixture.manifest();
        c.change(manifest);
        EXPECT_EQ(message_of(verify_signed_manifest(fixture.envelope_of(manifest), fixture.channel)),
                  c.message);
    }

    // Correctly signed but lacking the other members, so it fails while the payload is read and
    // not at the content rules.
    const std::string missing_field = fixture.publisher.envelope(R"({"schema":1})");
    EXPECT_EQ(message_of(verify_signed_manifest(missing_field, fixture.channel)), "更新内容格式错误");
    std::string quoted_schema = json::serialize(fixture.manifest());
    // The count of 10 covers "schema":1 with its quotes and colon, which depends on the serializer
    // writing no space after the colon. If the text were not found, replace would throw
    // std::out_of_range.
    quoted_schema.replace(quoted_schema.find("\"schema\":1"), 10, "\"schema\":\"1\"");
    EXPECT_EQ(message_of(verify_signed_manifest(fixture.publisher.envelope(quoted_schema), fixture.channel)),
              "更新内容格式错误");

    // The manifest is built from the same plain-http channel, so its URL equals the expected one
    // and only the rule on the prefix can refuse it. The copied channel keeps the publisher's key,
    // so the signature still verifies.
    Channel plain_http = fixture.channel;
    plain_http.download_prefix = "http://updates.example/zarn-updates/releases/";
    Manifest manifest = testing::manifest_for(plain_http, "1.0.77", k_installer);
    EXPECT_EQ(message_of(verify_signed_manifest(fixture.envelope_of(manifest), plain_http)), unauthorised);
}

// Numbers compare as numbers, so 1.0.100 is newer than 1.0.76 and rc.10 newer than rc.9, where
// text order would say the opposite. The row with "v1" and "1.0" has two bad versions and expects
// the message about the running one.
TEST(IsNewerVersion, OrdersByPrecedence) {
    const struct {
        const char* offered;
        const char* running;
        std::string outcome;
    } cases[] = {
        {"1.0.77", "1.0.76", "newer"},           {"1.0.100", "1.0.76", "newer"},
        {"1.0.76", "1.0.76", "not newer"},       {"1.0.75", "1.0.76", "not newer"},
        {"1.0.77-beta", "1.0.76", "newer"},      {"1.0.76-beta", "1.0.76", "not newer"},
        {"1.0.76+5", "1.0.76", "not newer"},     {"1.0.0-rc.10", "1.0.0-rc.9", "newer"},
        {"1.0.0-rc", "1.0.0-rc.1", "not newer"}, {"1.0.77", " 1.0.76", "当前版本号无效"},
        {"v1", "1.0", "当前版本号无效"},         {"v1.0.77", "1.0.76", "更新版本号无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        // is_newer_version reads only the version, so the other fields can keep their defaults.
        Manifest manifest;
        manifest.version = c.offered;
        const Result<bool> newer = is_newer_version(manifest, c.running);
        EXPECT_EQ(newer ? (*newer ? "newer" : "not newer") : newer.error().message, c.outcome);
    }
}

// The longer file has 16 bytes against the manifest's 15 and fails on length; the tampered one
// keeps its length, so only the digest can catch it. The missing file shows the prefix that
// open_installer puts before the system's text.
TEST(VerifyInstallerFile, ChecksLengthAndDigest) {
    const zarn::testing::TempDir temp;
    const Signed fixture;
    const Manifest manifest = fixture.manifest();
    zarn::testing::write_file(temp / "good", k_installer);
    zarn::testing::write_file(temp / "longer", std::string(k_installer) + "x");
    std::string tampered(k_installer);
    tampered[0] = 'I';
    zarn::testing::write_file(temp / "tampered", tampered);
    const struct {
        const char* name;
        std::string outcome;
    } cases[] = {
        {"good", "ok"},
        {"longer", "安装包大小不符，请重新下载"},
        {"tampered", "安装包校验失败，请重新下载"},
        {"missing", "无法读取安装包：No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<void> checked = verify_installer_file(temp / c.name, manifest);
        EXPECT_EQ(checked ? std::string("ok") : checked.error().message, c.outcome);
    }
}

}  // namespace
}  // namespace zarn::update_protocol
