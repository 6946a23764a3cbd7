/*
 * Tests the witness reader by itself and then its effect on artifacts_equivalent. The first test
 * builds a valid witness, breaks one thing per table row and expects a refusal. The other two
 * build whole stage records for two lanes, native and zarn, whose image digests differ, and vary
 * the witnesses to see which differences the ESP policy tolerates. Digests are one character
 * repeated 64 times, so unequal digests are easy to tell apart.
 */
#include "app/forge/qualification_store/payload_witness.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/forge/qualification_store/artifact_sets.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"

namespace zarn::app::forge {
namespace {

constexpr std::string_view k_esp_policy =
    "portable-fast-esp-application-bin-elf-sha256-offset-flash-args-normalized-v2";

// Builds a witness that fits the layout for the given length: for 300 the second segment gets
// length 59 and the footer offset 267. The digests go in as given, which lets a test pass padded
// text. The JSON is parsed from text, so the result is dereferenced without a check and the pieces
// must stay well-formed.
json::Value witness(std::uint64_t length, std::string_view first, std::string_view second,
                    std::uint64_t checksum) {
    const std::string n = std::to_string(length);
    const std::string footer = std::to_string(length - 33);
    return *json::parse(
        R"({"schemaVersion":1,"kind":"esp-application-bin-elf-sha256-offset-v1","byteLength":)" + n +
        R"(,"recipe":{"elfSha256OffsetArgument":"--elf-sha256-offset 0xb0","elfSha256Offset":176},)"
        R"("mutableRange":{"offset":176,"length":32},"immutableSegments":[{"offset":0,"length":176,)"
        R"("sha256":")" +
        std::string(first) + R"("},{"offset":208,"length":)" + std::to_string(length - 241) +
        R"(,"sha256":")" + std::string(second) + R"("}],"footer":{"offset":)" + footer +
        R"(,"length":33,"checksumOffset":)" + footer + R"(,"checksum":)" + std::to_string(checksum) +
        R"(,"validationHash":")" + std::string(64, 'f') +
        R"(","checksumValid":true,"validationHashValid":true}})");
}

json::Value artifact(const json::Value& payload_witness) {
    json::Object record;
    record.set("payloadEquivalenceWitness", payload_witness);
    return json::Value(std::move(record));
}

TEST(PayloadWitness, DescribesExactlyTheImageLayout) {
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    using Edit = std::function<void(json::Value&)>;
    // Returns a reference into the witness, so an edit through it changes the value under test in
    // place.
    const auto member = [](json::Value& w, std::string_view name) -> json::Object& {
        return w.as_object().find(name)->as_object();
    };
    struct Case {
        std::string name;
        std::uint64_t length;
        Edit edit;
        bool accepted;
    };
    // The first two rows pin the size limit from both sides. For 240 the builder's own length -
    // 241 wraps around, but the reader refuses on size before it looks at any segment.
    const Case cases[] = {
        {"smallest image", 241, [](json::Value&) {}, true},
        {"too small", 240, [](json::Value&) {}, false},
        {"eighth member", 4096, [](json::Value& w) { w.as_object().set("comment", "x"); }, false},
        {"six footer members", 4096,
         [&](json::Value& w) {
             // The footer is rebuilt without one member, since the reader demands exactly seven;
             // the row above does the opposite and adds an eighth to the witness.
             json::Object six;
             for (const json::Member& kept : member(w, "footer")) {
                 if (kept.key != "checksumValid") {
                     six.set(kept.key, kept.value);
                 }
             }
             w.as_object().set("footer", std::move(six));
         },
         false},
        {"version as a float", 4096, [](json::Value& w) { w.as_object().set("schemaVersion", 1.0); }, false},
        {"checksum 256", 4096, [&](json::Value& w) { member(w, "footer").set("checksum", 256); }, false},
        {"upper-case validation hash", 4096,
         [&](json::Value& w) { member(w, "footer").set("validationHash", std::string(64, 'F')); }, false},
        {"decimal offset argument", 4096,
         [&](json::Value& w) {
             member(w, "recipe").set("elfSha256OffsetArgument", "--elf-sha256-offset 176");
         },
         false},
        {"other length", 4096, [](json::Value& w) { w.as_object().set("byteLength", 4097); }, false},
    };
    // The length goes to the reader separately from the witness, which is how the last row can
    // state 4097 for an image of 4096. The checksum 255 is the largest accepted value, so the row
    // with 256 is just past the limit.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        json::Value value = witness(row.length, a, b, 255);
        row.edit(value);
        const auto digests = read_payload_equivalence_witness(artifact(value), row.length);
        EXPECT_EQ(digests.has_value(), row.accepted);
    }
    // Spaces around a digest are accepted and do not appear in the result.
    const auto padded = read_payload_equivalence_witness(artifact(witness(300, " " + a + " ", b, 1)), 300);
    ASSERT_TRUE(padded.has_value());
    EXPECT_EQ(*padded, std::pair(a, b));
    // Checksums 1 and 7 give equal results, because the footer is validated but not returned.
    EXPECT_EQ(padded, read_payload_equivalence_witness(artifact(witness(300, a, b, 7)), 300));
}

