#include "cli/compile/compile_pipeline.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "cli/compile/build_documents.hpp"
#include "cli/compile/build_watch.hpp"
#include "cli/compile/compile_journal.hpp"
#include "cli/compile/content_digest.hpp"
#include "cli/compile/intel_hex.hpp"
#include "cli/compile/discovery_reuse.hpp"
#include "cli/compile/library_discovery.hpp"
#include "cli/compile/link_reuse.hpp"
#include "cli/compile/object_reuse.hpp"
#include "cli/compile/recipe.hpp"
#include "cli/compile/size_report.hpp"
#include "cli/sketch/prototypes.hpp"
#include "cli/sketch/sketch.hpp"
#include "engine/build_services/build_libraries.hpp"
#include "engine/build_services/includes_cache.hpp"
#include "engine/build_services/special_includes.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/platform_config/resolve_properties.hpp"

namespace zarn::cli::compile {

namespace {

namespace stdfs = std::filesystem;
namespace libfs = engine::libraries;
using engine::build_services::IncludeCacheEntry;
using engine::build_services::includes_cache_json;
using engine::build_services::parse_includes_cache;
using engine::platform_config::PlatformPropertyMap;

constexpr std::size_t k_document_limit = 64 * 1024 * 1024;

std::string path_string(const stdfs::path& path) {
    return path_text::to_forward_slash_path(path);
}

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
    stdfs::path build_path{};
    // Where the compiles run: this process's working folder, which the compilation database names.
    stdfs::path working_folder{};
    PlatformPropertyMap properties{};
    std::vector<std::string> base_includes{};   // core and variant folders
    std::vector<Library> libraries{};           // every library that could be used
    std::vector<std::size_t> used_libraries{};  // positions in `libraries`, in discovery order
    bool sketch_preprocessed = false;           // the discovery left the merged sketch preprocessed for ctags
    // The discovery follows steps another build folder kept, whose library files are unchanged since.
    bool discovery_shared = false;
    unsigned jobs = 1;
    // Every tool of the build runs in it: cancelling it ends them all and every later one.
    engine::build_services::BuildContext context = engine::build_services::new_build_cancel_handle();
    std::optional<BuildCache> cache{};        // none when the cache folder cannot be trusted
    std::optional<CompileJournal> journal{};  // once the build folder is prepared
};

std::string property(const PlatformPropertyMap& properties, const std::string& key) {
    const auto entry = properties.find(key);
    return entry == properties.end() ? std::string() : entry->second;
}

Result<PlatformPropertyMap> resolve_properties(const CompileRequest& request, const sketch::Sketch& sketch,
                                               const stdfs::path& build_path) {
    engine::platform_config::PropertyResolutionRequest resolution;
    resolution.root = request.data_folder;
    resolution.fqbn = request.fqbn;
    resolution.build_path = build_path;
    resolution.source_path = sketch.folder;
    resolution.project_name = sketch.name + ".ino";
    resolution.extra_properties = request.build_properties;
    PlatformPropertyMap properties =
        ZARN_TRY(engine::platform_config::resolve_platform_properties(resolution));
    if (request.warnings) {
        // The warning level picks one of the platform's flag sets; --build-property still wins.
        const auto flags = properties.find("compiler.warning_flags." + *request.warnings);
        if (flags != properties.end()) {
            resolution.extra_properties.insert(resolution.extra_properties.begin(),
                                               {"compiler.warning_flags", flags->second});
            properties = ZARN_TRY(engine::platform_config::resolve_platform_properties(resolution));
        }
    }
    const std::string platform_path = property(properties, "runtime.platform.path");
    properties.try_emplace("build.system.path", platform_path + "/system");
    properties.try_emplace("build.core.platform.path", platform_path);
    properties.try_emplace("runtime.hardware.path", path_string(stdfs::path(platform_path).parent_path()));
    properties.try_emplace("sketch_path", path_string(sketch.folder));
    properties.try_emplace("software", "ARDUINO");
    return properties;
}

std::optional<std::string> read_text(const stdfs::path& path) {
    return libfs::read_file_bounded(path, k_document_limit);
}

// Build documents are rewritten only when their content changes: an unchanged build writes nothing.
Result<void> write_text(const stdfs::path& path, std::string_view text) {
    return sketch::write_if_changed(path, text);
}

Result<void> make_folder(const stdfs::path& folder) {
    std::error_code error;
    stdfs::create_directories(folder, error);
    if (error) {
        return fail(fmt::format("Can't create folder {}: {}", path_string(folder), error.message()));
    }
    return {};
}

// --- Build folder ---------------------------------------------------------------------------

BuildOptions build_options(const Build& build) {
    BuildOptions options;
    for (const auto& file : build.sketch.additional_files) {
        options.additional_files.push_back(path_string(file.lexically_relative(build.sketch.folder)));
    }
    options.fqbn = build.request.fqbn;
    for (const auto& [key, value] : build.request.build_properties) {
        options.custom_build_properties.push_back(key + "=" + value);
    }
    // The platform folders the build used, as the Arduino CLI names them: the board's platform and,
    // when its core comes from another platform, that one too.
    options.hardware_folders = {property(build.properties, "runtime.platform.path")};
    if (const std::string core_platform = property(build.properties, "build.core.platform.path");
        !core_platform.empty() && core_platform != options.hardware_folders.front()) {
        options.hardware_folders.push_back(core_platform);
    }
    for (const auto& folder : build.request.libraries_folders) {
        options.other_libraries_folders.push_back(path_string(folder));
    }
    options.other_libraries_folders.push_back(path_string(build.request.user_folder / "libraries"));
    options.optimization_flags = property(build.properties, "compiler.optimization_flags");
    options.sketch_location = path_string(build.sketch.folder);
    return options;
}

// Writes build.options.json; when it differs from the last build's, the old outputs are removed first.
// Answers whether the previous build's state can be reused.
Result<bool> prepare_build_folder(const Build& build) {
    ZARN_TRY(make_folder(build.build_path));
    const stdfs::path options_file = build.build_path / "build.options.json";
    const std::string options_text = build_options_json(build_options(build));
    const auto previous = read_text(options_file);
    const bool reusable = previous && same_build_options(*previous, options_text);
    // Only a folder that another configuration built is wiped: without earlier options the folder may
    // hold a Core placed there for this build.
    if (previous && !reusable) {
        for (const auto& entry : libfs::list_directory(build.build_path)) {
            std::error_code error;
            stdfs::remove_all(entry, error);
        }
    }
    ZARN_TRY(write_text(options_file, options_text));
    return reusable;
}

// --- Recipes --------------------------------------------------------------------------------

using Commands = std::vector<std::vector<std::string>>;

Result<Commands> hook_commands(const Build& build, std::string_view stage) {
    Commands commands;
    for (const std::string& key :
         recipe_keys(build.properties, fmt::format("recipe.hooks.{}.", stage), ".pattern")) {
        commands.push_back(ZARN_TRY(recipe_arguments(build.properties, key, {})));
    }
    return commands;
}

Result<void> run_all(Build& build, const Commands& commands) {
    for (const auto& arguments : commands) {
        ZARN_TRY(run_reported(arguments, build.build_path, build.console, build.context));
    }
    return {};
}

Result<void> run_hooks(Build& build, std::string_view stage) {
    return run_all(build, ZARN_TRY(hook_commands(build, stage)));
}

std::string compile_recipe_key(const stdfs::path& source) {
    const std::string extension = source.extension().string();
    if (extension == ".c") {
        return "recipe.c.o.pattern";
    }
    if (extension == ".S") {
        return "recipe.S.o.pattern";
    }
    return "recipe.cpp.o.pattern";
}

Result<std::vector<std::string>> compile_arguments(const Build& build, const SourceUnit& unit) {
    const RecipeValues values{{"source_file", path_string(unit.source)},
                              {"object_file", path_string(unit.object)},
                              {"includes", include_flags(unit.include_folders)}};
    return recipe_arguments(build.properties, compile_recipe_key(unit.source), values);
}

// The preprocessor run of the include discovery: no dependency file.
Result<std::vector<std::string>> preprocessor_arguments(const Build& build, const stdfs::path& source,
                                                        const std::vector<std::string>& includes,
                                                        const std::string& output) {
    const RecipeValues values{{"source_file", path_string(source)},
                              {"preprocessed_file_path", output},
                              {"includes", include_flags(includes)}};
    auto arguments = ZARN_TRY(recipe_arguments(build.properties, "recipe.preproc.macros", values));
    std::erase(arguments, "-MMD");
    return arguments;
}

Result<ToolRun> run_preprocessor(const Build& build, const stdfs::path& source,
                                 const std::vector<std::string>& includes, const std::string& output) {
    const auto arguments = ZARN_TRY(preprocessor_arguments(build, source, includes, output));
    build.console.verbose_line(printable_command(arguments));
    return run_tool(arguments, build.build_path, build.context);
}

// --- Sketch ---------------------------------------------------------------------------------

struct SketchFiles {
    stdfs::path merged;        // the merged .ino files: input of the discovery and the prototypes
    stdfs::path translation;   // sketch/<name>.ino.cpp: what is compiled
    stdfs::path preprocessed;  // the merged sketch through the preprocessor: what ctags reads
    bool merged_unchanged = false;
    std::string merged_text;
    std::optional<std::string> previous_merged_text;  // what the last build merged, when it did
};

// The translation unit's object, which the compile ahead and the plan both write.
stdfs::path translation_object(const SketchFiles& files) {
    return files.translation.string() + ".o";
}

Result<SketchFiles> prepare_sketch(const Build& build) {
    const stdfs::path folder = build.build_path / "sketch";
    ZARN_TRY(make_folder(folder));
    ZARN_TRY(sketch::copy_sketch_sources(build.sketch, folder));
    SketchFiles files;
    files.preprocessed = build.build_path / "preproc" / "ctags_target_for_gcc_minus_e.cpp";
    ZARN_TRY(make_folder(files.preprocessed.parent_path()));
    files.translation = folder / (build.sketch.name + ".ino.cpp");
    files.merged = build.build_path / "sketch" / (build.sketch.name + ".ino.cpp.merged");
    files.merged_text = sketch::merge_sketch(build.sketch);
    files.previous_merged_text = read_text(files.merged);
    std::error_code error;
    files.merged_unchanged =
        files.previous_merged_text == files.merged_text && stdfs::exists(files.translation, error);
    if (!files.merged_unchanged) {
        ZARN_TRY(write_text(files.merged, files.merged_text));
    }
    return files;
}

std::optional<stdfs::path> find_on_path(std::string_view name) {
    const char* path_variable = std::getenv("PATH");
    std::string_view entries = path_variable ? path_variable : "";
    while (!entries.empty()) {
        const std::size_t colon = entries.find(':');
        const std::string_view entry = entries.substr(0, colon);
        entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
        if (!entry.empty() && libfs::is_file(stdfs::path(entry) / name)) {
            return stdfs::path(entry) / name;
        }
    }
    return std::nullopt;
}

// The ctags the platform names, else the CLI's built-in tool, else Debian's arduino-ctags.
Result<stdfs::path> ctags_program(const Build& build) {
    if (const std::string configured = property(build.properties, "tools.ctags.cmd.path");
        !configured.empty() && libfs::is_file(configured)) {
        return stdfs::path(configured);
    }
    const stdfs::path builtin = build.request.data_folder / "packages" / "builtin" / "tools" / "ctags";
    for (const auto& version : libfs::list_directory(builtin)) {
        if (libfs::is_file(version / "ctags")) {
            return version / "ctags";
        }
    }
    for (const std::string_view name : {"arduino-ctags", "ctags"}) {
        if (auto found = find_on_path(name)) {
            return *found;
        }
    }
    return fail("ctags not found: install arduino-ctags");
}

// --- Sketch compile ahead of its prototypes ----------------------------------------------------

// The command the previous build compiled the translation unit with, from its compilation database.
std::optional<std::vector<std::string>> previous_unit_command(const Build& build, const stdfs::path& unit) {
    const auto rows = json::parse(read_text(build.build_path / "compile_commands.json").value_or(""));
    if (!rows || rows->kind() != json::Kind::array) {
        return std::nullopt;
    }
    for (const json::Value& row : rows->as_array()) {
        const json::Value* file = row.kind() == json::Kind::object ? row.as_object().find("file") : nullptr;
        const json::Value* arguments =
            row.kind() == json::Kind::object ? row.as_object().find("arguments") : nullptr;
        if (!file || file->kind() != json::Kind::string || file->as_string() != path_string(unit) ||
            !arguments || arguments->kind() != json::Kind::array) {
            continue;
        }
        std::vector<std::string> command;
        for (const json::Value& argument : arguments->as_array()) {
            if (argument.kind() != json::Kind::string) {
                return std::nullopt;
            }
            command.push_back(argument.as_string());
        }
        return command;
    }
    return std::nullopt;
}

// A compile of the sketch started before its prototypes are known, with a guess of its translation unit
// and command. It serves only when the unit and the command turn out the same. Otherwise, or when the
// build ends early, it is stopped and what it wrote is removed, so that no later build takes it for the
// real one.
class SketchCompileAhead {
public:
    // Guesses the prototypes and the command of the previous build: an edit inside a line changes neither.
    static std::optional<SketchCompileAhead> with_previous_prototypes(const Build& build,
                                                                      const SketchFiles& files) {
        const auto previous_unit = read_text(files.translation);
        auto command = previous_unit_command(build, files.translation);
        if (!files.previous_merged_text || !previous_unit || !command) {
            return std::nullopt;
        }
        auto text = sketch::unit_with_previous_prototypes(*files.previous_merged_text, *previous_unit,
                                                          files.merged_text);
        if (!text) {
            return std::nullopt;
        }
        return SketchCompileAhead(build, std::move(*command), files.translation,
                                  [text = std::move(*text)]() -> Result<std::string> { return text; });
    }

