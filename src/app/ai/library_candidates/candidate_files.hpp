#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "app/ai/library_candidates/candidate_registry.hpp"
#include "base/error/error.hpp"

// The narrow shape of library the assistant may draft: declarative blocks in the library's own
// namespace, fixed metadata files, a compile-check sketch and flat Arduino sources under "src/".
namespace zarn::app::ai::library_candidates {

inline constexpr std::string_view k_library_too_large = "Library exceeds size limit";
inline constexpr std::string_view k_invalid_library_file = "Invalid or duplicate library file: ";
inline constexpr std::string_view k_invalid_namespace = "Invalid generated library namespace";
inline constexpr std::string_view k_expected_block_array = "Expected block array";
inline constexpr std::string_view k_invalid_block_count = "Invalid generated block count";
inline constexpr std::string_view k_block_not_declarative =
    "Generated block cannot override or execute existing runtimes";
inline constexpr std::string_view k_runtime_not_declarative = "Generated runtime must be declarative JSON";
inline constexpr std::string_view k_compile_check_path = "examples/compile_check/compile_check.ino";

// Relative path -> file text, in byte order of the paths.
using LibraryFiles = std::map<std::string, std::string>;

// The library id of an acceptable file set, or the first fault's text.
Result<std::string> check_ai_library_file_set(const LibraryFiles& files);

// Writes the files into `package_folder`, gates it as a block library, stores the passing report and
// gives the candidate with the staged package's content digest.
Result<AiLibraryCandidate> stage_ai_library_candidate(const std::filesystem::path& candidate_folder,
                                                      const LibraryFiles& files, AiLibraryCandidate identity);

}  // namespace zarn::app::ai::library_candidates
