/*
 * Holds the value types that together form one library in the list the UI receives.
 * LibraryListEntry is the outer type and contains the others directly, in optionals or in vectors,
 * so an entry can be built, moved and compared as a whole. Three kinds of emptiness stay distinct:
 * none becomes null, an empty vector [] and an empty string "". A new member joins the defaulted
 * comparison by itself, but it reaches the JSON only after a row is added to the matching table in
 * the source file.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/block_package_manifest.hpp"
#include "app/records/library_hardware_validation.hpp"
#include "app/records/package_quality.hpp"
#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace zarn::app::records {

// The elements of the get_all_libraries answer. Only written, compact, with every member (absent
// ones as null); the library management feature fills them.

// A library's `library.json` as the UI sees it.
struct LibraryManifest {
    std::string name;
    std::string version;
    std::optional<std::string> author;
    std::optional<std::string> maintainer;
    std::optional<std::string> vendor;
    std::optional<std::string> vendor_logo;
    std::optional<std::string> vendor_category;
    std::optional<std::string> vendor_category_en;
    // None and 0 differ: the first is written as null, the second as an actual position.
    std::optional<std::int64_t> vendor_category_order;
    std::optional<std::string> icon;
    std::optional<std::string> sentence;
    std::optional<std::string> paragraph;
    std::optional<std::string> website;
    std::optional<std::string> category;
    // None says nothing about architectures, while an empty list says there are none; the two
    // compare unequal and are written as null and [].
    std::optional<std::vector<std::string>> architectures;
    std::optional<std::vector<std::string>> includes;
    std::optional<std::string> id;
    std::optional<LibraryHardwareValidation> hardware_validation;

    friend bool operator==(const LibraryManifest&, const LibraryManifest&) = default;
};

// One block of the library prepared for block search; the members shared with
// `BlockManifestEntry` mean the same.
struct BlockSearchEntry {
    std::string type;
    std::optional<std::string> category;
    std::string display_name;
    std::string description;
    std::optional<std::string> kind;
    std::vector<std::string> keywords;
    // Kept as JSON values, so the shape of each element is neither checked nor altered by this
    // type.
    std::vector<json::Value> fields;
    std::vector<json::Value> inputs;
    std::optional<json::Value> output;
    // The trailing underscore is needed because `requires` is a keyword since C++20; the JSON name
    // is the bare word.
    std::vector<std::string> requires_;
    // Not optional, so an entry whose version nobody filled in shows 0 and not null.
    std::uint32_t metadata_schema_version = 0;
    std::string metadata_source;
    std::vector<std::string> metadata_completeness;
    std::optional<json::Value> semantics;
    std::vector<json::Value> dependencies;
    std::optional<json::Value> output_contract;
    std::optional<json::Value> hardware;
    std::optional<json::Value> generation;
    std::vector<json::Value> constraints;
    std::vector<json::Value> examples;
    std::vector<json::Value> errors;
    std::optional<BlockPackageLicense> package_license;
    std::string library_id;
    std::string source;

    // Being defaulted, this works only as long as json::Value and BlockPackageLicense can be
    // compared as well.
    friend bool operator==(const BlockSearchEntry&, const BlockSearchEntry&) = default;
};

// Resembles QualityCheck, with severity in place of status, but is a separate type with its own
// JSON table, so a quality finding has to be converted to appear among the diagnostics.
struct LibraryDiagnostic {
    std::string code;
    std::string message;
    std::string severity;

    friend bool operator==(const LibraryDiagnostic&, const LibraryDiagnostic&) = default;
};

// The runtime state of a block package as the package quality gate decided it.
struct BlockRuntimeTrustState {
    std::string state;
    // Starts as false, so a state that was never filled in does not claim an executable.
    bool executable_present = false;
    std::string package_id;
    std::optional<std::string> content_sha256;
    std::optional<std::string> approved_at;
    std::string reason;

    friend bool operator==(const BlockRuntimeTrustState&, const BlockRuntimeTrustState&) = default;
};

// Some members, such as vendor and version, also occur inside manifest. They are separate copies
// that nothing here keeps in step, so a change to one must be repeated in the other where both
// should agree.
struct LibraryListEntry {
    std::string id;
    std::string entry_key;
    std::string folder_name;
    std::string name;
    std::string version;
    std::optional<std::string> vendor;
    std::optional<std::string> vendor_logo_path;
    std::optional<std::string> vendor_category;
    std::optional<std::string> vendor_category_en;
    std::optional<std::int64_t> vendor_category_order;
    std::optional<std::string> icon_path;
    std::string path;
    std::string location;
    std::optional<std::string> scope_detail;
    // None is not the same as a manifest with an empty name and version: one is written as null,
    // the other as an object.
    std::optional<LibraryManifest> manifest;
    std::optional<std::string> assets_path;
    bool has_blocks = false;
    bool has_toolbox = false;
    bool has_generator = false;
    std::optional<BlockPackageManifest> block_manifest;
    std::vector<BlockSearchEntry> block_search_entries;
    BlockPackageEntrypoints block_entrypoints;
    std::vector<LibraryDiagnostic> diagnostics;
    bool user_installed = false;
    std::optional<PackageQualityReport> quality_report;
    BlockRuntimeTrustState runtime_activation;

    friend bool operator==(const LibraryListEntry&, const LibraryListEntry&) = default;
};

const json::Record<LibraryManifest>& json_record(json::Tag<LibraryManifest>);
const json::Record<BlockSearchEntry>& json_record(json::Tag<BlockSearchEntry>);
const json::Record<LibraryDiagnostic>& json_record(json::Tag<LibraryDiagnostic>);
const json::Record<BlockRuntimeTrustState>& json_record(json::Tag<BlockRuntimeTrustState>);
const json::Record<LibraryListEntry>& json_record(json::Tag<LibraryListEntry>);

}  // namespace zarn::app::records