    // Guesses the prototypes ctags finds in the sketch before the preprocessor ran and the command with
    // `includes`: in a new build folder, where the preprocessor, ctags and the compile would otherwise run
    // one after another.
    static std::optional<SketchCompileAhead> with_unpreprocessed_prototypes(
        const Build& build, const SketchFiles& files, const std::vector<std::string>& includes,
        const stdfs::path& ctags) {
        const SourceUnit unit{files.translation, translation_object(files), includes};
        auto command = compile_arguments(build, unit);
        if (!command) {
            return std::nullopt;
        }
        return SketchCompileAhead(
            build, std::move(*command), files.translation,
            [merged = files.merged_text, ctags,
             target = build.build_path / "preproc" / "ctags_target_unpreprocessed.cpp"] {
                return sketch::add_prototypes(merged, sketch::mark_merged_files(merged), ctags, target);
            });
    }

    SketchCompileAhead(SketchCompileAhead&&) = default;
    SketchCompileAhead& operator=(SketchCompileAhead&&) = delete;
    ~SketchCompileAhead() {
        if (m_result.valid()) {
            stop(m_unit_confirmed ? Leftover::object : Leftover::unit_and_object);
        }
    }

    // The translation unit turned out as guessed; false after a stop.
    bool confirm_unit(std::string_view text) {
        if (m_result.valid() && m_text.valid()) {
            const std::optional<std::string> guessed = m_text.get();
            m_unit_confirmed = guessed == text;
        }
        return m_unit_confirmed;
    }

    // The compile's run when the unit was confirmed and `command` is the one it ran and succeeded; the
    // compile is stopped otherwise.
    std::optional<ToolRun> finish(const std::vector<std::string>& command) {
        if (!m_result.valid()) {
            return std::nullopt;
        }
        if (!m_unit_confirmed || command != m_command) {
            stop(Leftover::object);
            return std::nullopt;
        }
        auto run = m_result.get();
        if (!run || run->status != 0) {
            remove_object();
            return std::nullopt;
        }
        return std::move(*run);
    }

