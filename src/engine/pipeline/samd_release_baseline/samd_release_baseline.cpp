/*
 * Gathers from a finished SAMD Release build folder what a native relink has to know: paths,
 * commands, permitted roots, signatures and a proof about the sketch source. The gate checks board
 * and access first, then resolves the leased properties, finds the sketch's compile row, expands
 * the link, objcopy and size recipes, and fills one input record from them. The first step that
 * fails ends the gate with its own message, so no half-filled record is returned. The size parser
 * stands apart and works on the output of a size tool that has already run.
 */
#include "engine/pipeline/samd_release_baseline/samd_release_baseline.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/fast_relink/ccdb_synthesis.hpp"
#include "engine/native_relink/samd/baseline.hpp"
#include "engine/native_relink/samd/manifest_check.hpp"
#include "engine/pipeline/avr_release_baseline/avr_release_baseline.hpp"
#include "engine/pipeline/build_output/size_report.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/leased_properties/leased_properties.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/running_program.hpp"

namespace zarn::engine::pipeline {

namespace fs = std::filesystem;
using documents::SamdCommandRole;
using native_relink::samd::SamdPlannedCommand;
using native_relink::samd::SamdReleaseInputs;

namespace {

// The quotes keep a path with blanks in one piece when the expanded recipe is later split into
// arguments.
std::string quoted_path(const fs::path& path) {
    return fmt::format("\"{}\"", fast_relink::to_command_line_path(path));
}

// Arguments in the link line may be relative to the compile's working directory. With /work, the
// text lib becomes /work/lib, while /opt/lib stays as it is.
fs::path joined(const fs::path& directory, const std::string& text) {
    const fs::path path(text);
    return path.is_absolute() ? path : directory / path;
}

// The installed platform folder of the FQBN's vendor and architecture, with the version the properties
// were resolved from.
Result<fs::path> installed_platform_root(const fs::path& toolchain_root,
                                         const platform_config::PlatformPropertyMap& properties) {
    std::error_code error;
    // Both sides are made canonical before they are compared, so symbolic links and different
    // spellings cannot hide or fake a match.
    const fs::path hardware =
        fs::canonical(toolchain_root / "packages" / "arduino" / "hardware" / "samd", error);
    const auto platform = properties.find("runtime.platform.path");
    // The error of the first lookup has to be tested here, because the next canonical call
    // overwrites the same variable.
    if (!error && platform != properties.end()) {
        const fs::path canonical = fs::canonical(platform->second, error);
        // The platform must sit directly below the hardware folder. A deeper folder, or a link
        // that leads elsewhere, has another parent and is refused.
        if (!error && platform::fs::disk::is_folder(canonical) && canonical.parent_path() == hardware) {
            return canonical;
        }
    }
    return fail("SAMD NativeRelink cannot resolve the installed platform root");
}

// Holds copies, because the parsed database it is taken from ends with find_sketch_row.
struct SketchRow {
    std::vector<std::string> argv;
    std::string directory;
    fs::path object;
};

// Succeeds only if exactly one row names the expected source and that row gives an argument list,
// a working directory and an object path. The file is read with a size limit, so an oversized
// database is an error and not a partial read.
Result<SketchRow> find_sketch_row(const fs::path& build_folder, const fs::path& expected) {
    auto bytes = platform::fs::read_regular_file_bounded(build_folder / "compile_commands.json",
                                                         documents::k_compile_commands_max_bytes);
    if (!bytes) {
        return fail_with_cause("SAMD NativeRelink compile database is unavailable", bytes.error());
    }
    auto rows = documents::read_compile_database<documents::CompileCommandEntry>(*bytes);
    if (!rows) {
        return fail_with_cause("SAMD NativeRelink compile database is invalid", rows.error());
    }
    // The match is between path texts, with slashes unified on both sides so that the separator
    // style makes no difference.
    const std::string key = path_text::to_forward_slash_path(expected.string());
    const documents::CompileCommandEntry* found = nullptr;
    // The scan goes on after a match to catch a second one. With two rows for the sketch, nothing
    // here tells which of them made the object, so neither is used.
    for (const documents::CompileCommandEntry& row : *rows) {
        if (path_text::to_forward_slash_path(build_services::resolve_entry_path(row).string()) != key) {
            continue;
        }
        if (found != nullptr) {
            return fail("SAMD NativeRelink has multiple sketch CCDB entries");
        }
        found = &row;
    }
    if (found == nullptr) {
        return fail("SAMD NativeRelink has no exact sketch CCDB entry");
    }
    // A row with both forms is refused as well as one with only a command string, so the arguments
    // used later never compete with a second description of the same compile.
    if (found->arguments.empty() || !text::trim_white_space(found->command).empty()) {
        return fail("SAMD NativeRelink requires an argv-form compile database entry: {}", found->file);
    }
    // This directory becomes the working directory of every planned command and the base for
    // relative link arguments, so an empty one cannot be accepted.
    if (text::trim_white_space(found->directory).empty()) {
        return fail("SAMD NativeRelink sketch CCDB working directory is empty");
    }
    const auto object = build_services::ccdb_entry_output_path(*found);
    if (!object) {
        return fail("SAMD NativeRelink sketch object is missing from CCDB");
    }
    return SketchRow{found->arguments, found->directory, *object};
}

}  // namespace

// The property lookup comes first, and the text stored under the key is used only when the lookup
// gives nothing. Placeholders are filled in before the text is split, so one placeholder can grow
// into several arguments.
Result<std::vector<std::string>> expand_samd_recipe(
    const platform_config::PlatformPropertyMap& properties, std::string_view key,
    const std::vector<std::pair<std::string, std::string>>& values) {
    std::optional<std::string> recipe = fast_relink::lookup_platform_property(properties, key);
    if (!recipe) {
        const auto stored = properties.find(std::string(key));
        if (stored == properties.end()) {
            return fail("SAMD NativeRelink Release property is missing: {}", key);
        }
        recipe = stored->second;
    }
    // Pairs are applied one after another, so a later pair also sees text that an earlier one put
    // in. A placeholder must not be empty, because an empty one is found at every position and the
    // loop would not end.
    for (const auto& [placeholder, value] : values) {
        // The search resumes behind the inserted text, so a value that contains its own
        // placeholder is not expanded again. In "/b/{archive_file}" with its opening quote, the
        // match is at 4; core/core.a has 11 characters, so the search goes on at 15.
        for (std::size_t at = recipe->find(placeholder); at != std::string::npos;
             at = recipe->find(placeholder, at + value.size())) {
            recipe->replace(at, placeholder.size(), value);
        }
    }
    std::vector<std::string> tokens = ZARN_TRY(build_services::tokenize_compiler_recipe(*recipe));
    // One brace left in an argument refuses the whole recipe. This also applies to a brace that
    // came in with a substituted value, such as a folder name.
    for (const std::string& token : tokens) {
        if (token.find_first_of("{}") != std::string::npos) {
            return fail("SAMD NativeRelink recipe remains unresolved: {}", key);
        }
    }
    return tokens;
}

// The library must be a whole argument, and its first occurrence counts. The result is a path
// built from text; whether the archive exists is not checked here.
Result<fs::path> resolve_samd_cmsis_archive(const std::vector<std::string>& link_argv,
                                            std::string_view library, std::string_view archive_name,
                                            const fs::path& working_directory) {
    const auto flag = std::ranges::find(link_argv, library);
    if (flag == link_argv.end()) {
        return fail("SAMD NativeRelink link graph is missing {}", library);
    }
    // The step back comes before the test, so the library flag itself is skipped and the first
    // argument is still examined. For -L/far, -Wl,--start-group, -L/near/ and then the flag, the
    // walk stops at -L/near/ and never reaches -L/far.
    for (auto token = flag; token != link_argv.begin();) {
        --token;
        if (token->size() >= 2 && token->starts_with("-L")) {
            return joined(working_directory, token->substr(2)) / archive_name;
        }
    }
    return fail("SAMD NativeRelink CMSIS search root is missing");
}

// Only an argument that itself starts with -T counts, so a script passed through -Wl is not found
// and the answer is nullopt.
std::optional<std::string> find_linker_script_argument(const std::vector<std::string>& link_argv) {
    for (const std::string& token : link_argv) {
        if (token.size() >= 2 && token.starts_with("-T")) {
            return token.substr(2);
        }
    }
    return std::nullopt;
}

native_relink::samd::SamdResult<documents::SamdResourceSummary> parse_samd_size_output(
    const platform_config::PlatformPropertyMap& properties, std::string_view stdout_bytes,
    std::string_view stderr_bytes) {
    // Standard output comes first and error output follows directly. Both take part in the size
    // parsing and in the hash.
    const std::string bytes = std::string(stdout_bytes) + std::string(stderr_bytes);
    auto summary =
        parse_program_size_evidence(evaluate_size_recipe_output(properties, text::to_valid_utf8(bytes)));
    if (!summary) {
        // A failed parse is reported as a failed execution, with the parser's message kept.
        return native_relink::samd::refuse(native_relink::samd::SamdNativeRelinkErrorKind::ExecutionFailed,
                                           summary.error().message);
    }
    // The hash covers the raw bytes, not the text converted to UTF-8 for parsing, so it stands for
    // exactly what the tool wrote.
    summary->evidence_sha256 = hash::sha256_hex(bytes);
    return *std::move(summary);
}

// The board and access tests need no disk and come first. The lease must be set by the time they
// pass, since it is dereferenced right after them.
Result<PreparedSamdRelink> gate_samd_native_relink(const SamdGateInput& input) {
    if (!input.board.is_samd()) {
        return fail("SAMD NativeRelink requires an arduino:samd:* target");
    }
    // Both conditions are required: a matching host does not help when access is disabled, and an
    // enabled mode does not help on another host.
    if (!input.host_matched || input.access.mode == NativeRelinkAccessMode::disabled) {
        return fail("SAMD NativeRelink property reuse requires an authorized host/target/toolchain binding");
    }
    const auto leased = resolve_leased_platform_properties({input.toolchain_root,
                                                            input.board.text(),
                                                            input.build_folder,
                                                            input.sketch_folder,
                                                            input.project_name,
                                                            {}},
                                                           input.board, input.builds_root, *input.lease);
    if (!leased) {
        return fail_with_cause("SAMD NativeRelink cannot resolve native Release properties", leased.error());
    }
    // Points into the leased result, which lives until the function returns. The prepared relink
    // gets its own copy of the map at the end.
    const platform_config::PlatformPropertyMap* properties = leased->properties.get();
    const fs::path platform = ZARN_TRY(installed_platform_root(input.toolchain_root, *properties));
    const fs::path& build = input.build_folder;
    // The project name keeps its extension, so Blink.ino leads to sketch/Blink.ino.cpp.
    const SketchRow row = ZARN_TRY(find_sketch_row(build, build / "sketch" / (input.project_name + ".cpp")));
    const fs::path directory(row.directory);

    SamdReleaseInputs in;
    in.project_name = input.project_name;
    in.build_dir = build;
    in.ccdb_path = build / "compile_commands.json";
    in.build_options_path = build / "build.options.json";
    in.generated_cpp_path = build / "sketch" / (input.project_name + ".cpp");
    in.sketch_object_path = row.object;
    // Only the last extension is replaced: an object Blink.ino.cpp.o gives Blink.ino.cpp.d.
    in.sketch_depfile_path = fs::path(row.object).replace_extension("d");
    in.fixed_variant_object_path = build / "core" / "variant.cpp.o";
    in.core_archive_path = build / "core" / "core.a";
    in.elf_path = build / (input.project_name + ".elf");
    in.map_path = build / (input.project_name + ".map");
    in.bin_path = build / (input.project_name + ".bin");
    in.hex_path = build / (input.project_name + ".hex");
    // The sketch object goes before the variant object, each in its own quotes, and they become
    // two arguments. The order of the two archive placeholders is free, because the closing brace
    // keeps {archive_file} from matching inside {archive_file_path}.
    const auto link =
        ZARN_TRY(expand_samd_recipe(*properties, "recipe.c.combine.pattern",
                                    {{"{object_files}", quoted_path(in.sketch_object_path) + " " +
                                                            quoted_path(in.fixed_variant_object_path)},
                                     {"{archive_file_path}", quoted_path(in.core_archive_path)},
                                     {"{archive_file}", "core/core.a"}}));
    // The objcopy and size recipes get no values here, so their properties must already be fully
    // resolved; a remaining brace ends the gate.
    const auto bin = ZARN_TRY(expand_samd_recipe(*properties, "recipe.objcopy.bin.pattern", {}));
    const auto hex = ZARN_TRY(expand_samd_recipe(*properties, "recipe.objcopy.hex.pattern", {}));
    const auto size = ZARN_TRY(expand_samd_recipe(*properties, "recipe.size.pattern", {}));
    in.cmsis_archive_path = ZARN_TRY(
        resolve_samd_cmsis_archive(link, "-larm_cortexM0l_math", "libarm_cortexM0l_math.a", directory));
    const auto script = find_linker_script_argument(link);
    if (!script) {
        return fail("SAMD NativeRelink linker script is missing");
    }
    in.linker_script_path = joined(directory, *script);
    // Under the contract the exact-reuse check of every non-AVR build recomputes.
    const auto dependencies = build_dependency_content_signature(
        build, input.toolchain_root, input.kept_digests, nullptr, input.built_since);
    if (!dependencies) {
        return fail("SAMD NativeRelink dependency evidence is incomplete");
    }
    in.dependency_content_signature = *dependencies;
    const fs::path tools = input.toolchain_root / "packages" / "arduino" / "tools";
    // A folder that cannot be determined is left out.
    std::error_code no_folder;
    // If the program's path is unknown, the empty path has an empty parent, which the loop below
    // skips.
    const fs::path program = platform::fs::running_program().value_or(fs::path());
    for (const fs::path& root : {fs::current_path(no_folder), program.parent_path(), input.sketch_folder,
                                 build, directory, platform, input.toolchain_root}) {
        if (!root.empty()) {
            push_unique_real_directory(in.working_roots, root);
        }
    }
    push_unique_real_directory(in.tool_roots, tools);
    for (const fs::path& root : {build, platform, tools}) {
        push_unique_real_directory(in.external_roots, root);
    }
    push_unique_real_directory(in.core_source_roots, platform);
    // One working root is enough, since some of its candidates may be absent. The other lists must
    // be complete: if build, platform and tools do not give three separate entries, the external
    // list is too short and the gate refuses.
    if (in.working_roots.empty() || in.tool_roots.size() != 1 || in.external_roots.size() < 3 ||
        in.core_source_roots.size() != 1) {
        return fail("SAMD NativeRelink managed roots are incomplete");
    }
    // The fields are filled by position, and most are strings, so a swapped pair would still
    // compile. Together they tie the inputs to the access, board, build signature, tool versions
    // and Release properties they were made under.
    in.access = {std::string(native_relink::samd::k_samd_access_key_contract),
                 std::string(native_relink_access_mode_name(input.access.mode)),
                 input.access.access_id,
                 input.board.text(),
                 input.build_signature,
                 build_services::resolve_arduino_cli_version(input.toolchain_root),
                 input.lease->toolchain_identity,
                 input.lease->package_generation,
                 native_release_properties_digest(*properties)};
    // The compile command is the one recorded in the database, while the other four come from the
    // recipes. All five are given the sketch row's working directory.
    const std::vector<std::pair<SamdCommandRole, std::vector<std::string>>> commands{
        {SamdCommandRole::compile_sketch, row.argv},
        {SamdCommandRole::link, link},
        {SamdCommandRole::objcopy_bin, bin},
        {SamdCommandRole::objcopy_hex, hex},
        {SamdCommandRole::size, size}};
    for (const auto& [role, argv] : commands) {
        in.commands.push_back(SamdPlannedCommand{directory, argv, role});
    }
    // A relative path of one component has no parent, and the file system root is its own parent.
    // Neither leaves a folder above the build to act as the managed root.
    if (!build.has_parent_path() || build.parent_path() == build) {
        return fail("SAMD NativeRelink build path has no managed parent");
    }
    in.managed_build_root = build.parent_path();
    auto proof = native_relink::samd::prove_samd_translation(input.sketch_source);
    if (!proof) {
        // The message is passed as an argument and not as the format, so braces in it are printed
        // as they are.
        return fail("{}", proof.error().message);
    }
    in.translation = *std::move(proof);
    return PreparedSamdRelink{std::move(in), *properties};
}

}  // namespace zarn::engine::pipeline
