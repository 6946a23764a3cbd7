#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/samd_native_relink_manifest.hpp"
#include "engine/platform_config/properties_file.hpp"

// What a build printed about its size and warnings, read back and written again in the Arduino
// CLI's own wording.
namespace zarn::engine::pipeline {

using documents::SamdResourceSummary;

// Program and RAM bytes from the first "Sketch uses N bytes" and "Global variables use N bytes" of the
// lines (RAM 0 when absent), with the digest of the lines joined by "\n". Fails with "SAMD NativeRelink
// baseline has no program-size evidence" without a readable program size.
Result<SamdResourceSummary> parse_program_size_evidence(const std::vector<std::string>& lines);

// The program and RAM lines of a size report, with percentages and limits when the board's
// "upload.maximum_size" and "upload.maximum_data_size" are non-zero numbers.
std::vector<std::string> render_size_summary_lines(const SamdResourceSummary& summary,
                                                   const platform_config::PlatformPropertyMap& properties);

// The summary lines the Arduino CLI prints for a size tool's output: the sums of group 1 of
// "recipe.size.regex" and of "recipe.size.regex.data" over the output's lines, each line only when its
// total is known. Empty when either pattern is missing or invalid.
std::vector<std::string> evaluate_size_recipe_output(const platform_config::PlatformPropertyMap& properties,
                                                     std::string_view output);

// The log text of a reused build: the heading, the recorded size lines and the recorded warning count.
std::string render_exact_match_summary(const std::vector<std::string>& size_lines,
                                       std::optional<std::uint64_t> warning_count);

// The number of lines that contain "warning:" in any letter case.
std::uint64_t count_compiler_warnings(std::string_view output);

}  // namespace zarn::engine::pipeline