    enum class Leftover { object, unit_and_object };

    // Ends the compile and removes what it leaves.
    void stop(Leftover leftover) {
        if (!m_result.valid()) {
            return;
        }
        engine::build_services::request_build_cancel(*m_context);
        (void)m_result.get();
        remove_object();
        if (leftover == Leftover::unit_and_object) {
            std::error_code error;
            stdfs::remove(m_unit, error);
        }
    }

private:
    // Makes the unit's text, writes it and compiles it, on a thread of its own.
    SketchCompileAhead(const Build& build, std::vector<std::string> command, stdfs::path unit,
                       std::function<Result<std::string>()> make_text)
        : m_command(std::move(command)),
          m_unit(std::move(unit)),
          m_context(engine::build_services::new_build_cancel_handle()),
          m_build_cancel(engine::build_services::subscribe_build_cancel(*build.context)) {
        // A cancelled build ends this compile too.
        m_build_listener = m_build_cancel.on_change(
            [context = m_context] { engine::build_services::request_build_cancel(*context); });
        if (m_build_cancel.current()) {
            engine::build_services::request_build_cancel(*m_context);
        }
        std::promise<std::optional<std::string>> text;
        m_text = text.get_future();
        m_result =
            std::async(std::launch::async,
                       [make_text = std::move(make_text), text = std::move(text), arguments = m_command,
                        unit = m_unit, folder = build.working_folder, context = m_context]() mutable {
                           auto made = make_text();
                           if (!made || !write_text(unit, *made)) {
                               text.set_value(std::nullopt);
                               return Result<ToolRun>(fail("no translation unit to compile ahead"));
                           }
                           text.set_value(*made);
                           return run_tool(arguments, folder, context);
                       });
    }

    void remove_object() const {
        std::error_code error;
        const stdfs::path object(m_unit.string() + ".o");
        stdfs::remove(object, error);
        stdfs::remove(dependency_file_of(object), error);
    }

    std::vector<std::string> m_command;
    stdfs::path m_unit;
    engine::build_services::BuildContext m_context;
    runtime::WatchReceiver<bool> m_build_cancel;
    runtime::WatchListener m_build_listener;
    std::future<std::optional<std::string>> m_text;
    std::future<Result<ToolRun>> m_result;
    bool m_unit_confirmed = false;
};

// Puts the translation unit in place, unless the compile ahead already compiles this very text.
Result<void> settle_translation_unit(const SketchFiles& files, SketchCompileAhead* ahead,
                                     const std::string& text) {
    if (ahead && ahead->confirm_unit(text)) {
        return {};
    }
    if (ahead) {
        ahead->stop(SketchCompileAhead::Leftover::object);
    }
    return sketch::write_if_changed(files.translation, text);
}

// Writes the translation unit: the merged sketch with prototypes. A sketch the preprocessor rejects
// is compiled as merged, so the compiler reports its errors.
Result<void> write_translation_unit(Build& build, const SketchFiles& files,
                                    const std::vector<std::string>& includes, SketchCompileAhead* ahead) {
    if (files.merged_unchanged) {
        return {};
    }
    build.console.verbose_line("Generating function prototypes...");
    if (!build.sketch_preprocessed) {
        const ToolRun run =
            ZARN_TRY(run_preprocessor(build, files.merged, includes, path_string(files.preprocessed)));
        if (run.status != 0) {
            build.console.tool_output("", run.stderr_text);
            return settle_translation_unit(files, ahead, files.merged_text);
        }
    }
    const stdfs::path ctags = ZARN_TRY(ctags_program(build));
    const auto preprocessed = read_text(files.preprocessed);
    if (!preprocessed) {
        return fail(fmt::format("Can't read {}", path_string(files.preprocessed)));
    }
    const std::string source =
        ZARN_TRY(sketch::add_prototypes(files.merged_text, *preprocessed, ctags, files.preprocessed));
    return settle_translation_unit(files, ahead, source);
}

// --- Library discovery ----------------------------------------------------------------------

struct DiscoveryCache {
    std::vector<IncludeCacheEntry> previous;
    std::vector<IncludeCacheEntry> current;
    std::size_t cursor = 0;
    bool valid = true;

    const IncludeCacheEntry* next() const {
        return valid && cursor < previous.size() ? &previous[cursor] : nullptr;
    }
    void expect(IncludeCacheEntry entry) {
        if (valid && cursor < previous.size() && previous[cursor] == entry) {
            ++cursor;
        } else {
            valid = false;
        }
        current.push_back(std::move(entry));
    }
};

struct DiscoveryItem {
    stdfs::path source;  // what the preprocessor reads
    bool unchanged = false;
    // Where the preprocessed text goes; the merged sketch's last, successful run is what ctags reads.
    std::string output = "/dev/null";
};

// Preprocessor runs of later sources started while an earlier one runs. A run serves only when the
// include folders it used are still the current ones: then it is the very run the discovery would
// make in turn, and the libraries found and their order cannot change.
class PreprocessorPrefetch {
public:
    PreprocessorPrefetch(const Build& build, std::size_t slots) : m_build(build), m_slots(slots) {}

    // Starts runs for the sources after `position` that will need one, with `includes`.
    Result<void> start_after(const std::vector<DiscoveryItem>& queue, std::size_t position,
                             const std::vector<std::string>& includes, bool cache_valid) {
        std::size_t started = 0;
        for (std::size_t next = position + 1; next < queue.size() && started < m_slots; ++next) {
            const DiscoveryItem& item = queue[next];
            if (item.output != "/dev/null" || (item.unchanged && cache_valid)) {
                continue;
            }
            ++started;
            const auto pending = m_pending.find(next);
            if (pending != m_pending.end() && pending->second.includes == includes) {
                continue;
            }
            auto arguments = ZARN_TRY(preprocessor_arguments(m_build, item.source, includes, item.output));
            auto result = std::async(std::launch::async,
                                     [arguments, folder = m_build.build_path, context = m_build.context] {
                                         return run_tool(arguments, folder, context);
                                     });
            m_pending.insert_or_assign(next, Pending{includes, std::move(arguments), std::move(result)});
        }
        return {};
    }

    // The run for the source at `position` with `includes`: one started ahead, else a new one.
    Result<ToolRun> run(const DiscoveryItem& item, std::size_t position,
                        const std::vector<std::string>& includes) {
        const auto pending = m_pending.find(position);
        if (pending == m_pending.end() || pending->second.includes != includes) {
            return run_preprocessor(m_build, item.source, includes, item.output);
        }
        m_build.console.verbose_line(printable_command(pending->second.arguments));
        Result<ToolRun> result = pending->second.result.get();
        m_pending.erase(pending);
        return result;
    }

private:
    struct Pending {
        std::vector<std::string> includes;
        std::vector<std::string> arguments;
        std::future<Result<ToolRun>> result;
    };

