#pragma once

#include <filesystem>

namespace zarn::tools {

// `zarn-doc check-package PATH [--block-library]`: gates a package folder, or a ZIP file extracted
// into a private staging folder, with the library-install limits. Prints the report as JSON and
// answers 1 when it failed; a refused folder or archive prints its text on standard error, 1.
int check_package(const std::filesystem::path& path, bool block_library);

}  // namespace zarn::tools
