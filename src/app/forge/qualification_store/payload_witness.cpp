/*
 * Checks a JSON witness about an ESP32 application image against one fixed layout and returns the
 * digests of the two parts outside the ELF digest field and the footer. The reader takes the
 * witness from the artifact record, tests its members, recipe, mutable range and footer, then
 * reads both segments. Any mismatch gives an empty result, so a caller never gets just one digest.
 * No image bytes are read here: the record's statements are compared with the fixed layout and
 * with byte_length.
 */
#include "app/forge/qualification_store/payload_witness.hpp"

#include "app/forge/qualification_store/document_rules.hpp"

namespace zarn::app::forge {
namespace {

// 176 bytes before the digest field, 32 in it and 33 in the footer make 241; at that size the
// second segment has length 0.
constexpr std::uint64_t k_min_image = 241;

bool has_members(const json::Value* object, std::size_t count) {
    return object != nullptr && object->kind() == json::Kind::object && object->as_object().size() == count;
}

// An absent member reads as an empty optional, which never equals a number, so it fails like a
// wrong value.
bool integer_is(const json::Value& object, std::string_view name, std::uint64_t expected) {
    return integer_member(object, name) == expected;
}

std::optional<std::string> segment_digest(const json::Value& segment, std::uint64_t offset,
                                          std::uint64_t length) {
    if (!has_members(&segment, 3) || !integer_is(segment, "offset", offset) ||
        !integer_is(segment, "length", length)) {
        return std::nullopt;
    }
    return digest_member(segment, "sha256");
}

bool footer_valid(const json::Value* footer, std::uint64_t byte_length) {
    if (!has_members(footer, 7)) {
        return false;
    }
    const auto checksum = integer_member(*footer, "checksum");
    // The checksum offset equals the footer offset, so the checksum is the footer's first byte;
    // its value is only held to one byte.
    return integer_is(*footer, "offset", byte_length - 33) && integer_is(*footer, "length", 33) &&
           integer_is(*footer, "checksumOffset", byte_length - 33) && checksum && *checksum <= 255 &&
           digest_member(*footer, "validationHash") && bool_member_is(*footer, "checksumValid", true) &&
           bool_member_is(*footer, "validationHashValid", true);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> read_payload_equivalence_witness(
    const json::Value& artifact, std::uint64_t byte_length) {
    const json::Value* witness = json_member(artifact, "payloadEquivalenceWitness");
    // The size test comes before the subtractions below, which are unsigned and would wrap for a
    // shorter image.
    if (byte_length < k_min_image || !has_members(witness, 7)) {
        return std::nullopt;
    }
    const json::Value* recipe = json_member(*witness, "recipe");
    const json::Value* mutable_range = json_member(*witness, "mutableRange");
    const json::Value* segments = json_member(*witness, "immutableSegments");
    if (!integer_is(*witness, "schemaVersion", 1) ||
        !text_member_is(*witness, "kind", "esp-application-bin-elf-sha256-offset-v1") ||
        !integer_is(*witness, "byteLength", byte_length) || !has_members(recipe, 2) ||
        !text_member_is(*recipe, "elfSha256OffsetArgument", "--elf-sha256-offset 0xb0") ||
        !integer_is(*recipe, "elfSha256Offset", 176) || !has_members(mutable_range, 2) ||
        !integer_is(*mutable_range, "offset", 176) || !integer_is(*mutable_range, "length", 32) ||
        !footer_valid(json_member(*witness, "footer"), byte_length) || segments == nullptr ||
        segments->kind() != json::Kind::array || segments->as_array().size() != 2) {
        return std::nullopt;
    }
    auto first = segment_digest(segments->as_array()[0], 0, 176);
    // For 300 bytes this segment has length 59 and ends at 267, which is 300 - 33, where the
    // footer starts.
    auto second = segment_digest(segments->as_array()[1], 208, byte_length - k_min_image);
    if (!first || !second) {
        return std::nullopt;
    }
    return std::pair{std::move(*first), std::move(*second)};
}

}  // namespace zarn::app::forge