    const Build& m_build;
    std::size_t m_slots;
    std::map<std::size_t, Pending> m_pending;
};

std::vector<LibraryRoot> library_roots(const Build& build) {
    std::vector<LibraryRoot> roots;
    roots.push_back({stdfs::path(property(build.properties, "runtime.platform.path")) / "libraries",
                     LibraryLocation::platform});
    roots.push_back({build.request.user_folder / "libraries", LibraryLocation::user});
    for (const auto& folder : build.request.libraries_folders) {
        roots.push_back({folder, LibraryLocation::other});
    }
    for (const auto& folder : build.request.library_folders) {
        roots.push_back({folder, LibraryLocation::unmanaged, true});
    }
    return roots;
}

stdfs::path library_object(const Build& build, const Library& library, const stdfs::path& source) {
    return build.build_path / "libraries" / library.dir_name /
           (stdfs::relative(source, library.source_folder()).string() + ".o");
}

Result<void> add_library(Build& build, std::size_t index, std::vector<std::string>& includes,
                         std::vector<DiscoveryItem>& queue) {
    build.used_libraries.push_back(index);
    const Library& library = build.libraries[index];
    includes.push_back(path_string(library.source_folder()));
    for (const auto& source : library_source_files(library)) {
        queue.push_back({source, build.discovery_shared ||
                                     object_is_up_to_date(source, library_object(build, library, source))});
    }
    return {};
}

bool is_used(const Build& build, std::size_t index) {
    return std::find(build.used_libraries.begin(), build.used_libraries.end(), index) !=
           build.used_libraries.end();
}

// A library the sketch is expected to need and the header that brings it in.
struct ExpectedLibrary {
    std::size_t index = 0;
    std::string header;
};

// The libraries the last build found for this source, in the order it found them, when the include
// cache holds them all.
std::vector<ExpectedLibrary> cached_libraries(const Build& build, const DiscoveryCache& cache,
                                              const std::string& source) {
    const std::string architecture = property(build.properties, "build.arch");
    std::vector<ExpectedLibrary> expected;
    for (std::size_t at = cache.cursor; cache.valid && at < cache.previous.size(); ++at) {
        const IncludeCacheEntry& entry = cache.previous[at];
        if (entry.source_file != source) {
            break;
        }
        if (entry.include.empty()) {
            return expected;
        }
        const auto found = pick_library_for_header(build.libraries, entry.include, architecture);
        if (!found || path_string(build.libraries[*found].source_folder()) != entry.include_path) {
            return {};
        }
        expected.push_back({*found, entry.include});
    }
    return {};
}

// The libraries that provide the headers the source's #include lines name, in order. A source that
// asks whether a header exists is left to the step-by-step discovery: with every folder at hand the
// answer would differ.
std::vector<ExpectedLibrary> named_libraries(const Build& build, std::string_view source) {
    if (source.find("__has_include") != std::string_view::npos) {
        return {};
    }
    const std::string architecture = property(build.properties, "build.arch");
    std::vector<ExpectedLibrary> expected;
    for (std::string& header : included_headers(source)) {
        if (const auto found = pick_library_for_header(build.libraries, header, architecture)) {
            expected.push_back({*found, std::move(header)});
        }
    }
    return expected;
}

// The sketch's compile ahead of its prototypes, unless nothing changed or hooks that run before the
// compile could change what it reads.
std::optional<SketchCompileAhead> make_sketch_compile_ahead(const Build& build, const SketchFiles& files) {
    if (auto ahead = SketchCompileAhead::with_previous_prototypes(build, files)) {
        return ahead;
    }
    const auto ctags = ctags_program(build);
    if (!ctags) {
        return std::nullopt;
    }
    std::vector<std::string> includes = build.base_includes;
    for (const ExpectedLibrary& library : named_libraries(build, files.merged_text)) {
        includes.push_back(path_string(build.libraries[library.index].source_folder()));
    }
    return SketchCompileAhead::with_unpreprocessed_prototypes(build, files, includes, *ctags);
}

Result<std::optional<SketchCompileAhead>> start_sketch_compile_ahead(Build& build, const SketchFiles& files) {
    if (build.request.scope != CompileScope::full || files.merged_unchanged) {
        return std::nullopt;
    }
    for (const std::string_view stage : {"sketch.prebuild", "libraries.prebuild", "core.prebuild"}) {
        if (!ZARN_TRY(hook_commands(build, stage)).empty()) {
            return std::nullopt;
        }
    }
    ZARN_TRY(build.journal->begin({translation_object(files)}));
    auto ahead = make_sketch_compile_ahead(build, files);
    if (!ahead) {
        ZARN_TRY(build.journal->end({translation_object(files)}));
    }
    return ahead;
}

// The sketch usually needs the libraries the last build found, or those its #include lines name: one
// preprocessor run with all of them confirms that when it succeeds and enters their folders in that
// order, each through its header, just as the step-by-step discovery would add them. The same
// discovery steps are then recorded. Otherwise the discovery goes header by header.
Result<bool> confirm_sketch_libraries(Build& build, DiscoveryCache& cache, const DiscoveryItem& item,
                                      std::vector<std::string>& includes, std::vector<DiscoveryItem>& queue) {
    const std::string source = path_string(item.source);
    std::vector<ExpectedLibrary> expected = cached_libraries(build, cache, source);
    if (expected.empty()) {
        expected = named_libraries(build, read_text(item.source).value_or(""));
    }
    std::vector<std::string> folders;
    for (const ExpectedLibrary& library : expected) {
        std::string folder = path_string(build.libraries[library.index].source_folder());
        if (is_used(build, library.index) ||
            std::find(folders.begin(), folders.end(), folder) != folders.end()) {
            return false;
        }
        folders.push_back(std::move(folder));
    }
    if (expected.empty()) {
        return false;
    }
    std::vector<std::string> trial = includes;
    trial.insert(trial.end(), folders.begin(), folders.end());
    const ToolRun run = ZARN_TRY(run_preprocessor(build, item.source, trial, item.output));
    if (run.status != 0) {
        return false;
    }
    const std::vector<EnteredFolder> entered = entered_folders(read_text(item.output).value_or(""), folders);
    if (entered.size() != expected.size()) {
        return false;
    }
    for (std::size_t at = 0; at < entered.size(); ++at) {
        if (entered[at] != EnteredFolder{at, expected[at].header}) {
            return false;
        }
    }
    for (std::size_t at = 0; at < expected.size(); ++at) {
        cache.expect({source, expected[at].header, folders[at]});
        ZARN_TRY(add_library(build, expected[at].index, includes, queue));
    }
    cache.expect({source, "", ""});
    build.sketch_preprocessed = true;
    return true;
}

// Where another build folder's discovery for the same sketch, board and libraries is kept: the
// sketch's preprocessor lines (other sources whole), the build properties and every library that
// could be picked decide it; the files of the libraries used are checked when it is read.
std::optional<stdfs::path> shared_discovery_entry(const Build& build, const std::vector<DiscoveryItem>& queue) {
    if (!build.cache) {
        return std::nullopt;
    }
    DiscoveryInputs inputs{path_string(build.build_path), {build.properties.begin(), build.properties.end()}, {}, {}};
    for (const DiscoveryItem& item : queue) {
        const auto text = read_text(item.source);
        if (!text) {
            return std::nullopt;
        }
        const bool merged = item.output != "/dev/null";
        inputs.sources.emplace_back(path_string(item.source), merged ? preprocessor_lines(*text) : *text);
    }
    for (const Library& library : build.libraries) {
        std::string architectures;
        for (const std::string& architecture : library.architectures) {
            architectures += architecture + ",";
        }
        inputs.libraries.push_back(fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}", path_string(library.folder), library.name,
                                               library.version, architectures, static_cast<int>(library.location),
                                               static_cast<int>(library.layout), library.dir_name));
    }
    return build.cache->discovery_entry(discovery_key(inputs));
}

