#pragma once

// The link and its outputs: the firmware, its conversions and merge with the bootloader, the size
// report and the table of what the build used.

#include <optional>
#include <string>
#include <vector>

#include "cli/compile/build_steps.hpp"
#include "cli/compile/link_reuse.hpp"

namespace zarn::cli::compile::steps {

// Links, converts and merges, unless the last link's outputs still hold. `archive`: the core archive's
// digest as the core stage knows it, taken while the archive keeps its version.
Result<LinkRecord> link(Build& build, const std::vector<std::string>& objects,
                        std::optional<KeptDigest> archive);
// Prints the sizes and keeps the link's record.
Result<void> report_size(Build& build, LinkRecord record);
void report_usage(Build& build);

}  // namespace zarn::cli::compile::steps
