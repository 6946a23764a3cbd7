/*
 * Decides whether a manifest is acceptable from its members alone, without comparing them with the
 * files they describe. The checks run from the contract header through blank members, digests and
 * folders to the rules that tie members to each other, and the first failure is returned. Path
 * comparisons go through one slash form, so a manifest written with backslashes is judged like one
 * written with forward slashes. The path helpers are also used by the commit code, which has to
 * read paths the same way.
 */
#include "engine/native_relink/avr/manifest_validation.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/path_guard.hpp"
#include "engine/fqbn/board_platform.hpp"

namespace zarn::engine::native_relink::avr {

namespace {

using documents::NativeRelinkFileIdentity;
using documents::NativeRelinkManifest;

// Compared as a whole string, so a manifest that names another contract is refused and not
// converted.
constexpr std::string_view k_engine_contract = "zarn-native-relink-avr-release-compile-only-v2";

// Used for each refusal in this file except a bad absolute path, which is reported as InvalidPath
// instead.
std::unexpected<NativeRelinkGateError> invalid(std::string detail) {
    return refuse(NativeRelinkGateCode::InvalidManifest, std::move(detail));
}

// White space alone counts as empty, so a member holding three spaces is refused like one holding
// nothing.
bool is_blank(std::string_view text) {
    return text::trim_white_space(text).empty();
}

// Works on code points because the controls from U+0080 to U+009F take two bytes in UTF-8: the
// bytes C2 85 decode to U+0085 and are found, while a byte 85 inside another character is not
// mistaken for a control. Invalid sequences are stepped over without being reported. The loop ends
// only if each decoding step has a length of at least 1.
bool has_control_character(std::string_view text) {
    for (std::size_t position = 0; position < text.size();) {
        const text::Utf8Step step = text::decode_utf8(text, position);
        position += step.length;
        if (step.valid && (step.code_point < 0x20 || (step.code_point >= 0x7f && step.code_point <= 0x9f))) {
            return true;
        }
    }
    return false;
}

bool header_names_the_contract(const NativeRelinkManifest& manifest) {
    // A manifest has either no library members at all or one to eight roots with at most 32
    // objects. Objects without a root fit neither case and are refused, while a root without
    // objects is allowed.
    const bool no_library = manifest.library_roots.empty() && manifest.library_objects.empty();
    const bool bounded = !manifest.library_roots.empty() && manifest.library_roots.size() <= 8 &&
                         manifest.library_objects.size() <= 32;
    const std::string_view translation = manifest.translation_contract;
    if (manifest.schema_version != 3 || manifest.engine_contract != k_engine_contract ||
        manifest.profile != "release" || !fqbn::is_avr_fqbn(manifest.canonical_fqbn)) {
        return false;
    }
    // The capability class and the translation contract must belong to the same case as the
    // library lists; a manifest without libraries that names the library class fails here.
    if (no_library) {
        return manifest.capability_class == "avr-release-core-archive-plus-single-sketch" &&
               (translation == "direct-cpp-no-auto-prototypes-v1" ||
                translation == "direct-cpp-implicit-arduino-header-v1");
    }
    return bounded &&
           manifest.capability_class == "avr-release-bounded-library-objects-plus-single-sketch-v1" &&
           (translation == "direct-cpp-explicit-library-includes-v1" ||
            translation == "direct-cpp-zarn-mstimer2-avr-scaffold-v1");
}

bool preserves_single_sketch_capability(const NativeRelinkManifest& manifest) {
    const bool no_library = manifest.library_roots.empty() && manifest.library_objects.empty();
    const auto& ccdb = manifest.ccdb;
    const auto& include = manifest.include_analysis;
    // Ties members together that are stored apart. The CCDB's count of entries outside core and
    // sketch must equal the listed library objects, so a count of 3 with 2 objects fails, and both
    // records of the sketch object must name one path. Without libraries, the headers must be
    // exactly "arduino.h", synthesis must be marked safe and no library tree signature may be set;
    // with libraries, a non-empty header list is enough.
    return (manifest.access_mode == "certified" || manifest.access_mode == "qualification-probe") &&
           ccdb.schema == "release-ccdb-v2" && ccdb.size > 0 && ccdb.entry_count >= 2 &&
           ccdb.non_core_non_sketch_entry_count == manifest.library_objects.size() &&
           slash_form(manifest.recipe.archive_file) == "core/core.a" &&
           slash_form(manifest.core_archive.relative_path) == "core/core.a" &&
           slash_form(manifest.core_cache_identity.relative_path) == ".zarn-core-cache.json" &&
           slash_form(manifest.sketch_object.relative_path) == slash_form(ccdb.sketch_object_relative_path) &&
           manifest.outputs.eep.relative_path.ends_with(".eep") &&
           !is_blank(include.preprocessor_fingerprint) &&
           (no_library ? include.headers == std::vector<std::string>{"arduino.h"} && include.synthesis_safe &&
                             !manifest.library_tree_signature
                       : !include.headers.empty());
}

// Checks the roots first and then the objects, because objects refer to roots by their position in
// the list.
GateResult<void> check_library_graph(const NativeRelinkManifest& manifest) {
    std::set<std::string> root_keys;
    for (const auto& root : manifest.library_roots) {
        if (auto normalized = platform::fs::normalize_absolute_path(root.canonical_path); !normalized) {
            return refuse(NativeRelinkGateCode::InvalidPath, std::move(normalized.error().message));
        }
        // The insertion reports false for a key already present. Keys ignore the slash style and
        // the long-path prefix, so "C:\lib" and "\\?\C:\lib" count as the same root.
        if (!hash::is_sha256_hex(root.tree_sha256) ||
            !root_keys.insert(native_relink_path_key(root.canonical_path)).second) {
            return invalid("library root identity is malformed or duplicated");
        }
    }
    std::vector<std::uint64_t> counts(manifest.library_roots.size(), 0);
    std::set<std::string> objects;
    for (const auto& object : manifest.library_objects) {
        const std::string object_path = slash_form(object.object.relative_path);
        // The order within this chain matters in two places. The index test must hold before the
        // count below may be raised, as it keeps that access inside the vector. The insertion
        // stands last, so only an object that passed everything else takes up its path, and a
        // second object with that path is refused.
        const bool well_formed =
            object.library_root_index < counts.size() && is_safe_relative_path(object.source_relative_path) &&
            is_safe_relative_path(object.object.relative_path) &&
            is_safe_relative_path(object.depfile.relative_path) && object_path.starts_with("libraries/") &&
            slash_form(object.depfile.relative_path).starts_with("libraries/") && object.object.size > 0 &&
            object.depfile.size > 0 && hash::is_sha256_hex(object.object.sha256) &&
            hash::is_sha256_hex(object.depfile.sha256) && hash::is_sha256_hex(object.command_sha256) &&
            objects.insert(object_path).second;
        if (!well_formed) {
            return invalid("library object identity is malformed, unsafe, or duplicated");
        }
        ++counts[object.library_root_index];
    }
    // Each root states how many objects it owns. With objects pointing at roots 0, 0 and 1, the
    // stated counts must be 2 and 1.
    for (std::size_t index = 0; index < counts.size(); ++index) {
        if (manifest.library_roots[index].object_count != counts[index]) {
            return invalid("library root object counts do not match the ordered object graph");
        }
    }
    return {};
}

}  // namespace

// Replaces separators only: repeated slashes and dot components stay, so this is no full
// normalization.
std::string slash_form(std::string_view text) {
    std::string result(text);
    std::ranges::replace(result, '\\', '/');
    return result;
}

// Builds a key for comparing paths by text. It does not look at the file system and keeps letter
// case, so links and differently cased names give different keys.
std::string native_relink_path_key(std::string_view path_text) {
    std::string key = slash_form(text::to_valid_utf8(path_text));
    // This prefix must be tested before the shorter one it begins with. "//?/UNC/srv/x" becomes
    // "//srv/x" here, whereas the other branch would leave "UNC/srv/x". A drive path such as
    // "//?/C:/lib" takes the other branch and becomes "C:/lib".
    if (key.starts_with("//?/UNC/")) {
        key = "//" + key.substr(8);
    } else if (key.starts_with("//?/")) {
        key.erase(0, 4);
    }
    return key;
}

// Judges the text alone, so a path that passes may still lead through a link on disk.
bool is_safe_relative_path(std::string_view text) {
    // Absolute forms of both path styles are refused on every platform: "/a", "\a", and anything
    // with a colon in second place, such as "C:x".
    if (is_blank(text) || has_control_character(text) || text.starts_with('/') || text.starts_with('\\') ||
        (text.size() >= 2 && text[1] == ':')) {
        return false;
    }
    bool first = true;
    const std::string slashed = slash_form(text);
    for (const std::string_view component : text::split_all(slashed, '/')) {
        // Empty components and a later "." change nothing about the target, so "a//b" and "a/./b"
        // are accepted. A leading "." is not skipped, and ".." gets no special case here; both are
        // judged as file names below.
        if (component.empty() || (component == "." && !first)) {
            first = false;
            continue;
        }
        first = false;
        if (!platform::fs::is_safe_file_name(component)) {
            return false;
        }
    }
    return true;
}

GateResult<void> validate_native_relink_manifest(const NativeRelinkManifest& manifest) {
    if (!header_names_the_contract(manifest)) {
        return invalid("manifest header does not name the AVR Release compile-only v2 contract");
    }
    // Some of these members are checked more strictly further down. Looking for blanks first means
    // that an empty one is reported as empty and not as malformed.
    for (const auto& [value, label] : std::initializer_list<std::pair<const std::string&, std::string_view>>{
             {manifest.build_signature, "build signature"},
             {manifest.cli_version, "CLI version"},
             {manifest.toolchain_key, "toolchain key"},
             {manifest.access_mode, "access mode"},
             {manifest.authorization_key, "authorization key"},
             {manifest.project_name, "project name"},
             {manifest.build_options_sha256, "build options hash"},
             {manifest.dependency_content_signature, "dependency signature"}}) {
        if (is_blank(value)) {
            return invalid(fmt::format("manifest {} is empty", label));
        }
    }
    // Digests inside lists are missing from this table on purpose of structure: library and
    // artifact entries have theirs checked where those lists are walked.
    for (const auto& [value, label] : std::initializer_list<std::pair<const std::string&, std::string_view>>{
             {manifest.build_options_sha256, "build options"},
             {manifest.authorization_key, "authorization key"},
             {manifest.recipe.property_contract_sha256, "property contract"},
             {manifest.recipe.combine_sha256, "combine recipe"},
             {manifest.recipe.objcopy_eep_sha256, "EEP objcopy recipe"},
             {manifest.recipe.objcopy_hex_sha256, "HEX objcopy recipe"},
             {manifest.recipe.size_sha256, "size recipe"},
             {manifest.ccdb.sha256, "CCDB"},
             {manifest.ccdb.command_graph_sha256, "CCDB command graph"},
             {manifest.ccdb.sketch_command_sha256, "sketch command"},
             {manifest.ccdb.sketch_depfile_sha256, "sketch depfile"},
             {manifest.core_archive.sha256, "Core archive"},
             {manifest.core_cache_identity.sha256, "Core cache identity"},
             {manifest.last_source.raw_sha256, "last raw source"},
             {manifest.last_source.normalized_sha256, "last normalized source"},
             {manifest.sketch_object.sha256, "sketch object"},
             {manifest.sketch_depfile_sha256, "committed sketch depfile"},
             {manifest.outputs.eep.sha256, "EEP output"}}) {
        if (!hash::is_sha256_hex(value)) {
            return invalid(fmt::format("manifest {} is not a lowercase SHA-256", label));
        }
    }
    // Only the success of the normalization counts; its result is dropped and the manifest keeps
    // its own spelling.
    for (const std::string& folder : {manifest.canonical_project_dir, manifest.canonical_build_dir}) {
        if (auto normalized = platform::fs::normalize_absolute_path(folder); !normalized) {
            return refuse(NativeRelinkGateCode::InvalidPath, std::move(normalized.error().message));
        }
    }
    if (!platform::fs::is_safe_file_name(manifest.project_name) || !manifest.project_name.ends_with(".ino")) {
        return invalid("manifest project name is not a single .ino file name");
    }
    if (!preserves_single_sketch_capability(manifest)) {
        return invalid("manifest does not preserve the single-sketch AVR Release capability");
    }
    // The core paths have already been matched against fixed text, but the sketch, backup and EEP
    // paths have not been checked for absolute or unsafe forms until here.
    for (const auto& [value, label] : std::initializer_list<std::pair<const std::string&, std::string_view>>{
             {manifest.ccdb.sketch_source_relative_path, "CCDB sketch source"},
             {manifest.ccdb.sketch_object_relative_path, "CCDB sketch object"},
             {manifest.core_archive.relative_path, "Core archive"},
             {manifest.core_cache_identity.relative_path, "Core cache identity"},
             {manifest.last_source.backup_relative_path, "source backup"},
             {manifest.sketch_object.relative_path, "sketch object"},
             {manifest.outputs.eep.relative_path, "EEP output"}}) {
        if (!is_safe_relative_path(value)) {
            return invalid(fmt::format("manifest {} path is not a safe relative path", label));
        }
    }
    if (auto graph = check_library_graph(manifest); !graph) {
        return graph;
    }
    // The CCDB, the library files and the artifacts have their sizes tested elsewhere, which
    // leaves these four.
    const std::array<const NativeRelinkFileIdentity*, 4> required{
        &manifest.core_archive, &manifest.core_cache_identity, &manifest.sketch_object,
        &manifest.outputs.eep};
    if (std::ranges::any_of(required, [](const auto* identity) { return identity->size == 0; })) {
        return invalid("manifest contains an empty required file identity");
    }
    std::set<std::string> artifacts;
    const auto& outputs = manifest.outputs.artifacts;
    // The explicit test for an empty list is needed because all_of is true when there is nothing
    // to look at. Paths are entered in slash form, so "out\a.hex" and "out/a.hex" count as
    // duplicates.
    const bool artifacts_hold =
        !outputs.empty() && std::ranges::all_of(outputs, [&](const NativeRelinkFileIdentity& each) {
            return each.size > 0 && hash::is_sha256_hex(each.sha256) &&
                   is_safe_relative_path(each.relative_path) &&
                   artifacts.insert(slash_form(each.relative_path)).second;
        });
    if (!artifacts_hold) {
        return invalid("manifest artifact identities are empty, unsafe, or duplicated");
    }
    return {};
}

}  // namespace zarn::engine::native_relink::avr