// Finds the libraries the sketch needs: preprocesses each source, and for every header it misses adds the
// library that provides it (and that library's sources) until nothing is missing.
Result<std::vector<std::string>> discover_libraries(Build& build, std::vector<DiscoveryItem> queue,
                                                    bool reuse_cache) {
    const stdfs::path cache_file = build.build_path / "includes.cache";
    DiscoveryCache cache;
    if (reuse_cache) {
        cache.previous = parse_includes_cache(read_text(cache_file).value_or(""));
    }
    const std::optional<stdfs::path> shared_entry = shared_discovery_entry(build, queue);
    if (cache.previous.empty() && shared_entry) {
        if (auto shared = load_discovery(*shared_entry, build.build_path)) {
            cache.previous = std::move(*shared);
            build.discovery_shared = true;
        }
    }
    std::vector<std::string> includes = build.base_includes;
    for (const std::string& folder : build.base_includes) {
        cache.expect({"", "", folder});
    }
    const std::string architecture = property(build.properties, "build.arch");
    PreprocessorPrefetch prefetch(build, build.jobs - 1);
    for (std::size_t position = 0; position < queue.size(); ++position) {
        const DiscoveryItem item = queue[position];
        const std::string source = path_string(item.source);
        if (item.output != "/dev/null" && !item.unchanged &&
            ZARN_TRY(confirm_sketch_libraries(build, cache, item, includes, queue))) {
            continue;
        }
        bool first = true;
        while (true) {
            std::string missing;
            std::string output;
            const IncludeCacheEntry* cached = cache.next();
            if (item.unchanged && cached && cached->source_file == source) {
                missing = cached->include;
                if (first) {
                    build.console.verbose_line(
                        fmt::format("Using cached library dependencies for file: {}", source));
                }
            } else {
                if (item.output == "/dev/null") {
                    ZARN_TRY(prefetch.start_after(queue, position, includes, cache.valid));
                }
                const ToolRun run = ZARN_TRY(prefetch.run(item, position, includes));
                output = run.stderr_text;
                // Include folders found later only come after these, so they cannot change this text.
                if (item.output != "/dev/null") {
                    build.sketch_preprocessed = run.status == 0;
                }
                if (run.status != 0) {
                    missing = missing_header_in_output(run.stderr_text).value_or("");
                }
            }
            if (missing.empty()) {
                cache.expect({source, "", ""});
                break;
            }
            const auto found = pick_library_for_header(build.libraries, missing, architecture);
            if (!found || is_used(build, *found)) {
                if (output.empty()) {
                    output =
                        ZARN_TRY(run_preprocessor(build, item.source, includes, "/dev/null")).stderr_text;
                }
                build.console.tool_output("", output);
                return fail("exit status 1");
            }
            cache.expect({source, missing, path_string(build.libraries[*found].source_folder())});
            ZARN_TRY(add_library(build, *found, includes, queue));
            first = false;
        }
    }
    ZARN_TRY(write_text(cache_file, includes_cache_json(cache.current)));
    if (shared_entry && !(build.discovery_shared && cache.valid)) {
        std::vector<stdfs::path> folders;
        for (const std::size_t index : build.used_libraries) {
            folders.push_back(build.libraries[index].folder);
        }
        store_discovery(*shared_entry, build.build_path, cache.current, folders);
    }
    return includes;
}

// --- Compile --------------------------------------------------------------------------------

std::vector<SourceUnit> sketch_units(const Build& build, const SketchFiles& files,
                                     const std::vector<std::string>& includes) {
    const stdfs::path folder = build.build_path / "sketch";
    std::vector<stdfs::path> sources = source_files_in(folder, false);
    for (auto& source : source_files_in(folder / "src", true)) {
        sources.push_back(std::move(source));
    }
    std::vector<SourceUnit> units;
    units.push_back({files.translation, translation_object(files), includes});
    for (const auto& source : sources) {
        if (source != files.translation) {
            units.push_back({source, stdfs::path(source.string() + ".o"), includes});
        }
    }
    return units;
}

std::vector<SourceUnit> library_units(const Build& build, const Library& library,
                                      const std::vector<std::string>& includes) {
    std::vector<SourceUnit> units;
    std::vector<std::string> library_includes = includes;
    if (library.layout == LibraryLayout::flat && libfs::is_folder(library.folder / "utility")) {
        library_includes.push_back(path_string(library.folder / "utility"));
    }
    for (const auto& source : library_source_files(library)) {
        units.push_back({source, library_object(build, library, source), library_includes});
    }
    return units;
}

std::vector<SourceUnit> folder_units(const Build& build, const stdfs::path& folder, bool recursive) {
    std::vector<SourceUnit> units;
    for (const auto& source : source_files_in(folder, recursive)) {
        units.push_back({source,
                         build.build_path / "core" / (stdfs::relative(source, folder).string() + ".o"),
                         build.base_includes});
    }
    return units;
}

struct CompilePlan {
    std::vector<CompileCommand> database;
    Commands pending;
    std::vector<stdfs::path> pending_objects;
};

// Lists the units in the compilation database; answers their compile commands.
Result<Commands> list_units(const Build& build, const std::vector<SourceUnit>& units, CompilePlan& plan) {
    Commands commands;
    for (const SourceUnit& unit : units) {
        auto arguments = ZARN_TRY(compile_arguments(build, unit));
        plan.database.push_back({path_string(build.working_folder), arguments, path_string(unit.source)});
        commands.push_back(std::move(arguments));
    }
    return commands;
}

// Queues the compiles of the units whose objects are out of date.
Result<void> plan_compiles(const Build& build, const std::vector<SourceUnit>& units, const Commands& commands,
                           CompilePlan& plan) {
    for (std::size_t index = 0; index < units.size(); ++index) {
        const SourceUnit& unit = units[index];
        if (object_is_up_to_date(unit.source, unit.object)) {
            build.console.verbose_line(
                fmt::format("Using previously compiled file: {}", path_string(unit.object)));
            continue;
        }
        ZARN_TRY(make_folder(unit.object.parent_path()));
        plan.pending.push_back(commands[index]);
        plan.pending_objects.push_back(unit.object);
    }
    return {};
}

Result<void> plan_units(const Build& build, const std::vector<SourceUnit>& units, CompilePlan& plan) {
    return plan_compiles(build, units, ZARN_TRY(list_units(build, units, plan)), plan);
}

std::vector<std::string> objects_of(const std::vector<SourceUnit>& units) {
    std::vector<std::string> objects;
    for (const SourceUnit& unit : units) {
        objects.push_back(path_string(unit.object));
    }
    return objects;
}

// The sketch's objects in the order the Arduino CLI links them: sorted by path, the translation unit's
// among them. The order places their code in the firmware.
std::vector<std::string> sketch_link_objects(const std::vector<SourceUnit>& units) {
    std::vector<std::string> objects = objects_of(units);
    std::ranges::sort(objects);
    return objects;
}

// --- Core archive ---------------------------------------------------------------------------

enum class CoreSource { previous_build, build_cache, compile };

// Object paths per archiver run, well below the limits of one command line.
constexpr std::size_t k_archive_batch_bytes = 64 * 1024;

stdfs::path core_archive(const Build& build) {
    return build.build_path / "core" / "core.a";
}

// Which inputs made core/core.a and the version of the archive they made: "<key>\n<stamp>\n<digest>\n".
stdfs::path core_record(const Build& build) {
    return build.build_path / "core" / "core.key";
}

std::string core_record_text(const std::string& key, const FileVersion& archive) {
    return fmt::format("{}\n{}\n{}\n", key, archive.stamp, archive.digest);
}

struct CoreRecord {
    std::string key;
    FileVersion archive;
};

std::optional<CoreRecord> read_core_record(const Build& build) {
    const std::string record = read_text(core_record(build)).value_or("");
    const std::vector<std::string_view> lines = text::split_all(record, '\n');
    if (lines.size() != 4 || !lines[3].empty()) {
        return std::nullopt;
    }
    return CoreRecord{std::string(lines[0]), {std::string(lines[1]), std::string(lines[2])}};
}

std::optional<FileVersion> recorded_core(const Build& build, const std::string& key) {
    auto record = read_core_record(build);
    if (!record || record->key != key) {
        return std::nullopt;
    }
    return std::move(record->archive);
}

