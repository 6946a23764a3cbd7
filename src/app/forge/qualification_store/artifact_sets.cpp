#include "app/forge/qualification_store/artifact_sets.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "app/forge/qualification_store/document_rules.hpp"
#include "app/forge/qualification_store/payload_witness.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "app/records/forge_qualification.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k_artifact_total_limit = 512ULL * 1024 * 1024;
constexpr std::size_t k_max_artifacts = 64;

constexpr std::string_view k_generic_policy = "generic-required-role-content-exact-v1";
constexpr std::string_view k_shared_policy = "compile-only-shared-primary-application-exact-v1";
constexpr std::string_view k_esp_policy =
    "portable-fast-esp-application-bin-elf-sha256-offset-flash-args-normalized-v2";

// A relative path of plain names (and "."), never leaving the folder by its own components.
std::optional<fs::path> plain_relative_path(std::string_view text) {
    if (text::trim_white_space(text).empty() || text.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    const fs::path path(text);
    if (path.has_root_path()) {
        return std::nullopt;
    }
    for (const fs::path& component : path) {
        if (component == ".." || component.empty()) {
            return std::nullopt;
        }
    }
    return path.lexically_normal();
}

const json::Array* artifact_list(const json::Value& record) {
    const json::Value* list = json_member(record, "artifacts");
    if (list == nullptr || list->kind() != json::Kind::array || list->as_array().empty() ||
        list->as_array().size() > k_max_artifacts) {
        return nullptr;
    }
    return &list->as_array();
}

std::optional<std::uint64_t> positive_bytes(const json::Value& element) {
    const auto bytes = integer_member(element, "bytes");
    return bytes && *bytes > 0 ? bytes : std::nullopt;
}

bool generic_equivalent(const json::Value& zarn_record, const json::Value& native_record) {
    if (!stage_artifact_set_digest_matches(zarn_record) ||
        !stage_artifact_set_digest_matches(native_record)) {
        return false;
    }
    const auto zarn_roles = stage_artifact_roles(zarn_record);
    const auto native_roles = stage_artifact_roles(native_record);
    return zarn_roles && native_roles && *zarn_roles == *native_roles;
}

bool same_content(const ArtifactRoleEntry& a, const ArtifactRoleEntry& b) {
    return a.sha256 == b.sha256 && a.bytes == b.bytes;
}

bool shared_primary_equivalent(const json::Value& zarn_record, const json::Value& native_record) {
    const auto zarn_roles = stage_artifact_roles(zarn_record);
    const auto native_roles = stage_artifact_roles(native_record);
    if (!zarn_roles || !native_roles || !stage_artifact_set_digest_matches(zarn_record) ||
        !stage_artifact_set_digest_matches(native_record)) {
        return false;
    }
    const auto shared_primary = [&](const std::string& role) {
        const auto zarn = zarn_roles->find(role);
        const auto native = native_roles->find(role);
        return zarn != zarn_roles->end() && native != native_roles->end() &&
               same_content(zarn->second, native->second) && zarn->second.primary && native->second.primary;
    };
    if (zarn_roles->contains("application-elf") || native_roles->contains("application-elf")) {
        return shared_primary("application-elf");
    }
    constexpr std::array<std::string_view, 4> k_applications{"application-bin", "avr-application-hex",
                                                             "samd-application-bin", "samd-application-hex"};
    return std::ranges::count_if(
               k_applications, [&](std::string_view role) { return shared_primary(std::string(role)); }) == 1;
}

const json::Value* element_with_role(const json::Value& record, std::string_view role) {
    for (const json::Value& element : *artifact_list(record)) {
        if (json_trimmed_text(element, "role") == role) {
            return &element;
        }
    }
    return nullptr;
}

// Application images of equal size whose only differences are the ELF digest field and the footer, as
// both lanes' witnesses state it.
bool application_images_equivalent(const json::Value& zarn_record, const json::Value& native_record,
                                   const ArtifactRoleEntry& zarn, const ArtifactRoleEntry& native) {
    if (zarn == native) {
        return true;
    }
    if (zarn.bytes != native.bytes || !zarn.primary || !native.primary || zarn.sha256 == native.sha256) {
        return false;
    }
    const auto zarn_witness =
        read_payload_equivalence_witness(*element_with_role(zarn_record, "application-bin"), zarn.bytes);
    const auto native_witness =
        read_payload_equivalence_witness(*element_with_role(native_record, "application-bin"), native.bytes);
    return zarn_witness && zarn_witness == native_witness;
}

struct FlashSegment {
    std::uint64_t offset = 0;
    std::string role;
    std::string reference;
    std::optional<std::pair<std::uint64_t, std::string>> resolved;  // bytes, sha256
};

struct FlashArgumentsWitness {
    std::vector<std::string> option_lines;
    std::vector<FlashSegment> segments;
};

std::optional<FlashSegment> parse_flash_segment(const json::Value& segment) {
    const auto offset = integer_member(segment, "offset");
    auto role = json_trimmed_text(segment, "role");
    auto reference = json_trimmed_text(segment, "reference");
    const json::Value* resolved = json_member(segment, "resolved");
    if (!offset || !role || !reference || reference->find_first_of("/\\") != std::string::npos ||
        *reference == "." || *reference == ".." || resolved == nullptr ||
        resolved->kind() != json::Kind::boolean) {
        return std::nullopt;
    }
    FlashSegment parsed{*offset, std::move(*role), std::move(*reference), std::nullopt};
    if (!resolved->as_bool()) {
        return segment.as_object().size() == 4 ? std::optional(std::move(parsed)) : std::nullopt;
    }
    const auto bytes = positive_bytes(segment);
    auto digest = digest_member(segment, "sha256");
    if (segment.as_object().size() != 6 || !bytes || !digest) {
        return std::nullopt;
    }
    parsed.resolved = std::pair{*bytes, std::move(*digest)};
    return parsed;
}

// The normalised flash arguments an ESP32 "flash-arguments" element carries for its `bytes`.
std::optional<FlashArgumentsWitness> parse_flash_arguments_witness(const json::Value& element,
                                                                   std::uint64_t bytes) {
    const json::Value* witness = json_member(element, "flashArgumentsWitness");
    if (witness == nullptr || witness->kind() != json::Kind::object || witness->as_object().size() != 5 ||
        bytes == 0 || integer_member(*witness, "schemaVersion") != 1U ||
        !text_member_is(*witness, "kind", "esp-flash-args-normalized-v1") ||
        integer_member(*witness, "byteLength") != bytes) {
        return std::nullopt;
    }
    const json::Value* lines = json_member(*witness, "optionLines");
    const json::Value* segments = json_member(*witness, "segments");
    if (lines == nullptr || lines->kind() != json::Kind::array || segments == nullptr ||
        segments->kind() != json::Kind::array || segments->as_array().empty()) {
        return std::nullopt;
    }
    FlashArgumentsWitness parsed;
    for (const json::Value& line : lines->as_array()) {
        if (line.kind() != json::Kind::string || line.as_string().empty()) {
            return std::nullopt;
        }
        parsed.option_lines.push_back(line.as_string());
    }
    std::set<std::uint64_t> offsets;
    for (const json::Value& segment : segments->as_array()) {
        auto entry = segment.kind() == json::Kind::object ? parse_flash_segment(segment) : std::nullopt;
        if (!entry || !offsets.insert(entry->offset).second) {
            return std::nullopt;
        }
        parsed.segments.push_back(std::move(*entry));
    }
    return parsed;
}

// Equal segments, but for an application image segment whose digest is each lane's own image.
bool flash_segments_agree(const FlashSegment& zarn, const FlashSegment& native,
                          const ArtifactRoleEntry& zarn_image, const ArtifactRoleEntry& native_image) {
    if (zarn.offset != native.offset || zarn.role != native.role ||
        zarn.resolved.has_value() != native.resolved.has_value()) {
        return false;
    }
    if (!zarn.resolved) {
        return zarn.reference == native.reference;
    }
    if (zarn.resolved->first != native.resolved->first) {
        return false;
    }
    return zarn.resolved->second == native.resolved->second ||
           (zarn.role == "application-bin" && zarn_image != native_image &&
            zarn.resolved->second == zarn_image.sha256 && native.resolved->second == native_image.sha256);
}

bool flash_arguments_equivalent(const json::Value& zarn_record, const json::Value& native_record,
                                const ArtifactRoleMap& zarn_roles, const ArtifactRoleMap& native_roles) {
    const auto zarn_flash = zarn_roles.find("flash-arguments");
    const auto native_flash = native_roles.find("flash-arguments");
    if (zarn_flash == zarn_roles.end() || native_flash == native_roles.end() ||
        zarn_flash->second == native_flash->second) {
        return true;
    }
    const auto zarn = parse_flash_arguments_witness(*element_with_role(zarn_record, "flash-arguments"),
                                                    zarn_flash->second.bytes);
    const auto native = parse_flash_arguments_witness(*element_with_role(native_record, "flash-arguments"),
                                                      native_flash->second.bytes);
    if (!zarn || !native || zarn->option_lines != native->option_lines ||
        zarn->segments.size() != native->segments.size()) {
        return false;
    }
    const ArtifactRoleEntry& zarn_image = zarn_roles.at("application-bin");
    const ArtifactRoleEntry& native_image = native_roles.at("application-bin");
    for (std::size_t index = 0; index < zarn->segments.size(); ++index) {
        if (!flash_segments_agree(zarn->segments[index], native->segments[index], zarn_image, native_image)) {
            return false;
        }
    }
    return true;
}

// The ESP32 portable-fast policy: the application image and the flash arguments may differ as far as
// their witnesses show the difference is only the image's own digest.
bool esp_application_equivalent(const json::Value& zarn_record, const json::Value& native_record) {
    if (generic_equivalent(zarn_record, native_record)) {
        return true;
    }
    const auto zarn_roles = stage_artifact_roles(zarn_record);
    const auto native_roles = stage_artifact_roles(native_record);
    if (!zarn_roles || !native_roles || !stage_artifact_set_digest_matches(zarn_record) ||
        !stage_artifact_set_digest_matches(native_record) || native_roles->contains("upload-manifest")) {
        return false;
    }
    const auto same_keys = [](const ArtifactRoleMap& a, const ArtifactRoleMap& b) {
        return std::ranges::equal(a, b, [](const auto& x, const auto& y) { return x.first == y.first; });
    };
    if (!same_keys(*zarn_roles, *native_roles)) {
        return false;
    }
    for (const auto& [role, entry] : *zarn_roles) {
        if (role != "application-bin" && role != "flash-arguments" && entry != native_roles->at(role)) {
            return false;
        }
    }
    const auto application = zarn_roles->find("application-bin");
    if (application == zarn_roles->end() ||
        !application_images_equivalent(zarn_record, native_record, application->second,
                                       native_roles->at("application-bin"))) {
        return false;
    }
    return flash_arguments_equivalent(zarn_record, native_record, *zarn_roles, *native_roles);
}

}  // namespace

