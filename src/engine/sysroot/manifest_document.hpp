#pragma once

#include <optional>
#include <string_view>

#include "base/json/codec.hpp"
#include "engine/sysroot/toolchain_root.hpp"

namespace zarn::engine::sysroot {

const json::Record<ToolInfo>& json_record(json::Tag<ToolInfo>);
const json::Record<Manifest>& json_record(json::Tag<Manifest>);

// The tool manifest of a "manifest.json" text; none when the text is no manifest.
std::optional<Manifest> parse_manifest_document(std::string_view text);

}  // namespace zarn::engine::sysroot
