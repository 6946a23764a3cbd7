#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "cli/compile/build_cache.hpp"
#include "cli/compile/job_runner.hpp"
#include "engine/fqbn/fqbn.hpp"

namespace zarn::cli::compile {

enum class ShowProperties { none, unexpanded, expanded };
enum class CompileScope { full, compilation_database_only };
// When the caller takes the compile's answer: at the process's end, or at the answer line that ends each
// output stream, owning the process until it ends (the app). Only the second leaves work for after it.
enum class AnswerAt { end, answer_line };

struct CompileRequest {
    std::filesystem::path data_folder;  // directories.data: platforms and tools under "packages"
    std::filesystem::path user_folder;  // directories.user: user libraries under "libraries"
    std::string fqbn;  // as given: the text the properties and the verbose output show
    // The board `fqbn` names, decoded once where the command line is read, in the lenient form of property
    // resolution; a text that names none is refused where the build starts, after the sketch's own checks.
    Result<engine::fqbn::Fqbn> board;
    std::filesystem::path sketch_path;
    std::optional<std::filesystem::path> build_path;
    std::vector<std::pair<std::string, std::string>> build_properties;  // --build-property, in order
    std::vector<std::filesystem::path> library_folders;                 // --library
    std::vector<std::filesystem::path> libraries_folders;               // --libraries
    std::optional<std::string> warnings;                                // none, default, more, all
    unsigned jobs = 0;                                                  // 0: one per processor
    ShowProperties show_properties = ShowProperties::none;
    CompileScope scope = CompileScope::full;
    AnswerAt answer_at = AnswerAt::end;
    // The board's part of the build cache: compiled cores shared between build folders, default build
    // folders. None for a board whose tokens cannot name a folder: the compile runs without the cache.
    std::optional<BuildCacheSettings> build_cache;
    std::filesystem::path default_builds;  // below which a default build folder goes
};

// What a finished compile reports about its build.
struct CompiledBuild {
    std::filesystem::path build_path;
    std::vector<std::string> properties;  // "key=value", sorted
    // What is left to do once the caller has its answer, which nothing it reads depends on; empty for none.
    std::function<void()> after_answer{};
};

// Builds the sketch through the board platform's recipes into the build folder, printing what the
// CLI prints. Errors carry the text shown after "Error during build: ".
Result<CompiledBuild> run_compile(const CompileRequest& request, BuildConsole& console);

}  // namespace zarn::cli::compile
