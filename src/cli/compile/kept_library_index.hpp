#pragma once

// The libraries of a folder of libraries, kept for the next compile: a scan reads every library's
// library.properties, which a record of the folder's identity stands for while it holds.

#include <vector>

#include "cli/compile/build_cache.hpp"
#include "cli/compile/library_discovery.hpp"

namespace zarn::cli::compile {

// The libraries of every root, in root order, as `scan_libraries` reads them. With a cache (else null), a
// folder of libraries is taken from its record while every entry of the folder and every library's
// library.properties keep the identities the record holds; one read anew is recorded when all of them
// had settled before they were looked at.
std::vector<Library> read_library_roots(const std::vector<LibraryRoot>& roots, const BuildCache* cache);

}  // namespace zarn::cli::compile
