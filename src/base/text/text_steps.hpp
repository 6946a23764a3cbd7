#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn::text {

// The first text that is "args" followed by one or more decimal digits ("args0", "args12").
std::optional<std::string> first_numbered_argument_key(std::span<const std::string> texts);

// True when the ASCII-lower-cased text ends with ".partitions.bin".
bool is_partition_table_image(std::string_view text);

// True when the ASCII-lower-cased text ends with ".bootloader.bin".
bool is_bootloader_image(std::string_view text);

// The first line containing "NativeRelink", trimmed. Lines end at "\n", optionally preceded by "\r".
std::optional<std::string> first_native_relink_line(std::string_view text);

// "name=value".
std::string option_pair_text(std::string_view name, std::string_view value);

}  // namespace zarn::text
