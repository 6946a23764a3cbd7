#pragma once

#include <string_view>

namespace zarn::engine::platform_config {

// Payload of a "/* @zarn-source-begin:v1:<payload> */" marker: hex-encoded UTF-8 of a JSON object with
// exactly "boundaryId", "blockId", "blockType", "section" and "confidence", all valid texts.
bool is_valid_source_begin_payload(std::string_view payload);

// Payload of a "/* @zarn-source-end:v1:<payload> */" marker: hex-encoded UTF-8 of a non-empty boundary
// id without white space at either end.
bool is_valid_source_end_payload(std::string_view payload);

// Payload of a "/* @zarn:v1:<payload> */" marker: hex-encoded UTF-8 of a non-empty text.
bool is_valid_source_marker_payload(std::string_view payload);

}  // namespace zarn::engine::platform_config
