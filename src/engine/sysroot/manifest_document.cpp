/*
 * Maps the tool manifest and its entries to JSON member names and reads a manifest from text
 * through those records.
 */
#include "engine/sysroot/manifest_document.hpp"

namespace zarn::engine::sysroot {

// The record is built on the first call and lives until the program ends, so the returned
// reference stays valid.
const json::Record<ToolInfo>& json_record(json::Tag<ToolInfo>) {
    static const json::Record<ToolInfo> record{"ToolInfo",
                                               {
                                                   json::member<&ToolInfo::version>("version"),
                                                   json::member<&ToolInfo::download_url>("download_url"),
                                                   json::member<&ToolInfo::filename>("filename"),
                                                   json::member<&ToolInfo::sha256>("sha256"),
                                               }};
    return record;
}

const json::Record<Manifest>& json_record(json::Tag<Manifest>) {
    static const json::Record<Manifest> record{"Manifest", {json::member<&Manifest::tools>("tools")}};
    return record;
}

// Drops the reader's error detail: callers learn only that there is no manifest.
std::optional<Manifest> parse_manifest_document(std::string_view text) {
    auto manifest = json::read_document<Manifest>(text);
    return manifest ? std::optional(std::move(*manifest)) : std::nullopt;
}

}  // namespace zarn::engine::sysroot
