#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/codec.hpp"

namespace zarn::app::records {

inline constexpr std::uint32_t k_compile_sketch_alias_schema_version = 1;

// Which file of a build is the sketch the UI sent, so that diagnostics naming it map back onto the
// source map. A "trusted" record carries the file's name and path digest, a "revoked" one neither;
// absent members are left out when written.
struct CompileSketchAlias {
    std::uint32_t schema_version = k_compile_sketch_alias_schema_version;
    std::string status;  // "trusted" or "revoked"
    std::string run_id;
    std::string source_sha256;
    std::optional<std::string> basename;
    std::optional<std::string> path_sha256;

    friend bool operator==(const CompileSketchAlias&, const CompileSketchAlias&) = default;
};

const json::Record<CompileSketchAlias>& json_record(json::Tag<CompileSketchAlias>);

}  // namespace zarn::app::records
