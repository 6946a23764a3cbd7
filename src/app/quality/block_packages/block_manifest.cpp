/*
 * Turns a package's zarn-blocks.json into a typed manifest plus a list of findings, and withholds
 * the manifest once any finding is an error. load_block_package_manifest works in stages: read,
 * parse, convert, structural gate, then the detailed checks. A failure in an early stage ends the
 * load with a single finding, while the later checks add to one shared list, so a package author
 * sees those problems together. Schema 2 manifests also pass through validate_v2_package_manifest,
 * which needs the raw JSON for member names and the converted record for values, and which hands
 * the collected header names to the per-block rules.
 */
#include "app/quality/block_packages/block_manifest.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/quality/block_packages/block_documents.hpp"
#include "app/quality/block_packages/block_entrypoints.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "base/json/codec.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;
using engine::libraries::normalize_slashes;

// Manifests are a few KiB; this bounds what a hostile one makes the gate read.
constexpr std::size_t k_max_manifest_bytes = 4 * 1024 * 1024;

// The top-level names schema 2 accepts. The array size is written by hand: one initialiser too
// many does not compile, but a size that is too large leaves empty names at the end.
constexpr std::array<std::string_view, 11> k_manifest_members{
    "schema_version", "id",           "defaultLocale", "display_name", "description", "keywords", "license",
    "compatibility",  "dependencies", "entrypoints",   "blocks"};

// Each of these must be present in a schema 2 block, and apart from keywords no other name is
// accepted. A size larger than the list would add an empty name that is then reported as missing
// from each block.
constexpr std::array<std::string_view, 15> k_required_block_members{
    "type",   "display_name", "description", "category",   "kind",        "semantics", "fields", "inputs",
    "output", "dependencies", "hardware",    "generation", "constraints", "examples",  "errors"};

bool is_present_text(const std::optional<std::string>& text) {
    return text && !is_blank(*text);
}

// Decides whether the later checks can run at all. It tests only that the three entrypoints are
// given, not what they point to, and the loader relies on this when it dereferences them.
bool passes_structural_gate(const records::BlockPackageManifest& manifest) {
    const records::BlockPackageEntrypoints& entrypoints = manifest.entrypoints;
    return (manifest.schema_version == 1 || manifest.schema_version == 2) &&
           is_valid_package_identifier(manifest.id, true) && is_present_text(manifest.display_name) &&
           is_present_text(manifest.description) && entrypoints.blocks && entrypoints.generator &&
           entrypoints.toolbox;
}

// Checks syntax only and looks nothing up in a license list. Space is not an accepted character,
// so "MIT OR Apache-2.0" fails while "LicenseRef-Acme-1.0" passes; white space at the ends is
// trimmed first and does not count towards the 128.
bool is_spdx_id(std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    return !trimmed.empty() && trimmed.size() <= 128 &&
           std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
               return text::is_ascii_alphanumeric(c) || c == '(' || c == ')' || c == '+' || c == '-' ||
                      c == '.';
           });
}

// Compares the member names of each raw block with the required list in both directions. One block
// can give two findings, one for missing and one for unknown names, each naming all its members at
// once.
void check_block_elements(const json::Array& blocks, BlockFindings& findings) {
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        const std::string context = fmt::format("blocks[{}]", index);
        if (blocks[index].kind() != json::Kind::object) {
            push_quality_finding(findings, context, "block must be an object");
            // An element that is not an object has no members to compare, so the loop moves on and
            // the remaining blocks are still checked.
            continue;
        }
        const json::Object& block = blocks[index].as_object();
        std::vector<std::string_view> missing;
        // Missing names come out in the order of the table, while unknown names below come out in
        // byte order through sorted_keys; both orders are stable between runs.
        for (const std::string_view name : k_required_block_members) {
            if (block.find(name) == nullptr) {
                missing.push_back(name);
            }
        }
        if (!missing.empty()) {
            push_quality_finding(findings, context,
                                 fmt::format("missing required fields: {}", fmt::join(missing, ", ")));
        }
        std::vector<std::string_view> unknown;
        for (const std::string_view key : sorted_keys(block)) {
            // keywords is the one optional block member: allowed here, but not demanded above.
            if (key != "keywords" &&
                std::find(k_required_block_members.begin(), k_required_block_members.end(), key) ==
                    k_required_block_members.end()) {
                unknown.push_back(key);
            }
        }
        if (!unknown.empty()) {
            push_quality_finding(findings, context,
                                 fmt::format("unknown fields: {}", fmt::join(unknown, ", ")));
        }
    }
}

// Gives at most one finding per entrypoint. The path is tested first, so "../t.xml" is reported as
// unsafe and its file type is not judged, while "blocks/blocks.js" passes the path test and is
// refused for its type. Whether the file exists is not looked at here.
void check_entrypoint(std::string_view name, const std::string& path, BlockFindings& findings) {
    if (!normalize_slashes(path)) {
        findings.push_back(
            {"unsafe-entrypoint", "error", fmt::format("Unsafe {} entrypoint: {}", name, path)});
    } else if (!entrypoint_kind_of(name, path)) {
        findings.push_back(
            {"legacy-javascript-disabled", "error",
             fmt::format("{} entrypoint '{}' is executable or unsupported. Zarn 1.0 accepts JSON "
                         "block definitions, zarn-generator JSON, and JSON/XML toolbox data only.",
                         name, path)});
    }
}

