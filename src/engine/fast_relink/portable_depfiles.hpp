#pragma once

#include <cstddef>
#include <filesystem>

#include "base/error/error.hpp"

namespace zarn::engine::fast_relink {

// Rewrites the Windows-form depfiles of a portable-fast build into their portable form, each only after
// proving that the new rule names its own object and only plain files, keeping its modification time;
// the number rewritten. Depfiles of another form stay untouched (a Linux build counts 0).
Result<std::size_t> normalize_portable_fast_depfiles(const std::filesystem::path& root,
                                                     const std::filesystem::path& build_path);

}  // namespace zarn::engine::fast_relink