// The archive recipe for the objects. Where the recipe takes the object as a word of its own, one run
// adds many objects (in the same order, so the archive is the same); otherwise one run adds one.
Result<Commands> archive_commands(const Build& build, const std::vector<std::string>& objects) {
    constexpr std::string_view k_marker = "@zarn.object_file@";
    // "core/core.a" also serves platforms whose archive_file_path was already expanded as
    // "{build.path}/{archive_file}".
    const auto values = [&build](std::string_view object) {
        return RecipeValues{{"archive_file", "core/core.a"},
                            {"archive_file_path", path_string(core_archive(build))},
                            {"object_file", std::string(object)}};
    };
    const auto pattern = ZARN_TRY(recipe_arguments(build.properties, "recipe.ar.pattern", values(k_marker)));
    const auto marked = [k_marker](const std::string& word) {
        return word.find(k_marker) != std::string::npos;
    };
    const auto marker = std::find(pattern.begin(), pattern.end(), k_marker);
    Commands commands;
    if (marker == pattern.end() || std::count_if(pattern.begin(), pattern.end(), marked) != 1) {
        for (const std::string& object : objects) {
            commands.push_back(
                ZARN_TRY(recipe_arguments(build.properties, "recipe.ar.pattern", values(object))));
        }
        return commands;
    }
    const auto position = marker - pattern.begin();
    for (std::size_t first = 0; first < objects.size();) {
        std::vector<std::string> command(pattern.begin(), pattern.begin() + position);
        std::size_t bytes = 0;
        for (;
             first < objects.size() && (bytes == 0 || bytes + objects[first].size() < k_archive_batch_bytes);
             ++first) {
            command.push_back(objects[first]);
            bytes += objects[first].size() + 1;
        }
        command.insert(command.end(), pattern.begin() + position + 1, pattern.end());
        commands.push_back(std::move(command));
    }
    return commands;
}

