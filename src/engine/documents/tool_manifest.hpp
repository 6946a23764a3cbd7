#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/json/codec.hpp"

// The tool manifest of the toolchain root ("manifest.json" in its `state` folder), which the
// system reads but never writes.
namespace zarn::engine::documents {

inline constexpr std::string_view k_tool_manifest_file_name = "manifest.json";

// One tool entry; the tool's name is its key in the manifest.
struct ToolInfo {
    std::string version;
    std::string download_url;
    std::string filename;
    std::string sha256;
    friend bool operator==(const ToolInfo&, const ToolInfo&) = default;
};

const json::Record<ToolInfo>& json_record(json::Tag<ToolInfo>);

// The application update has a record of the same name.
namespace tool_manifest {

// Tool name to entry; a name given twice keeps the later entry.
struct Manifest {
    std::map<std::string, ToolInfo> tools;
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

const json::Record<Manifest>& json_record(json::Tag<Manifest>);

}  // namespace tool_manifest

Result<tool_manifest::Manifest> deserialize_tools_manifest(std::string_view text);

}  // namespace zarn::engine::documents
