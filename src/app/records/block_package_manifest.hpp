#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace zarn::app::records {

// The block manifest of a block package ("zarn-blocks.json") and its block definitions. The file
// is parsed whole first and the records are read from the parsed value; unknown members are
// skipped. Limits, id forms and duplicate block types are the package quality gate's findings.

struct BlockPackageLicense {
    std::string spdx_id;
    std::string file;

    friend bool operator==(const BlockPackageLicense&, const BlockPackageLicense&) = default;
};

// Package-relative paths of the block, generator and toolbox scripts; every one may be absent.
struct BlockPackageEntrypoints {
    std::optional<std::string> blocks;
    std::optional<std::string> generator;
    std::optional<std::string> toolbox;

    friend bool operator==(const BlockPackageEntrypoints&, const BlockPackageEntrypoints&) = default;
};

struct BlockPackageCompatibility {
    std::vector<std::string> boards;
    std::vector<std::string> architectures;

    friend bool operator==(const BlockPackageCompatibility&, const BlockPackageCompatibility&) = default;
};

// One block definition. The free-form members are kept as read; their inner structure is the
// quality gate's and the UI's.
struct BlockManifestEntry {
    std::string type;
    std::string display_name;
    std::string description;
    std::optional<std::string> category;
    std::optional<std::string> kind;
    std::vector<std::string> keywords;
    std::vector<json::Value> fields;
    std::vector<json::Value> inputs;
    std::optional<json::Value> output;
    std::vector<std::string> requires_;
    std::vector<json::Value> examples;
    std::optional<json::Value> semantics;
    std::vector<json::Value> dependencies;
    std::optional<json::Value> hardware;
    std::optional<json::Value> generation;
    std::vector<json::Value> constraints;
    std::vector<json::Value> errors;

    friend bool operator==(const BlockManifestEntry&, const BlockManifestEntry&) = default;
};

struct BlockPackageManifest {
    std::uint32_t schema_version = 0;
    std::string id;
    std::optional<std::string> default_locale;  // left out when written absent
    std::optional<std::string> display_name;
    std::optional<std::string> description;
    std::vector<std::string> keywords;
    std::optional<BlockPackageLicense> license;
    BlockPackageCompatibility compatibility;
    std::vector<json::Value> dependencies;
    BlockPackageEntrypoints entrypoints;
    std::vector<BlockManifestEntry> blocks;

    friend bool operator==(const BlockPackageManifest&, const BlockPackageManifest&) = default;
};

const json::Record<BlockPackageLicense>& json_record(json::Tag<BlockPackageLicense>);
const json::Record<BlockPackageEntrypoints>& json_record(json::Tag<BlockPackageEntrypoints>);
const json::Record<BlockPackageCompatibility>& json_record(json::Tag<BlockPackageCompatibility>);
const json::Record<BlockManifestEntry>& json_record(json::Tag<BlockManifestEntry>);
const json::Record<BlockPackageManifest>& json_record(json::Tag<BlockPackageManifest>);

}  // namespace zarn::app::records
