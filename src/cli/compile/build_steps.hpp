#pragma once

// What every step of a compile shares: the build's state, the build folder, its documents and the
// platform's recipes.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "cli/compile/build_cache.hpp"
#include "cli/compile/compile_journal.hpp"
#include "cli/compile/compile_pipeline.hpp"
#include "cli/compile/header_search.hpp"
#include "cli/compile/job_runner.hpp"
#include "cli/compile/library_discovery.hpp"
#include "cli/sketch/sketch.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/libraries/header_search.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "engine/platform_config/recipe_arguments.hpp"
#include "platform/fs/first_looks.hpp"

namespace zarn::cli::compile::steps {

namespace stdfs = std::filesystem;

// One translation unit: the source, its object and the include folders it compiles with.
struct SourceUnit {
    stdfs::path source;
    stdfs::path object;
    std::vector<std::string> include_folders;
};

// Everything the build steps share.
struct Build {
    const CompileRequest& request;
    BuildConsole& console;
    sketch::Sketch sketch;
    // The request's board, parsed once (leniently, as the properties read it) before they are resolved.
    engine::fqbn::Fqbn board{};
    stdfs::path build_path{};
    // Where the compiles run: this process's working folder, which the compilation database names.
    stdfs::path working_folder{};
    engine::platform_config::PlatformPropertyMap properties{};
    std::vector<std::string> base_includes{};   // core and variant folders
    std::vector<Library> libraries{};           // every library that could be used
    std::vector<std::size_t> used_libraries{};  // positions in `libraries`, in discovery order
    bool sketch_preprocessed = false;           // the discovery left the merged sketch preprocessed for ctags
    // The discovery follows steps another build folder kept, whose library files are unchanged since.
    bool discovery_shared = false;
    unsigned jobs = 1;
    // The --jobs every compile and preprocessor run shares, once `jobs` is known.
    std::unique_ptr<JobSlots> slots{};
    // Every tool of the build runs in it: cancelling it ends them all and every later one.
    engine::build_services::BuildContext context = engine::build_services::new_build_cancel_handle();
    std::optional<BuildCache> cache{};        // none when the cache folder cannot be trusted
    std::optional<CompileJournal> journal{};  // once the build folder is prepared
    // The build's looks at what it reads and does not write (headers searched and read, prerequisites of
    // objects), once the build and cache folders are known.
    std::unique_ptr<platform::fs::FirstLooks> looks{};
    // Work for after the caller's answer (`CompiledBuild::after_answer`).
    std::function<void()> after_answer{};
    // The preprocessor's search with `base_includes`, the compiler's own folders after them: asked once
    // per build (`ask_base_search`); none when the compiler does not tell it. Last, so that it goes first:
    // a search still running holds a slot of `slots` under `context`, and its end is waited for here.
    std::shared_future<std::optional<engine::libraries::CompilerSearch>> base_search{};
};

using Commands = std::vector<std::vector<std::string>>;

// The build's stages as verbose output heads them.
enum class Stage { discovery, prototypes, sketch, libraries, core, link };

// The header of a stage's lines ("Compiling core...").
Heading stage_heading(Stage stage);
// The heading of one library's lines: the libraries' header, then "Compiling library "name"".
Heading library_heading(std::string_view name);
// The commands under one heading.
std::vector<HeadedCommand> headed(const Commands& commands, const Heading& heading);

// A context for tools that are stopped on their own, which a cancelled build cancels too.
struct ChildBuildContext {
    explicit ChildBuildContext(const engine::build_services::BuildContext& build);

    engine::build_services::BuildContext context;
    runtime::WatchReceiver<bool> build_cancel;
    runtime::WatchListener build_listener;
};

std::string path_string(const stdfs::path& path);
std::string property(const engine::platform_config::PlatformPropertyMap& properties, const std::string& key);
// The build's own values that come from outside the platform files: the build folder, the sketch's
// folder and the project name.
engine::platform_config::RecipeValues outside_values(const sketch::Sketch& sketch, const stdfs::path& build_path);
// The board's properties; the recipes ("recipe.*") hold the outside values as their markers, so that
// each stays one word of a command whatever it holds, and every other property holds them as text.
Result<engine::platform_config::PlatformPropertyMap> resolve_properties(const CompileRequest& request,
                                                                        const engine::fqbn::Fqbn& board,
                                                                        const sketch::Sketch& sketch,
                                                                        const stdfs::path& build_path);
std::optional<std::string> read_text(const stdfs::path& path);
// A header's or source's text as the build's looks first read it (what the build writes, read now); null
// when it cannot be read.
std::shared_ptr<const std::string> looked_text(const Build& build, const stdfs::path& path);
// Build documents are rewritten only when their content changes: an unchanged build writes nothing.
Result<void> write_text(const stdfs::path& path, std::string_view text);
// The same for the bytes of `pieces` one after another.
Result<void> write_text(const stdfs::path& path, std::span<const std::string_view> pieces);
Result<void> make_folder(const stdfs::path& folder);

// Writes build.options.json; when it differs from the last build's, the old outputs are removed first.
// Answers whether the previous build's state can be reused.
Result<bool> prepare_build_folder(const Build& build);

// The argument vector of the build's recipe `key`, with the run's `values` and the outside values.
Result<std::vector<std::string>> build_recipe(const Build& build, std::string_view key,
                                              engine::platform_config::RecipeValues values = {});
Result<Commands> hook_commands(const Build& build, std::string_view stage);
Result<void> run_all(Build& build, const Commands& commands, const Heading& heading = {});
Result<void> run_hooks(Build& build, std::string_view stage);
Result<std::vector<std::string>> compile_arguments(const Build& build, const SourceUnit& unit);
// The compile commands of many units: each compile recipe is expanded once for them all (the core's
// dozens of files share two or three), and only each unit's own values are put in.
class UnitCommands {
public:
    explicit UnitCommands(const Build& build);
    Result<std::vector<std::string>> of(const SourceUnit& unit);

private:
    const Build& m_build;
    engine::platform_config::RecipeValues m_outside;
    std::map<std::string, std::string, std::less<>> m_expanded;  // by recipe key
};
// A run of a tool on the build's way to the link, in a slot of the build's --jobs.
Result<ToolRun> run_in_slot(const Build& build, const std::vector<std::string>& arguments,
                            const stdfs::path& directory, const engine::build_services::BuildContext& context);
// The preprocessor run of the include discovery: no dependency file.
Result<std::vector<std::string>> preprocessor_arguments(const Build& build, const stdfs::path& source,
                                                        const std::vector<std::string>& includes,
                                                        const std::string& output);
Result<ToolRun> run_preprocessor(const Build& build, const stdfs::path& source,
                                 const std::vector<std::string>& includes, const std::string& output,
                                 const Heading& heading);

}  // namespace zarn::cli::compile::steps
