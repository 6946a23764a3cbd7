/*
 * Maps the tool manifest and its entries to JSON through one static field table per type, which
 * the codec uses when deserialize_tools_manifest reads a text.
 */
#include "engine/documents/tool_manifest.hpp"

namespace zarn::engine::documents {

using json::member;

// Field order matters: an entry may also be an array, whose values are matched by position.
const json::Record<ToolInfo>& json_record(json::Tag<ToolInfo>) {
    static const json::Record<ToolInfo> record{
        "ToolInfo",
        {member<&ToolInfo::version>("version"), member<&ToolInfo::download_url>("download_url"),
         member<&ToolInfo::filename>("filename"), member<&ToolInfo::sha256>("sha256")}};
    return record;
}

namespace tool_manifest {

// Sits in the namespace of Manifest so that argument-dependent lookup through the tag finds it.
const json::Record<Manifest>& json_record(json::Tag<Manifest>) {
    static const json::Record<Manifest> record{"Manifest", {member<&Manifest::tools>("tools")}};
    return record;
}

}  // namespace tool_manifest

Result<tool_manifest::Manifest> deserialize_tools_manifest(std::string_view text) {
    return json::read_document<tool_manifest::Manifest>(text);
}

}  // namespace zarn::engine::documents