std::optional<StoredArtifactSet> verify_qualification_artifact_set(const fs::path& folder,
                                                                   std::string_view manifest_bytes) {
    const auto manifest = json::read_document<records::LocalArtifactSetManifest>(manifest_bytes);
    if (!manifest || manifest->schema_id != "zarn.forge.qualification-artifact-set" ||
        manifest->schema_version != 1 || manifest->artifacts.empty() ||
        manifest->artifacts.size() > k_max_artifacts) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error) {
        return std::nullopt;
    }
    StoredArtifactSet set{hash::sha256_hex(manifest_bytes), {}};
    std::set<fs::path> seen;
    std::uint64_t total = 0;
    for (const records::LocalArtifactEntry& entry : manifest->artifacts) {
        const auto relative = plain_relative_path(entry.path);
        if (!relative || !hash::is_sha256_hex(text::trim_white_space(entry.sha256)) ||
            !seen.insert(*relative).second) {
            return std::nullopt;
        }
        const fs::path resolved = fs::canonical(folder / *relative, error);
        if (error || !path_lies_inside(resolved, root)) {
            return std::nullopt;
        }
        // The stated size decides what may be read at all: never more than the manifest allows.
        if (entry.size > k_executable_read_limit || entry.size > k_artifact_total_limit - total) {
            return std::nullopt;
        }
        const auto bytes = read_file_bounded(folder / *relative, static_cast<std::size_t>(entry.size));
        if (!bytes || bytes->size() != entry.size || hash::sha256_hex(*bytes) != entry.sha256) {
            return std::nullopt;
        }
        total += entry.size;
        set.artifacts.emplace_back(entry.size, entry.sha256);
    }
    std::ranges::sort(set.artifacts);
    return set;
}