// Every file of a folder tree (links followed) by relative name, with its stamp.
void add_tree_files(const stdfs::path& folder, std::string_view label,
                    std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::pair<std::string, std::string>> found;
    std::error_code error;
    for (stdfs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (libfs::is_file(it->path())) {
            found.emplace_back(
                fmt::format("{}/{}", label, path_string(it->path().lexically_relative(folder))),
                file_stamp(it->path()));
        }
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
}

// The key of the core archive: its compile and archive commands, the hooks around them, the core and
// variant files and the programs that run.
Result<std::string> core_key(const Build& build, const std::vector<SourceUnit>& core,
                             const Commands& compiles) {
    CoreCacheInputs inputs{build.request.fqbn, path_string(build.build_path), compiles, {}};
    for (const std::string_view stage : {"core.prebuild", "core.postbuild"}) {
        for (auto& command : ZARN_TRY(hook_commands(build, stage))) {
            inputs.commands.push_back(std::move(command));
        }
    }
    for (auto& command : ZARN_TRY(archive_commands(build, objects_of(core)))) {
        inputs.commands.push_back(std::move(command));
    }
    add_tree_files(property(build.properties, "build.core.path"), "core", inputs.files);
    if (const std::string variant = property(build.properties, "build.variant.path"); !variant.empty()) {
        add_tree_files(variant, "variant", inputs.files);
    }
    std::set<std::string> programs;
    for (const auto& command : inputs.commands) {
        if (!command.empty() && programs.insert(command.front()).second) {
            inputs.files.emplace_back(command.front(), file_stamp(command.front()));
        }
    }
    return core_cache_key(inputs);
}

// core/core.a of an earlier build in this folder when it was made from the same inputs and is intact,
// else the build cache's archive, copied in with the objects the compilation database names.
Result<CoreSource> reuse_core(Build& build, const std::string& key) {
    const stdfs::path archive = core_archive(build);
    if (const auto recorded = recorded_core(build, key)) {
        const FileVersion current = file_version(archive, &*recorded);
        if (current.digest == recorded->digest) {
            ZARN_TRY(write_text(core_record(build), core_record_text(key, current)));
            build.console.verbose_line(
                fmt::format("Using previously compiled file: {}", path_string(archive)));
            return CoreSource::previous_build;
        }
    }
    if (!build.cache) {
        return CoreSource::compile;
    }
    ZARN_TRY(make_folder(archive.parent_path()));
    const auto restored = build.cache->restore_core(key, archive);
    if (!restored) {
        return CoreSource::compile;
    }
    ZARN_TRY(write_text(core_record(build), core_record_text(key, {file_stamp(archive), restored->digest})));
    build.console.verbose_line(
        fmt::format("Using precompiled core: {}", path_string(restored->entry / "core.a")));
    return CoreSource::build_cache;
}

// core/core.a from the core's objects, recorded and offered to the build cache with them.
Result<void> archive_core(Build& build, const std::vector<SourceUnit>& core, const std::string& key) {
    const stdfs::path archive = core_archive(build);
    std::error_code error;
    stdfs::remove(core_record(build), error);
    stdfs::remove(archive, error);
    if (core.empty()) {
        return {};
    }
    ZARN_TRY(run_all(build, ZARN_TRY(archive_commands(build, objects_of(core)))));
    const auto digest = file_digest(archive);
    if (!digest) {
        return fail(fmt::format("Can't read {}", path_string(archive)));
    }
    ZARN_TRY(write_text(core_record(build), core_record_text(key, {file_stamp(archive), *digest})));
    if (build.cache) {
        std::vector<stdfs::path> objects;
        for (const SourceUnit& unit : core) {
            objects.push_back(unit.object);
        }
        if (const auto published = build.cache->publish_core(key, archive, objects); !published) {
            build.console.verbose_line(
                fmt::format("The core was not stored in the build cache: {}", published.error().message));
        }
    }
    return {};
}

// --- Link -----------------------------------------------------------------------------------

std::optional<stdfs::path> bootloader_file(const Build& build) {
    std::string bootloader = property(build.properties, "bootloader.noblink");
    if (bootloader.empty()) {
        bootloader = property(build.properties, "bootloader.file");
    }
    if (bootloader.empty()) {
        return std::nullopt;
    }
    return stdfs::path(property(build.properties, "runtime.platform.path")) / "bootloaders" / bootloader;
}

// <name>.with_bootloader.hex and .bin: the sketch with the board's bootloader, for programmers that
// write the whole flash.
Result<void> merge_with_bootloader(Build& build) {
    const auto bootloader = bootloader_file(build);
    if (!bootloader) {
        return {};
    }
    const std::string project = property(build.properties, "build.project_name");
    const auto sketch_hex = read_text(build.build_path / (project + ".hex"));
    if (!sketch_hex) {
        return {};
    }
    const auto bootloader_hex = read_text(*bootloader);
    if (!bootloader_hex) {
        build.console.verbose_line(
            fmt::format("Bootloader file specified but missing: {}", path_string(*bootloader)));
        return {};
    }
    MemoryImage image = ZARN_TRY(parse_intel_hex(*sketch_hex));
    merge_memory(image, ZARN_TRY(parse_intel_hex(*bootloader_hex)));
    // Room for the sketch and the bootloader behind it.
    std::size_t binary_size = 16000000;
    const std::string maximum = property(build.properties, "upload.maximum_size");
    if (std::size_t value = 0;
        std::from_chars(maximum.data(), maximum.data() + maximum.size(), value).ec == std::errc{} &&
        value > 0) {
        binary_size = value * 2;
    }
    ZARN_TRY(write_text(build.build_path / (project + ".with_bootloader.hex"), intel_hex_text(image)));
    return write_text(build.build_path / (project + ".with_bootloader.bin"),
                      binary_image(image, binary_size));
}

// What the link, the conversions and the merge run besides their input files: their commands, the
// programs and the bootloader.
std::string link_commands(const Build& build, const std::vector<Commands>& steps) {
    std::vector<std::string> fields{"zarn link 1"};
    std::set<std::string> programs;
    for (const Commands& step : steps) {
        fields.push_back(fmt::format("step {}", step.size()));
        for (const auto& command : step) {
            fields.push_back(fmt::format("command {}", command.size()));
            fields.insert(fields.end(), command.begin(), command.end());
            if (!command.empty()) {
                programs.insert(command.front());
            }
        }
    }
    for (const std::string& program : programs) {
        fields.push_back(program);
        fields.push_back(file_stamp(program));
    }
    if (const auto bootloader = bootloader_file(build)) {
        fields.push_back(path_string(*bootloader));
        fields.push_back(file_digest(*bootloader).value_or("missing"));
        fields.push_back(property(build.properties, "upload.maximum_size"));
    }
    return fields_digest(fields);
}

// What the size tool printed; its errors are shown and fail the build.
Result<std::string> size_report_output(Build& build, const std::vector<std::string>& arguments,
                                       Result<ToolRun> run) {
    build.console.verbose_line(printable_command(arguments));
    const ToolRun done = ZARN_TRY(std::move(run));
    if (done.status != 0) {
        build.console.tool_output("", done.stderr_text);
        return fail(fmt::format("exit status {}", done.status));
    }
    return done.stdout_text;
}

// The link's steps before the conversions: pre-link hooks, the link, post-link hooks. Then the
// pre-conversion hooks, the conversions and the post-conversion hooks.
constexpr std::size_t k_first_conversion_step = 3;
constexpr std::size_t k_conversion_step = 4;

stdfs::path link_record_file(const Build& build) {
    return build.build_path / "link.cache";
}

// Links, converts and merges; skipped when the commands and the inputs' contents are those of the last
// link and its outputs are unchanged, since the same inputs give the same files. Answers the record of
// this link, with the previous size report when it still holds.
Result<LinkRecord> link(Build& build, const std::vector<std::string>& objects) {
    std::string object_files;
    for (const std::string& object : objects) {
        object_files.append(object_files.empty() ? "\"" : " \"").append(object).append("\"");
    }
    const RecipeValues values{{"object_files", object_files},
                              {"archive_file", "core/core.a"},
                              {"archive_file_path", path_string(core_archive(build))}};
    Commands objcopy;
    for (const std::string& key : recipe_keys(build.properties, "recipe.objcopy.", ".pattern")) {
        objcopy.push_back(ZARN_TRY(recipe_arguments(build.properties, key, {})));
    }
    const std::vector<Commands> steps{
        ZARN_TRY(hook_commands(build, "linking.prelink")),
        {ZARN_TRY(recipe_arguments(build.properties, "recipe.c.combine.pattern", values))},
        ZARN_TRY(hook_commands(build, "linking.postlink")),
        ZARN_TRY(hook_commands(build, "objcopy.preobjcopy")),
        objcopy,
        ZARN_TRY(hook_commands(build, "objcopy.postobjcopy"))};
    std::vector<std::string> inputs = objects;
    inputs.push_back(path_string(core_archive(build)));
    const std::string project = property(build.properties, "build.project_name");
    const LinkRecord previous =
        parse_link_record(read_text(link_record_file(build)).value_or("")).value_or(LinkRecord{});
    // The archive's digest is known since it was made or copied: no need to read it again.
    FileVersions known = previous.inputs;
    if (auto core = read_core_record(build)) {
        known.insert_or_assign(path_string(core_archive(build)), std::move(core->archive));
    }
    LinkRecord record{link_commands(build, steps), file_versions(inputs, known), {}, {}, {}};
    if (link_is_current(previous, record.commands, record.inputs, build.build_path, project)) {
        for (const auto& [name, version] : previous.outputs) {
            build.console.verbose_line(
                fmt::format("Using previously built file: {}", path_string(build.build_path / name)));
        }
        record.outputs = previous.outputs;
        record.size_command = previous.size_command;
        record.size_output = previous.size_output;
        return record;
    }
    build.console.verbose_line("Linking everything together...");
    for (std::size_t step = 0; step < k_first_conversion_step; ++step) {
        ZARN_TRY(run_all(build, steps[step]));
    }
    // The size tool reads only the ELF file: it runs beside the conversions unless hooks run around them.
    const auto size = ZARN_TRY(recipe_arguments(build.properties, "recipe.size.pattern", {}));
    std::future<Result<ToolRun>> sizing;
    if (steps[k_first_conversion_step].empty() && steps.back().empty()) {
        sizing = std::async(std::launch::async, [size, folder = build.build_path, context = build.context] {
            return run_tool(size, folder, context);
        });
    }
    const std::string elf = path_string(build.build_path / (project + ".elf"));
    for (std::size_t step = k_first_conversion_step; step < steps.size(); ++step) {
        if (step == k_conversion_step && conversions_are_independent(steps[step], elf)) {
            ZARN_TRY(run_parallel(steps[step], build.jobs, build.build_path, build.console, build.context));
        } else {
            ZARN_TRY(run_all(build, steps[step]));
        }
    }
    ZARN_TRY(merge_with_bootloader(build));
    record.outputs = link_outputs(build.build_path, project, {});
    if (sizing.valid()) {
        record.size_output = ZARN_TRY(size_report_output(build, size, sizing.get()));
        record.size_command = printable_command(size);
    }
    return record;
}

// Prints the sizes. The size tool's output is taken from the record when the same command already ran on
// the same outputs; the record is kept with what was printed.
Result<void> report_size(Build& build, LinkRecord record) {
    const auto arguments = ZARN_TRY(recipe_arguments(build.properties, "recipe.size.pattern", {}));
    const std::string command = printable_command(arguments);
    if (record.size_command != command) {
        record.size_output =
            ZARN_TRY(size_report_output(build, arguments, run_tool(arguments, build.build_path, build.context)));
        record.size_command = command;
    }
    ZARN_TRY(write_text(link_record_file(build), link_record_json(record)));
    const SizeReport report = ZARN_TRY(size_report_from_output(record.size_output, build.properties));
    for (const std::string& line : report.lines) {
        build.console.line(line);
    }
    for (const std::string& warning : report.warnings) {
        build.console.tool_output("", warning + "\n");
    }
    if (report.error) {
        return fail(*report.error);
    }
    return {};
}

void report_usage(Build& build) {
    std::vector<engine::build_services::BuildLibrary> libraries;
    for (const std::size_t index : build.used_libraries) {
        const Library& library = build.libraries[index];
        libraries.push_back({library.name, library.version, library.folder});
    }
    const auto parts = engine::fqbn::parse_fqbn_lenient(build.request.fqbn);
    const stdfs::path platform_folder = property(build.properties, "runtime.platform.path");
    std::string tables = engine::build_services::build_usage_tables(
        libraries, {parts ? parts->package + ":" + parts->architecture : build.request.fqbn,
                    property(build.properties, "version"), path_string(platform_folder)});
    tables.pop_back();
    build.console.line("");
    build.console.line(tables);
}

Result<void> compile_and_link(Build& build, const SketchFiles& files,
                              const std::vector<std::string>& includes, SketchCompileAhead* ahead) {
    const std::vector<SourceUnit> sketch = sketch_units(build, files, includes);
    const std::vector<SourceUnit> core =
        folder_units(build, stdfs::path(property(build.properties, "build.core.path")), true);
    const std::string variant_path = property(build.properties, "build.variant.path");
    const std::vector<SourceUnit> variant =
        variant_path.empty() ? std::vector<SourceUnit>{} : folder_units(build, variant_path, false);

    CompilePlan plan;
    build.console.verbose_line("Compiling sketch...");
    Commands sketch_compiles = ZARN_TRY(list_units(build, sketch, plan));
    std::vector<SourceUnit> sketch_to_plan = sketch;
    // The compile ahead writes the translation unit's object meanwhile: the unit is left out of the plan
    // until that compile has ended.
    std::optional<std::vector<std::string>> translation_compile;
    if (ahead) {
        translation_compile = sketch_compiles.front();
        sketch_to_plan.erase(sketch_to_plan.begin());
        sketch_compiles.erase(sketch_compiles.begin());
    }
    ZARN_TRY(plan_compiles(build, sketch_to_plan, sketch_compiles, plan));
    build.console.verbose_line("Compiling libraries...");
    std::vector<SourceUnit> libraries;
    for (const std::size_t index : build.used_libraries) {
        build.console.verbose_line(fmt::format("Compiling library \"{}\"", build.libraries[index].name));
        const std::vector<SourceUnit> units = library_units(build, build.libraries[index], includes);
        ZARN_TRY(plan_units(build, units, plan));
        libraries.insert(libraries.end(), units.begin(), units.end());
    }
    build.console.verbose_line("Compiling core...");
    ZARN_TRY(plan_units(build, variant, plan));
    const Commands core_compiles = ZARN_TRY(list_units(build, core, plan));
    ZARN_TRY(write_text(build.build_path / "compile_commands.json", compile_commands_json(plan.database)));
    if (build.request.scope == CompileScope::compilation_database_only) {
        return {};
    }
    const std::string key = ZARN_TRY(core_key(build, core, core_compiles));
    const CoreSource core_source = ZARN_TRY(reuse_core(build, key));
    if (core_source == CoreSource::compile) {
        ZARN_TRY(plan_compiles(build, core, core_compiles, plan));
    }

    for (const std::string_view stage : {"sketch.prebuild", "libraries.prebuild", "core.prebuild"}) {
        ZARN_TRY(run_hooks(build, stage));
    }
    ZARN_TRY(build.journal->begin(plan.pending_objects));
    const auto compiled =
        run_parallel(plan.pending, build.jobs, build.working_folder, build.console, build.context);
    ZARN_TRY(build.journal->end(plan.pending_objects));
    ZARN_TRY(compiled);
    if (translation_compile) {
        // Without the compile ahead's result the unit is compiled now: a stopped or failed compile ahead
        // leaves no object.
        if (const auto run = ahead->finish(*translation_compile)) {
            build.console.verbose_line(printable_command(*translation_compile));
            build.console.tool_output(run->stdout_text, run->stderr_text);
        } else {
            ZARN_TRY(run_reported(*translation_compile, build.working_folder, build.console, build.context));
        }
        ZARN_TRY(build.journal->end({translation_object(files)}));
    }
    for (const std::string_view stage : {"sketch.postbuild", "libraries.postbuild", "core.postbuild"}) {
        ZARN_TRY(run_hooks(build, stage));
    }
    if (core_source == CoreSource::compile) {
        ZARN_TRY(archive_core(build, core, key));
    }

    std::vector<std::string> objects = sketch_link_objects(sketch);
    for (std::string& object : objects_of(libraries)) {
        objects.push_back(std::move(object));
    }
    for (std::string& object : objects_of(variant)) {
        objects.push_back(std::move(object));
    }
    ZARN_TRY(report_size(build, ZARN_TRY(link(build, objects))));
    report_usage(build);
    return {};
}

// The user's file for a file of the build's sketch folder: the merged tabs and their translation unit
// are the main tab's, a copy of another file is that file.
std::string sketch_file_shown(const Build& build, const std::string& file) {
    const stdfs::path copies = build.build_path / "sketch";
    const stdfs::path relative = stdfs::path(file).lexically_relative(copies);
    if (relative.empty() || *relative.begin() == "..") {
        return file;
    }
    const std::string main_unit = build.sketch.name + ".ino.cpp";
    if (relative == main_unit || relative == main_unit + ".merged") {
        return build.sketch.main_file.string();
    }
    const stdfs::path original = build.sketch.folder / relative;
    return libfs::is_file(original) ? original.string() : file;
}

// From the prebuild hooks to the size report, in the prepared build folder.
Result<void> build_sketch(Build& build, bool reusable) {
    ZARN_TRY(run_hooks(build, "prebuild"));
    const SketchFiles files = ZARN_TRY(prepare_sketch(build));
    std::optional<SketchCompileAhead> ahead = ZARN_TRY(start_sketch_compile_ahead(build, files));

    build.console.verbose_line("Detecting libraries used...");
    std::vector<DiscoveryItem> queue;
    queue.push_back(
        {files.merged,
         files.merged_unchanged && object_is_up_to_date(files.translation, translation_object(files)),
         path_string(files.preprocessed)});
    for (const SourceUnit& unit : sketch_units(build, files, {})) {
        if (unit.source != files.translation) {
            queue.push_back({unit.source, object_is_up_to_date(unit.source, unit.object)});
        }
    }
    const std::vector<std::string> includes = ZARN_TRY(discover_libraries(build, std::move(queue), reusable));
    SketchCompileAhead* const compiling_ahead = ahead ? &*ahead : nullptr;
    ZARN_TRY(write_translation_unit(build, files, includes, compiling_ahead));
    return compile_and_link(build, files, includes, compiling_ahead);
}

// Before any tool runs: a device among the sketch's includes would feed the compiler without end.
Result<void> refuse_special_sources(const sketch::Sketch& sketch) {
    std::vector<stdfs::path> files{sketch.main_file};
    for (const auto* group : {&sketch.other_ino_files, &sketch.source_files, &sketch.additional_files}) {
        files.insert(files.end(), group->begin(), group->end());
    }
    return engine::build_services::refuse_special_file_includes(files);
}

}  // namespace

