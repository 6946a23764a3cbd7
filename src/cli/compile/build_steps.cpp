/*
 * Supplies the shared steps of a compile: resolving the board's properties, preparing the build
 * folder, and turning platform recipes into argument vectors that are then run. Properties come
 * first, because the options document, the hooks and the compile and preprocessor commands all
 * read them from the build. Paths of the build and the sketch stay out of the recipes as markers
 * until a command is made, when the outside values are put in. Failures travel up as results, so a
 * step that fails ends the sequence it belongs to.
 */
#include "cli/compile/build_steps.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "cli/compile/build_documents.hpp"
#include "cli/sketch/sketch.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/platform_config/recipe_arguments.hpp"
#include "engine/platform_config/resolve_properties.hpp"

namespace zarn::cli::compile::steps {

namespace platform_config = engine::platform_config;
namespace libfs = engine::libraries;

namespace {

constexpr std::size_t k_document_limit = 64 * 1024 * 1024;

// Needs the resolved properties, since the hardware folders and optimization flags are read from
// them.
BuildOptions build_options(const Build& build) {
    BuildOptions options;
    for (const auto& file : build.sketch.additional_files) {
        // Stored relative to the sketch, "/s/blink/src/b.cpp" becomes "src/b.cpp", so moving the
        // whole sketch leaves this list unchanged.
        options.additional_files.push_back(path_string(file.lexically_relative(build.sketch.folder)));
    }
    options.fqbn = build.request.fqbn;
    for (const auto& [key, value] : build.request.build_properties) {
        options.custom_build_properties.push_back(key + "=" + value);
    }
    // The platform folders the build used, as the Arduino CLI names them: the board's platform and,
    // when its core comes from another platform, that one too.
    options.hardware_folders = {property(build.properties, "runtime.platform.path")};
    // The property resolution fills this key with the board's own platform path when the platform
    // sets none, so the comparison keeps one folder from being listed twice.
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

// The match is exact and case-sensitive; whatever is neither ".c" nor ".S" takes the C++ recipe.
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

}  // namespace

// Cancelling goes one way: the build's cancel reaches the new context, but cancelling the new
// context does not touch the build's. The callback holds its own copy of the handle, not a pointer
// to this object.
ChildBuildContext::ChildBuildContext(const engine::build_services::BuildContext& build)
    : context(engine::build_services::new_build_cancel_handle()),
      build_cancel(engine::build_services::subscribe_build_cancel(*build)) {
    build_listener = build_cancel.on_change(
        [context = context] { engine::build_services::request_build_cancel(*context); });
    // Checked after the listener is registered: a build cancelled before that may bring no further
    // change to hear of, and checking first would leave a gap in which a cancel is missed.
    if (build_cancel.current()) {
        engine::build_services::request_build_cancel(*context);
    }
}

std::string path_string(const stdfs::path& path) {
    return path_text::to_forward_slash_path(path);
}

// An absent key and an empty value look the same to the caller.
std::string property(const platform_config::PlatformPropertyMap& properties, const std::string& key) {
    const auto entry = properties.find(key);
    return entry == properties.end() ? std::string() : entry->second;
}

platform_config::RecipeValues outside_values(const sketch::Sketch& sketch, const stdfs::path& build_path) {
    return {{"build.path", path_string(build_path)},
            {"build.source.path", path_string(sketch.folder)},
            {"build.project_name", sketch.name + ".ino"},
            {"sketch_path", path_string(sketch.folder)}};
}

Result<platform_config::PlatformPropertyMap> resolve_properties(const CompileRequest& request,
                                                                const engine::fqbn::Fqbn& board,
                                                                const sketch::Sketch& sketch,
                                                                const stdfs::path& build_path) {
    engine::platform_config::PropertyResolutionRequest resolution;
    resolution.root = request.data_folder;
    resolution.fqbn = request.fqbn;
    // Markers take the place of the real values during resolution, because once a path is merged
    // into a longer recipe text its start and end can no longer be told.
    resolution.build_path = platform_config::value_marker("build.path");
    resolution.source_path = platform_config::value_marker("build.source.path");
    resolution.project_name = platform_config::value_marker("build.project_name");
    resolution.extra_properties = request.build_properties;
    platform_config::PlatformPropertyMap properties =
        ZARN_TRY(engine::platform_config::resolve_platform_properties(resolution, board));
    if (request.warnings) {
        // The warning level picks one of the platform's flag sets; --build-property still wins.
        const auto flags = properties.find("compiler.warning_flags." + *request.warnings);
        // A level for which the platform has no flag set changes nothing. Otherwise everything is
        // resolved a second time, since values that refer to the warning flags were already
        // expanded with the old ones. The new entry goes in front so that the request's own
        // properties come after it.
        if (flags != properties.end()) {
            resolution.extra_properties.insert(resolution.extra_properties.begin(),
                                               {"compiler.warning_flags", flags->second});
            properties = ZARN_TRY(engine::platform_config::resolve_platform_properties(resolution, board));
        }
    }
    const platform_config::RecipeValues outside = outside_values(sketch, build_path);
    for (auto& [key, value] : properties) {
        if (!key.starts_with("recipe.")) {
            value = platform_config::replace_markers(value, outside);
        }
    }
    const std::string platform_path = property(properties, "runtime.platform.path");
    // These fill gaps only: a value the platform already set stays. With a platform path of
    // "/d/packages/arduino/hardware/avr/1.8.7", the system path gets "/system" appended and the
    // hardware path is the parent, "/d/packages/arduino/hardware/avr".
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

std::shared_ptr<const std::string> looked_text(const Build& build, const stdfs::path& path) {
    return build.looks->text(path, libfs::k_library_file_limit);
}

Result<void> write_text(const stdfs::path& path, std::string_view text) {
    return sketch::write_if_changed(path, text);
}

Result<void> write_text(const stdfs::path& path, std::span<const std::string_view> pieces) {
    return sketch::write_if_changed(path, pieces);
}

Result<void> make_folder(const stdfs::path& folder) {
    std::error_code error;
    // A folder that already exists is no error here.
    stdfs::create_directories(folder, error);
    if (error) {
        return fail(fmt::format("Can't create folder {}: {}", path_string(folder), error.message()));
    }
    return {};
}

Result<bool> prepare_build_folder(const Build& build) {
    ZARN_TRY(make_folder(build.build_path));
    const stdfs::path options_file = build.build_path / "build.options.json";
    const std::string options_text = build_options_json(build_options(build));
    // Read before the new options are written, or the comparison would be between the new text and
    // itself. No earlier file gives false and wipes nothing; matching options give true; differing
    // or unparsable ones wipe the folder and give false.
    const auto previous = read_text(options_file);
    const bool reusable = previous && same_build_options(*previous, options_text);
    // Only a folder that another configuration built is wiped: without earlier options the folder may
    // hold a Core placed there for this build.
    if (previous && !reusable) {
        // The folder itself stays and only its entries go. An entry that cannot be removed does
        // not stop the build.
        for (const auto& entry : libfs::list_directory(build.build_path)) {
            std::error_code error;
            stdfs::remove_all(entry, error);
        }
    }
    // Written after the wipe, which would otherwise remove this file as well.
    ZARN_TRY(write_text(options_file, options_text));
    return reusable;
}

Result<std::vector<std::string>> build_recipe(const Build& build, std::string_view key,
                                              platform_config::RecipeValues values) {
    // Merging adds only keys that are absent, so a value the caller passed wins over the outside
    // value of the same name.
    values.merge(outside_values(build.sketch, build.build_path));
    return platform_config::recipe_arguments(build.properties, key, values);
}

// For a stage "prebuild" this takes the keys that start with "recipe.hooks.prebuild." and end with
// ".pattern". No such key gives an empty list, which then runs as a success.
Result<Commands> hook_commands(const Build& build, std::string_view stage) {
    Commands commands;
    for (const std::string& key :
         platform_config::recipe_keys(build.properties, fmt::format("recipe.hooks.{}.", stage), ".pattern")) {
        commands.push_back(ZARN_TRY(build_recipe(build, key)));
    }
    return commands;
}

Heading stage_heading(Stage stage) {
    switch (stage) {
        case Stage::discovery:
            return {"Detecting libraries used..."};
        case Stage::prototypes:
            return {"Generating function prototypes..."};
        case Stage::sketch:
            return {"Compiling sketch..."};
        case Stage::libraries:
            return {"Compiling libraries..."};
        case Stage::core:
            return {"Compiling core..."};
        case Stage::link:
            return {"Linking everything together..."};
    }
    // Reached only by a value outside the enumeration.
    return {};
}

Heading library_heading(std::string_view name) {
    Heading heading = stage_heading(Stage::libraries);
    heading.push_back(fmt::format("Compiling library \"{}\"", name));
    return heading;
}

std::vector<HeadedCommand> headed(const Commands& commands, const Heading& heading) {
    std::vector<HeadedCommand> listed;
    listed.reserve(commands.size());
    for (const auto& arguments : commands) {
        listed.push_back({heading, arguments});
    }
    return listed;
}

// Runs the commands one after another in the build folder and stops at the first failure; later
// ones are not started.
Result<void> run_all(Build& build, const Commands& commands, const Heading& heading) {
    for (const auto& arguments : commands) {
        ZARN_TRY(run_reported(heading, arguments, build.build_path, build.console, build.context));
    }
    return {};
}

Result<void> run_hooks(Build& build, std::string_view stage) {
    // All of the stage's commands are built before the first one runs, so a recipe that cannot be
    // expanded means that none of them runs.
    return run_all(build, ZARN_TRY(hook_commands(build, stage)));
}

Result<std::vector<std::string>> compile_arguments(const Build& build, const SourceUnit& unit) {
    // The expanded recipe is dropped with this temporary object; for many units, keep one
    // UnitCommands and call it repeatedly.
    return UnitCommands(build).of(unit);
}

// Holds a reference, so the build must outlive this object. Its compile recipes must not change
// meanwhile either, as those already expanded are not looked up again.
UnitCommands::UnitCommands(const Build& build)
    : m_build(build), m_outside(outside_values(build.sketch, build.build_path)) {}

Result<std::vector<std::string>> UnitCommands::of(const SourceUnit& unit) {
    const std::string key = compile_recipe_key(unit.source);
    platform_config::RecipeValues values{{"source_file", path_string(unit.source)},
                                         {"object_file", path_string(unit.object)},
                                         {"includes", platform_config::include_flags(unit.include_folders)}};
    values.insert(m_outside.begin(), m_outside.end());
    auto expanded = m_expanded.find(key);
    // The first unit of each recipe pays for the expansion: ten ".cpp" files and two ".c" files
    // expand two recipes, not twelve. A failed expansion returns before anything is stored, so the
    // next unit tries again.
    if (expanded == m_expanded.end()) {
        expanded =
            m_expanded.emplace(key, ZARN_TRY(platform_config::expanded_recipe(m_build.properties, key, values))).first;
    }
    return platform_config::expanded_recipe_arguments(key, expanded->second, values);
}

Result<std::vector<std::string>> preprocessor_arguments(const Build& build, const stdfs::path& source,
                                                        const std::vector<std::string>& includes,
                                                        const std::string& output) {
    auto arguments = ZARN_TRY(build_recipe(build, "recipe.preproc.macros",
                                           {{"source_file", path_string(source)},
                                            {"preprocessed_file_path", output},
                                            {"includes", platform_config::include_flags(includes)}}));
    // Removed after the recipe is split into arguments, so only an argument equal to "-MMD" goes
    // and a path that merely contains that text is untouched.
    std::erase(arguments, "-MMD");
    return arguments;
}

Result<ToolRun> run_in_slot(const Build& build, const std::vector<std::string>& arguments,
                            const stdfs::path& directory, const engine::build_services::BuildContext& context) {
    // Declared outside the condition so that the slot is held until the tool has ended. Without
    // job slots the tool runs at once.
    std::optional<JobSlots::Slot> slot;
    if (build.slots) {
        slot.emplace(*build.slots, JobPriority::foreground);
    }
    return run_tool(arguments, directory, context);
}

Result<ToolRun> run_preprocessor(const Build& build, const stdfs::path& source,
                                 const std::vector<std::string>& includes, const std::string& output,
                                 const Heading& heading) {
    const auto arguments = ZARN_TRY(preprocessor_arguments(build, source, includes, output));
    // Printed before a slot is taken, so the command can show up while the run is still waiting
    // for its turn.
    build.console.verbose_line(heading, platform_config::printable_command(arguments));
    return run_in_slot(build, arguments, build.build_path, build.context);
}

}  // namespace zarn::cli::compile::steps