// The result of a stage that cannot go on: no manifest and exactly one error finding.
LoadedBlockManifest refused(std::string message) {
    return {std::nullopt, {{"invalid-manifest", "error", std::move(message)}}};
}

}  // namespace

bool is_locale_tag(std::string_view text) {
    const std::vector<std::string_view> parts = text::split_all(text, '-');
    // With digits set, letters and digits are both accepted; without it, letters only. The length
    // bounds are inclusive.
    const auto is_run = [](std::string_view part, std::size_t low, std::size_t high, bool digits) {
        return part.size() >= low && part.size() <= high &&
               std::all_of(part.begin(), part.end(), [&](char c) {
                   return digits ? text::is_ascii_alphanumeric(c)
                                 : text::is_ascii_alphanumeric(c) && !(c >= '0' && c <= '9');
               });
    };
    // "zh-CN" splits into "zh" and "CN" and passes. "zh_CN" stays one part of five characters and
    // fails the limit of three. The first part is read without a size check, so split_all has to
    // give at least one piece.
    return is_run(parts[0], 2, 3, false) &&
           std::all_of(parts.begin() + 1, parts.end(),
                       [&](std::string_view part) { return is_run(part, 2, 8, true); });
}

LoadedBlockManifest load_block_package_manifest(const stdfs::path& package_root,
                                                std::string_view expected_id) {
    const stdfs::path path = package_root / k_block_manifest_file_name;
    std::error_code error;
    // A missing file, or a directory of that name, gives an empty result with no finding. Callers
    // can therefore tell "no manifest" from "refused manifest" by whether findings is empty.
    if (!disk::is_file(path)) {
        return {};
    }
    Result<std::string> text = read_package_document(path, k_max_manifest_bytes);
    // A text over the limit is turned into a failed result here, so it takes the same "Cannot
    // read" path as a read error. Exactly the limit is still accepted.
    if (text && text->size() > k_max_manifest_bytes) {
        text = fail("the file is larger than {} bytes", k_max_manifest_bytes);
    }
    if (!text) {
        return refused(fmt::format("Cannot read {}: {}", k_block_manifest_file_name, text.error().message));
    }
    // A UTF-8 byte order mark is three bytes long, so shorter texts go to the parser as they are.
    Result<json::Value> root = json::parse(text->size() > 2 ? text::strip_utf8_bom(*text) : *text);
    if (!root) {
        return refused(fmt::format("Invalid {}: {}", k_block_manifest_file_name, root.error().message));
    }
    Result<records::BlockPackageManifest> read = json::from_value<records::BlockPackageManifest>(*root);
    if (!read) {
        return refused(fmt::format("Invalid {}: {}", k_block_manifest_file_name, read.error().message));
    }
    // This must come before the checks below, which take the entrypoints for granted.
    if (!passes_structural_gate(*read)) {
        return refused(
            fmt::format("{} requires schema_version 1 or 2, an ASCII package id, package text and all "
                        "entrypoints.",
                        k_block_manifest_file_name));
    }
    LoadedBlockManifest loaded;
    BlockFindings& findings = loaded.findings;
    // The comparison is exact, so "My.Lib" in a folder "my.lib" is reported. It is only a warning
    // and does not cost the package its manifest.
    if (read->id != expected_id) {
        findings.push_back(
            {"id-mismatch", "warning",
             fmt::format("Block package id '{}' differs from folder '{}'.", read->id, expected_id)});
    }
    // The set holds views into the type strings of the converted manifest, so its blocks must not
    // be changed or moved while the loop runs.
    std::set<std::string_view> seen;
    for (const records::BlockManifestEntry& block : read->blocks) {
        if (!is_valid_block_type(block.type) || is_blank(block.display_name) || is_blank(block.description)) {
            findings.push_back(
                {"invalid-manifest", "error",
                 fmt::format("Block '{}' needs a valid type, display_name and description.", block.type)});
        }
        // Insertion fails from the second occurrence on, so a type declared three times gives two
        // findings. A type that is invalid as well gets both kinds of finding.
        if (!seen.insert(block.type).second) {
            findings.push_back({"duplicate-block-type", "error",
                                fmt::format("Block type '{}' is declared more than once.", block.type)});
        }
    }
    if (read->blocks.empty()) {
        findings.push_back({"missing-block-catalog", "warning",
                            "No blocks are declared; AI discovery will be limited to toolbox inference."});
    }
    if (read->schema_version == 2) {
        // Both forms of the same document go in: the raw value shows member names as they were
        // written, the record gives converted values.
        validate_v2_package_manifest(package_root, *root, *read, findings);
    }
    check_entrypoint("blocks", *read->entrypoints.blocks, findings);
    check_entrypoint("generator", *read->entrypoints.generator, findings);
    check_entrypoint("toolbox", *read->entrypoints.toolbox, findings);
    // Must run after the last check has added its findings. Warnings alone, such as an id mismatch
    // or an empty catalogue, still let the manifest through.
    const bool failed = std::any_of(findings.begin(), findings.end(), [](const BlockPackageFinding& finding) {
        return finding.status == "error";
    });
    if (!failed) {
        loaded.manifest = std::move(*read);
    }
    return loaded;
}

