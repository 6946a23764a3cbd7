#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/platform_config/properties_file.hpp"

namespace zarn::cli::compile {

struct SizeReport {
    std::vector<std::string> lines;     // the summary lines, in print order
    std::vector<std::string> warnings;  // "Low memory available, ..."
    std::optional<std::string> error;   // set when the sketch does not fit
};

// Sums the first group of every line of the size tool's output that a regex matches.
Result<std::uint64_t> sum_size_matches(std::string_view output, std::string_view pattern);

// The CLI's size lines for the program and data sizes against the board's maximums.
SizeReport describe_sizes(std::uint64_t program_size, std::optional<std::uint64_t> data_size,
                          std::optional<std::uint64_t> maximum_size,
                          std::optional<std::uint64_t> maximum_data_size, std::uint64_t warn_data_percentage);

// The size report of a build from the output of "recipe.size.pattern" and the board's properties.
Result<SizeReport> size_report_from_output(std::string_view output,
                                           const engine::platform_config::PlatformPropertyMap& properties);

}  // namespace zarn::cli::compile
