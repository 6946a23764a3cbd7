#pragma once

#include <string>
#include <string_view>

// Comparisons of a sketch with the one recorded for the previous build.
namespace zarn::engine::pipeline {

// Every "\r\n" as "\n"; a lone "\r" stays.
std::string normalize_line_endings(std::string_view text);

// SHA-256 (lower-case hex) of the text with normalised line endings.
std::string normalized_text_sha256_hex(std::string_view text);

// Equal once line endings are normalised.
bool text_equal_ignoring_crlf(std::string_view a, std::string_view b);

// The source without white space and comments outside literals; a blank stays only where it keeps
// two identifier characters apart. Literals are copied unchanged.
std::string semantic_source_form(std::string_view source);

}  // namespace zarn::engine::pipeline
