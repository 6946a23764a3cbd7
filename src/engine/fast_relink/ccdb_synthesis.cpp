/*
 * Builds the compilation database of a build folder from platform properties alone, along with the
 * sketch unit that its single row compiles. The properties supply the C++ recipe and the core and
 * variant folders, while the request supplies the library folders and the paths. These become a
 * list of values that is merged into the recipe only after the recipe has been split into words.
 * The finished row must pass the contract check of the requested profile before anything reaches
 * the disk. The writes then follow in order: the sketch folder, the hook files, the database and
 * last the unit.
 */
#include "engine/fast_relink/ccdb_synthesis.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/build_services/real_paths.hpp"
#include "engine/fast_relink/build_file.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "engine/fast_relink/ccdb_checks.hpp"
#include "engine/fast_relink/sketch_unit.hpp"
#include "engine/platform_config/recipe_values.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;
using build_services::SourceLayoutKind;

namespace {

// Blanks go first, since a quote behind a blank would not be at the edge: ` "/p/a b" ` becomes
// `/p/a b`, keeping the inner blank. The result is a view into the argument, which must outlive
// it.
std::string_view unquoted(std::string_view value) {
    return text::trim_byte(text::trim_white_space(value), '"');
}

// Points into the map, so the result lasts only as long as the entry does. Null means the key is
// absent; an empty value still gives a pointer.
const std::string* find(const PlatformPropertyMap& properties, std::string_view key) {
    const auto found = properties.find(std::string(key));
    return found == properties.end() ? nullptr : &found->second;
}

// An explicit build.core.path wins. Otherwise the folder is joined from two properties, both of
// which must hold something once unquoted: "/p/avr" and arduino give /p/avr/cores/arduino. With
// neither source there is no folder, and include_options leaves the option out instead of failing.
std::optional<fs::path> core_folder(const PlatformPropertyMap& properties) {
    if (const std::string* path = find(properties, "build.core.path")) {
        return fs::path(*path);
    }
    const std::string* platform = find(properties, "runtime.platform.path");
    const std::string* core = find(properties, "build.core");
    if (platform && core && !unquoted(*platform).empty() && !unquoted(*core).empty()) {
        return fs::path(std::string(unquoted(*platform))) / "cores" / std::string(unquoted(*core));
    }
    return std::nullopt;
}

// Order matters because compilers search -I folders from left to right: libraries in the caller's
// order, then the core, then the variant. A library folder that yields no options is passed over
// silently.
std::vector<std::string> include_options(const std::vector<fs::path>& library_dirs,
                                         const PlatformPropertyMap& properties) {
    std::vector<std::string> options;
    for (const fs::path& folder : library_dirs) {
        const std::vector<std::string> folder_options = library_include_dirs(folder);
        options.insert(options.end(), folder_options.begin(), folder_options.end());
    }
    if (const auto core = core_folder(properties)) {
        options.push_back("-I" + to_command_line_path(*core));
    }
    if (const std::string* variant = find(properties, "build.variant.path")) {
        options.push_back("-I" + to_command_line_path(fs::path(std::string(unquoted(*variant)))));
    }
    return options;
}

// Platform prebuild hooks normally create these; the recipe may include them.
Result<void> create_empty_when_missing(const fs::path& path) {
    // An existing file keeps its content, so flags that a hook has already written there survive.
    if (platform::fs::disk::exists(path)) {
        return {};
    }
    return replace_build_file(path, "");
}

}  // namespace

// Blank and absent look the same to the caller, so a recipe of one space is reported as missing by
// synthesize_initial_ccdb.
std::optional<std::string> lookup_platform_property(const PlatformPropertyMap& properties,
                                                    std::string_view key) {
    if (const std::string* variant =
            find(properties, fmt::format("{}{}", key, platform_config::k_host_property_suffix));
        variant && !text::trim_white_space(*variant).empty()) {
        return *variant;
    }
    if (const std::string* value = find(properties, key)) {
        const std::string_view trimmed = text::trim_white_space(*value);
        if (!trimmed.empty()) {
            return std::string(trimmed);
        }
    }
    return std::nullopt;
}

std::string to_command_line_path(const fs::path& path) {
    return path_text::to_forward_slash_path(path_text::strip_verbatim_path_prefix(path));
}