// One lane's record of a stage: an application image and fixed bootloader and partitions.
json::Value stage_record(std::uint64_t image_bytes, std::string_view image_sha,
                         const json::Value& image_witness, std::string_view flash_sha,
                         const json::Value& flash_arguments = json::Value()) {
    // The order of the add calls matters: the witnesses are attached below through front() and
    // back(), so the application image must stay first and the flash arguments last.
    json::Array elements;
    const auto add = [&elements](std::string_view role, std::uint64_t bytes, std::string_view sha,
                                 bool primary) {
        json::Object element;
        element.set("name", std::string(role) + ".bin");
        element.set("bytes", bytes);
        element.set("sha256", std::string(sha));
        element.set("primaryApplication", primary);
        element.set("role", std::string(role));
        elements.emplace_back(std::move(element));
    };
    add("application-bin", image_bytes, image_sha, true);
    add("bootloader-bin", 100, std::string(64, '1'), false);
    add("partitions-bin", 200, std::string(64, '2'), false);
    add("flash-arguments", 50, flash_sha, false);
    // The set digest is taken from a copy of the elements before any witness is attached, so
    // witnesses do not influence it. Moving this below the next lines would change every set
    // digest.
    const std::string set_sha = hash::sha256_hex(render_json_value_text(json::Value(elements)));
    elements.front().as_object().set("payloadEquivalenceWitness", image_witness);
    // A null argument, the default, leaves the flash arguments without a witness.
    if (!flash_arguments.is_null()) {
        elements.back().as_object().set("flashArgumentsWitness", flash_arguments);
    }
    json::Object record;
    record.set("artifactSetSha256", set_sha);
    record.set("artifacts", std::move(elements));
    return json::Value(std::move(record));
}

// The accepted pair differs in image digest, 4s against 5s, and in footer checksum, 11 against 10,
// while both segment digests agree.
TEST(PayloadWitness, EspPolicyAcceptsImagesThatDifferOnlyInTheirDigestFieldAndFooter) {
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    const std::string flash(64, '3');
    const json::Value native = stage_record(4096, std::string(64, '4'), witness(4096, a, b, 10), flash);
    EXPECT_TRUE(artifacts_equivalent(
        k_esp_policy, stage_record(4096, std::string(64, '5'), witness(4096, a, b, 11), flash), native));
    // Here the second segment's digest differs, so the images differ outside the tolerated ranges.
    EXPECT_FALSE(artifacts_equivalent(
        k_esp_policy, stage_record(4096, std::string(64, '5'), witness(4096, a, a, 11), flash), native));
    // One byte more in the image is refused even though the segment digests are the same.
    EXPECT_FALSE(artifacts_equivalent(
        k_esp_policy, stage_record(4097, std::string(64, '5'), witness(4097, a, b, 11), flash), native));
    // The flash argument digests differ and neither record has a witness to explain it.
    EXPECT_FALSE(artifacts_equivalent(
        k_esp_policy, stage_record(4096, std::string(64, '5'), witness(4096, a, b, 11), std::string(64, '6')),
        native));
    // The generic policy never looks at witnesses.
    EXPECT_FALSE(artifacts_equivalent(
        "generic-required-role-content-exact-v1",
        stage_record(4096, std::string(64, '5'), witness(4096, a, b, 11), flash), native));
}

// The stated 50 bytes match the flash-arguments element of stage_record, and the 4096 bytes match
// the images used below. Only the application segment is resolved and carries a size and digest;
// its digest is a parameter so that a test can make it disagree with the record.
json::Value flash_witness(std::string_view image_sha, std::string_view option) {
    return *json::parse(
        R"({"schemaVersion":1,"kind":"esp-flash-args-normalized-v1","byteLength":50,"optionLines":[")" +
        std::string(option) +
        R"("],"segments":[{"offset":0,"role":"bootloader-bin","reference":"bootloader.bin","resolved":false},)"
        R"({"offset":65536,"role":"application-bin","reference":"sketch.bin","resolved":true,"bytes":4096,)"
        R"("sha256":")" +
        std::string(image_sha) + R"("}]})");
}

TEST(PayloadWitness, EspPolicyComparesDifferingFlashArgumentsThroughTheirWitnesses) {
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    const std::string native_image(64, '4');
    const std::string zarn_image(64, '5');
    // The flash argument digests are 6s here and 7s in the other lane, so equality cannot come
    // from the digests and has to come from the witnesses.
    const json::Value native = stage_record(4096, native_image, witness(4096, a, b, 10), std::string(64, '6'),
                                            flash_witness(native_image, "--flash_mode dio"));
    const auto zarn = [&](std::string_view segment_sha, std::string_view option) {
        return stage_record(4096, zarn_image, witness(4096, a, b, 11), std::string(64, '7'),
                            flash_witness(segment_sha, option));
    };
    EXPECT_TRUE(artifacts_equivalent(k_esp_policy, zarn(zarn_image, "--flash_mode dio"), native));
    // The witness names an image digest of 8s while its own record holds 5s, so it does not
    // describe that record's image.
    EXPECT_FALSE(artifacts_equivalent(k_esp_policy, zarn(std::string(64, '8'), "--flash_mode dio"), native));
    // A changed option line is a real difference, even with matching segments.
    EXPECT_FALSE(artifacts_equivalent(k_esp_policy, zarn(zarn_image, "--flash_mode qio"), native));
    // A witness on the native side alone is not enough.
    EXPECT_FALSE(artifacts_equivalent(
        k_esp_policy, stage_record(4096, zarn_image, witness(4096, a, b, 11), std::string(64, '7')), native));
}

}  // namespace
}  // namespace zarn::app::forge