Result<CompiledBuild> run_compile(const CompileRequest& request, BuildConsole& console) {
    Build build{
        .request = request, .console = console, .sketch = ZARN_TRY(sketch::load_sketch(request.sketch_path))};
    if (request.fqbn.empty()) {
        return fail("Missing FQBN (Fully Qualified Board Name)");
    }
    ZARN_TRY(refuse_special_sources(build.sketch));
    if (const auto warning = sketch::pde_deprecation_warning(build.sketch)) {
        console.tool_output("", *warning);
    }
    build.build_path = stdfs::absolute(
        request.build_path ? *request.build_path
                           : default_build_folder(request.build_cache.folder, build.sketch.folder));
    std::error_code no_working_folder;
    build.working_folder = stdfs::current_path(no_working_folder);
    if (no_working_folder) {
        return fail("Can't read the working folder: {}", no_working_folder.message());
    }
    build.properties = ZARN_TRY(resolve_properties(request, build.sketch, build.build_path));
    CompiledBuild compiled{build.build_path, {}};
    for (const auto& [key, value] : build.properties) {
        compiled.properties.push_back(key + "=" + value);
    }
    std::sort(compiled.properties.begin(), compiled.properties.end());
    if (request.show_properties != ShowProperties::none) {
        for (const std::string& line : compiled.properties) {
            console.line(line);
        }
        return compiled;
    }
    const auto board = engine::fqbn::parse_fqbn_lenient(request.fqbn);
    const std::string platform_path = property(build.properties, "runtime.platform.path");
    console.verbose_line(fmt::format("FQBN: {}", request.fqbn));
    console.verbose_line(fmt::format("Using board '{}' from platform in folder: {}",
                                     board ? board->board_id : request.fqbn, platform_path));
    console.verbose_line(fmt::format("Using core '{}' from platform in folder: {}",
                                     property(build.properties, "build.core"), platform_path));
    console.verbose_line("");
    build.jobs = request.jobs > 0 ? request.jobs : std::max(1U, std::thread::hardware_concurrency());
    build.base_includes.push_back(property(build.properties, "build.core.path"));
    if (const std::string variant = property(build.properties, "build.variant.path");
        !variant.empty() && !property(build.properties, "build.variant").empty()) {
        build.base_includes.push_back(variant);
    }
    build.libraries = scan_libraries(library_roots(build));
    if (request.scope == CompileScope::full) {
        if (auto cache = BuildCache::open(request.build_cache)) {
            build.cache = std::move(*cache);
        } else {
            console.verbose_line(fmt::format("Not using the build cache: {}", cache.error().message));
        }
    }

    const bool reusable = ZARN_TRY(prepare_build_folder(build));
    build.journal = ZARN_TRY(CompileJournal::recover(build.build_path));
    mark_used(build.build_path);
    if (build.cache) {
        build.cache->count_compilation(build.build_path);
    }
    const BuildWatch watch(build.context, build_memory_bound(),
                           [&build](const std::string& file) { return sketch_file_shown(build, file); });
    auto built = build_sketch(build, reusable);
    if (auto finding = watch.finding()) {
        return fail(std::move(*finding));
    }
    ZARN_TRY(std::move(built));
    return compiled;
}

}  // namespace zarn::cli::compile