std::vector<std::string> library_include_dirs(const fs::path& folder) {
    const auto canonical = build_services::canonicalize_real_dir_utf8(folder);
    if (!canonical) {
        return {};
    }
    // The layout is read from the resolved folder, so the options carry real paths even when the
    // library was reached through a link.
    const build_services::SourceLayout layout = build_services::read_source_layout(*canonical);
    std::vector<std::string> options;
    switch (layout.kind) {
        // The whole library is dropped here; there is no fallback to the folder itself, as there
        // is for a legacy layout.
        case SourceLayoutKind::unsafe_modern:
            return {};
        // Both kinds use the tree found by the layout, so passing Modern or Modern/src gives the
        // same single option. A utility folder beside src is not added.
        case SourceLayoutKind::source_root:
        case SourceLayoutKind::modern:
            options.push_back("-I" + to_command_line_path(layout.tree));
            break;
        case SourceLayoutKind::legacy:
            options.push_back("-I" + to_command_line_path(*canonical));
            if (layout.utility.state == build_services::WithinRoot::State::found) {
                options.push_back("-I" + to_command_line_path(layout.utility.canonical));
            }
            break;
    }
    return options;
}

Result<void> synthesize_initial_ccdb(const InitialCcdbRequest& request,
                                     const PlatformPropertyMap& properties) {
    const std::optional<std::string> recipe = lookup_platform_property(properties, "recipe.cpp.o.pattern");
    if (!recipe) {
        return fail("missing recipe.cpp.o.pattern");
    }
    // Read directly from the map, so unlike the recipe it has no host variant.
    const std::string* project = find(properties, "build.project_name");
    if (!project) {
        return fail("missing build.project_name in synthesize_initial_ccdb");
    }
    // Everything that can refuse the request is decided before the first file is written.
    const fs::path sketch_folder = request.build_path / "sketch";
    // Blink and Blink.ino both lead to sketch/Blink.ino.cpp, because the ending is added only when
    // it is missing.
    const std::string ino_name = project->ends_with(".ino") ? *project : *project + ".ino";
    const fs::path source = sketch_folder / (ino_name + ".cpp");
    const fs::path object = sketch_folder / (ino_name + ".cpp.o");
    // Library folders are named by whoever made them: each path stays one argument.
    const platform_config::RecipeValues values{
        {"includes", include_options(request.library_dirs, properties)},
        {"source_file", to_command_line_path(source)},
        {"object_file", to_command_line_path(object)}};
    // The recipe is split while it still holds marks in place of the values. A path with blanks or
    // quotes therefore cannot change where the words end.
    auto words =
        build_services::tokenize_compiler_recipe(platform_config::mark_placeholders(*recipe, values));
    if (!words) {
        return fail_with_cause("expanded compiler recipe is not safely tokenizable", words.error());
    }
    std::vector<std::string> tokens;
    // One word may grow into several tokens: a recipe of nine words whose {includes} stands for
    // three folders ends up with eleven arguments.
    for (const std::string& word : *words) {
        platform_config::append_value_words(word, values, tokens);
    }
    const auto directory = build_services::canonical_real_directory(request.toolchain_root);
    if (!directory) {
        return fail("synthetic CCDB dependency base is not a safe directory");
    }
    // The command text stays empty because the row carries its arguments as a list, the form that
    // run_row in command_runners.cpp prefers.
    const std::vector<CompileCommandEntry> rows{{to_command_line_path(*directory), std::move(tokens), "",
                                                 to_command_line_path(source), to_command_line_path(object)}};
    if (auto verdict = verify_fast_ccdb_contract(rows, request.profile); !verdict) {
        return fail("synthesized CCDB contract mismatch: {}", verdict.error().message);
    }
    // Encoding can fail, so it runs before the first folder is created although its result is
    // needed only for the unit.
    const std::string encoded = ZARN_TRY(encode_line_directive_path(request.root_sketch));

    // With an error code the call reports trouble without throwing for file system errors, and
    // folders that already exist are no error. It also creates the build folder when that is
    // absent.
    std::error_code error;
    fs::create_directories(sketch_folder, error);
    if (error) {
        return fail("cannot create {}: {}", sketch_folder.string(), error.message());
    }
    ZARN_TRY(create_empty_when_missing(request.build_path / "build_opt.h"));
    ZARN_TRY(create_empty_when_missing(request.build_path / "file_opts"));
    ZARN_TRY(replace_build_file(request.build_path / documents::k_compile_commands_file_name,
                                write_compile_commands(rows)));
    // Only the directive: the translation below must not take over prototypes of an older unit.
    ZARN_TRY(replace_build_file(source, fmt::format("#line 1 \"{}\"\n", encoded)));
    return translate_sketch_to_cpp(source, request.sketch_source, request.board, request.root_sketch);
}

}  // namespace zarn::engine::fast_relink