// Root and manifest have to come from the same document, since the checks switch between them.
// Most rules only add a finding and go on; only a root that is not an object or an empty block
// list ends the function early.
void validate_v2_package_manifest(const stdfs::path& package_root, const json::Value& root,
                                  const records::BlockPackageManifest& manifest, BlockFindings& findings) {
    if (root.kind() != json::Kind::object) {
        push_quality_finding(findings, k_block_manifest_file_name, "root must be an object");
        return;
    }
    const json::Object& object = root.as_object();
    std::vector<std::string_view> unknown;
    for (const std::string_view key : sorted_keys(object)) {
        if (std::find(k_manifest_members.begin(), k_manifest_members.end(), key) ==
            k_manifest_members.end()) {
            unknown.push_back(key);
        }
    }
    if (!unknown.empty()) {
        push_quality_finding(findings, k_block_manifest_file_name,
                             fmt::format("unknown top-level fields: {}", fmt::join(unknown, ", ")));
    }
    // The member is optional, but when present it must be a string that is a locale tag.
    if (const json::Value* locale = object.find("defaultLocale");
        locale != nullptr && (locale->kind() != json::Kind::string || !is_locale_tag(locale->as_string()))) {
        push_quality_finding(findings, "zarn-blocks.json.defaultLocale",
                             "must match the published locale tag schema");
    }
    // This pass checks the shape of the raw elements; the loop at the end checks the metadata of
    // the converted ones. One block can therefore be reported by both, as "blocks[0]" here and as
    // "blocks[0] (led_on_0)" there.
    if (const json::Value* blocks = object.find("blocks");
        blocks != nullptr && blocks->kind() == json::Kind::array) {
        check_block_elements(blocks->as_array(), findings);
    }
    if (const json::Value* keywords = object.find("keywords");
        keywords != nullptr && !is_unique_text_list(keywords)) {
        push_quality_finding(findings, "keywords", "keywords must be unique non-empty strings");
    }
    if (const json::Value* compatibility = object.find("compatibility");
        compatibility != nullptr && compatibility->kind() == json::Kind::object) {
        join_validation_messages(compatibility->as_object(), {"boards", "architectures"}, "compatibility",
                                 findings);
    }
    if (const json::Value* entrypoints = object.find("entrypoints");
        entrypoints != nullptr && entrypoints->kind() == json::Kind::object) {
        join_validation_messages(entrypoints->as_object(), {"blocks", "generator", "toolbox"}, "entrypoints",
                                 findings);
    }
    // The comparator std::less<> lets the block rules look a header up by string_view without
    // building a string.
    std::set<std::string, std::less<>> headers;
    if (!manifest.license) {
        push_quality_finding(findings, "license", "v2 requires spdx_id and file");
    } else {
        if (!is_spdx_id(manifest.license->spdx_id)) {
            push_quality_finding(findings, "license.spdx_id", "invalid SPDX identifier syntax");
        }
        const std::optional<std::string> file = normalize_slashes(manifest.license->file);
        if (!file) {
            // Existence is tested only for a path that normalised, so a license path yields one of
            // these two findings, not both.
            push_quality_finding(findings, "license.file", "license path must stay inside the package");
        } else if (!disk::exists(package_root / *file)) {
            push_quality_finding(findings, "license.file", "declared license file does not exist");
        }
        // The record has a license only if the document had one, so the pointer is used without a
        // null test.
        if (const json::Value* license = object.find("license"); license->kind() == json::Kind::object) {
            join_validation_messages(license->as_object(), {"spdx_id", "file"}, "license", findings);
        }
        // Dependency records are read only when a license is given. Otherwise the header set stays
        // empty and the block rules judge generated includes against the block's own dependencies
        // alone.
        for (std::size_t index = 0; index < manifest.dependencies.size(); ++index) {
            for (std::string& header : validate_dependency_record(
                     manifest.dependencies[index], fmt::format("dependencies[{}]", index), findings)) {
                headers.insert(std::move(header));
            }
        }
    }
    // The loader has already added the missing-block-catalog warning for this case; under schema 2
    // it becomes an error as well.
    if (manifest.blocks.empty()) {
        push_quality_finding(findings, "blocks", "v2 requires at least one block");
        return;
    }
    for (std::size_t index = 0; index < manifest.blocks.size(); ++index) {
        const records::BlockManifestEntry& block = manifest.blocks[index];
        validate_v2_block_metadata(package_root, block, headers,
                                   fmt::format("blocks[{}] ({})", index, block.type), findings);
    }
}

}  // namespace zarn::app::quality