std::optional<ArtifactMultiset> stage_artifact_multiset(const json::Value& record) {
    const json::Array* list = artifact_list(record);
    if (list == nullptr) {
        return std::nullopt;
    }
    ArtifactMultiset pairs;
    for (const json::Value& element : *list) {
        const auto bytes = positive_bytes(element);
        const auto digest = digest_member(element, "sha256");
        if (!bytes || !digest) {
            return std::nullopt;
        }
        pairs.emplace_back(*bytes, *digest);
    }
    std::ranges::sort(pairs);
    return pairs;
}

std::optional<ArtifactRoleMap> stage_artifact_roles(const json::Value& record) {
    const json::Array* list = artifact_list(record);
    if (list == nullptr) {
        return std::nullopt;
    }
    ArtifactRoleMap roles;
    bool any_primary = false;
    for (const json::Value& element : *list) {
        const auto role = json_trimmed_text(element, "role");
        const auto bytes = positive_bytes(element);
        const auto digest = digest_member(element, "sha256");
        const json::Value* primary = json_member(element, "primaryApplication");
        if (!json_trimmed_text(element, "name") || !role || !bytes || !digest || primary == nullptr ||
            primary->kind() != json::Kind::boolean ||
            !roles.emplace(*role, ArtifactRoleEntry{*digest, *bytes, primary->as_bool()}).second) {
            return std::nullopt;
        }
        any_primary = any_primary || primary->as_bool();
    }
    return any_primary ? std::optional(std::move(roles)) : std::nullopt;
}

bool stage_artifact_set_digest_matches(const json::Value& record) {
    const json::Array* list = artifact_list(record);
    const auto stated = digest_member(record, "artifactSetSha256");
    if (list == nullptr || !stated) {
        return false;
    }
    json::Array copies;
    for (const json::Value& element : *list) {
        json::Object copy;
        for (const std::string_view name : {"name", "bytes", "sha256", "primaryApplication", "role"}) {
            const json::Value* member = json_member(element, name);
            if (member == nullptr) {
                return false;
            }
            copy.set(std::string(name), *member);
        }
        copies.emplace_back(std::move(copy));
    }
    return hash::sha256_hex(render_json_value_text(json::Value(std::move(copies)))) == *stated;
}

bool artifacts_equivalent(std::string_view policy, const json::Value& zarn_record,
                          const json::Value& native_record) {
    if (policy == k_generic_policy) {
        return generic_equivalent(zarn_record, native_record);
    }
    if (policy == k_shared_policy) {
        return shared_primary_equivalent(zarn_record, native_record);
    }
    return policy == k_esp_policy && esp_application_equivalent(zarn_record, native_record);
}

}  // namespace zarn::app::forge
