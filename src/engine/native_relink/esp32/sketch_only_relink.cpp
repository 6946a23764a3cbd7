/*
 * Remakes the firmware of a retained ESP32 Release build when the sketch is the unit to compile
 * again. A check function first turns the build folder, properties and compile database into a
 * plan; the run then compiles the sketch unit, links, makes the images and evaluates the size, and
 * the first failure ends it. The library check extends the plain check with a manifest, evidence
 * inputs and a sealed link, which the run accepts only together. With them the recorded link
 * command is replayed; without them the platform's link recipe is used with the Core archive. One
 * running state carries the log and warning count through the steps.
 */
#include "engine/native_relink/esp32/sketch_only_relink.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/build_services/build_folder_documents.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/fast_relink/build_folder_predicates.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "engine/fast_relink/ccdb_synthesis.hpp"
#include "engine/fast_relink/command_runners.hpp"
#include "engine/fast_relink/core_archive.hpp"
#include "engine/fast_relink/esp32_release.hpp"
#include "engine/fast_relink/relink_properties.hpp"
#include "engine/fast_relink/root_sketch.hpp"
#include "engine/fast_relink/sketch_unit.hpp"
#include "engine/native_relink/esp32/artifact_set.hpp"
#include "engine/native_relink/esp32/evidence_summary.hpp"
#include "engine/native_relink/esp32/sealed_link.hpp"
#include "engine/pipeline/build_output/size_report.hpp"
#include "engine/platform_config/recipe_values.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using build_services::ManagedOutput;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t k_log_limit = 2'097'152;
constexpr std::uint64_t k_log_head = 262'144;

// The image recipes in the order they run; the first two make the bootloader and partition images.
constexpr std::array<std::string_view, 5> k_artifact_recipes = {
    "recipe.hooks.prebuild.4.pattern", "recipe.objcopy.partitions.bin.pattern", "recipe.objcopy.bin.pattern",
    "recipe.hooks.objcopy.postobjcopy.3.pattern", "recipe.hooks.objcopy.postobjcopy.4.pattern"};
// Has to match its entry in the list above exactly, because regenerate_artifacts compares keys to
// find the moment at which partitions.csv must be prepared.
constexpr std::string_view k_partitions_recipe = "recipe.objcopy.partitions.bin.pattern";

// A build-folder input the Release build must have left as an ordinary file.
Result<void> check_baseline_input(const fs::path& path) {
    // A path that cannot be looked up is reported with the system's error, while one that exists
    // as something else, such as a folder, gets its own message.
    struct stat status {};
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        return fail_with_cause(
            "ESP32 NativeRelink baseline input is missing: " + path_text::path_to_text(path),
            Error{platform::fs::SystemError{errno}.text()});
    }
    if (!S_ISREG(status.st_mode)) {
        return fail("ESP32 NativeRelink baseline input is not a regular file: {}",
                    path_text::path_to_text(path));
    }
    return {};
}

Result<void> check_build_folder_inputs(const Esp32ReleaseRequest& request) {
    const fs::path local_options = request.project_dir / "build_opt.h";
    // A folder named build_opt.h in the project is let through; anything else of that name is
    // refused. The build folder's own build_opt.h is a different file and must exist.
    if (platform::fs::disk::exists(local_options) && !platform::fs::disk::is_folder(local_options)) {
        return fail("ESP32 NativeRelink does not support a project-local build_opt.h");
    }
    ZARN_TRY(check_baseline_input(request.build_dir / "build_opt.h"));
    const fs::path file_opts = request.build_dir / "file_opts";
    ZARN_TRY(check_baseline_input(file_opts));
    // A second look is needed because the check above reports no size. A file_opts of even one
    // byte stops the route here, before anything is compiled.
    if (const auto look = platform::fs::disk::entry(file_opts, platform::fs::disk::Links::follow);
        look.kind != platform::fs::disk::Kind::file || look.size != 0) {
        return fail(
            "ESP32 NativeRelink requires an empty file_opts (an interrupted core build left it dirty)");
    }
    return {};
}

// The single sketch row; every other row a Core unit.
Result<CompileCommandEntry> sketch_row(const std::vector<CompileCommandEntry>& rows, const fs::path& build_dir,
                                       LibraryUnits library_units) {
    // The scan goes on after the sketch row is found, so a second sketch row or an entry without
    // an object is caught wherever it stands. With library units refused, a row whose object lies
    // outside the build's core folder fails; with them allowed, such a row passes but must still
    // name its object.
    std::optional<CompileCommandEntry> sketch;
    for (const CompileCommandEntry& row : rows) {
        if (build_services::is_sketch_unit_entry(row)) {
            if (sketch) {
                return fail("ESP32 NativeRelink compile command database has more than one sketch entry");
            }
            sketch = row;
            continue;
        }
        const auto object = build_services::ccdb_entry_output_path(row);
        if (!object) {
            return fail("ESP32 NativeRelink compile command database entry has no object output: {}",
                        row.file);
        }
        if (library_units == LibraryUnits::refused && !fast_relink::is_build_core_dir(build_dir, *object)) {
            return fail("ESP32 NativeRelink phase 1 supports only sketch + Core translation units: {}",
                        row.file);
        }
    }
    if (!sketch) {
        return fail("sketch compile entry missing from compile_commands.json");
    }
    return *std::move(sketch);
}

std::string unquoted(std::string_view token) {
    // Peels off one pair of quotes per turn, so a doubly quoted token loses both pairs. The length
    // test leaves a lone quote character as it is, and a token quoted on one side only is returned
    // unchanged.
    while (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        token = token.substr(1, token.size() - 2);
    }
    return std::string(token);
}

// For error messages only: the debug format quotes and escapes each token, so the tokens a b and c
// print as ["a b", "c"] and their boundaries stay visible.
std::string debug_list(const std::vector<std::string>& tokens) {
    std::vector<std::string> quoted;
    quoted.reserve(tokens.size());
    for (const std::string& token : tokens) {
        quoted.push_back(fmt::format("{:?}", token));
    }
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// A recipe line through the shell when it needs one, else as its tokens, where each marker of `values`
// is replaced inside its token.
Result<ManagedOutput> run_recipe(std::string_view line, std::string_view shell_failure,
                                 std::string_view token_failure, const build_services::BuildContext& context,
                                 const platform_config::RecipeValues& values = {}) {
    const fast_relink::RunPlace place;
    if (build_services::command_needs_shell(line)) {
        const std::string text = platform_config::replace_markers(line, values);
        // An error at this point means that the command could not be run. A non-zero exit status
        // comes back inside the output instead, and the callers have to test it.
        auto output = fast_relink::run_tool_command(text, place, context);
        if (!output) {
            return fail_with_cause(std::string(shell_failure) + text, std::move(output.error()));
        }
        return *std::move(output);
    }
    // The line is split before the values go in, so an object path containing a space is not cut
    // in two. In the shell branch the markers are replaced in the whole text instead, because the
    // shell does the splitting.
    std::vector<std::string> tokens;
    for (const std::string& word : build_services::split_command_line(line)) {
        platform_config::append_value_words(word, values, tokens);
    }
    auto output = fast_relink::run_compile_command_line(tokens, place, context);
    if (!output) {
        return fail_with_cause(std::string(token_failure) + debug_list(tokens), std::move(output.error()));
    }
    return *std::move(output);
}

// Standard output is used only when standard error is blank after trimming, for tools that print
// their errors there. The bytes are made valid UTF-8 first, since a tool may write anything.
std::string failure_detail(const ManagedOutput& output) {
    std::string detail(text::trim_white_space(text::to_valid_utf8(output.stderr_bytes)));
    return detail.empty() ? std::string(text::trim_white_space(text::to_valid_utf8(output.stdout_bytes)))
                          : detail;
}

// The route's running state: its log, the warning counter and the build it works in.
struct RelinkRun {
    // These members are references to the parameters of run_esp32_native_relink, so the state must
    // not outlive that call.
    const fqbn::BoardTarget& board;
    const fs::path& build_dir;
    const Esp32NativeRelinkPlan& plan;
    const build_services::BuildContext& context;
    build_services::BoundedBuildLog log;
    build_services::CliOutputAnalyser output;

    // Standard output goes in first and standard error after it, so the order in which the tool
    // mixed them is not kept. The analyser sees the same bytes, and its warning count ends up in
    // the outcome.
    void append_output(const ManagedOutput& run) {
        build_services::append_build_log_chunk(log, output, run.stdout_bytes);
        build_services::append_build_log_chunk(log, output, run.stderr_bytes);
    }
};

Result<void> compile_sketch_unit(RelinkRun& run, std::string_view sketch_code) {
    const Esp32NativeRelinkPlan& plan = run.plan;
    const fs::path unit = build_services::resolve_entry_path(plan.sketch_entry);
    // The unit file has to be written before the compiler starts, since the recorded arguments
    // name that file and not the sketch text.
    ZARN_TRY(fast_relink::translate_sketch_to_cpp(unit, sketch_code, run.board, plan.root_sketch));
    fast_relink::RunPlace place;
    // A row with a blank directory leaves the place at its default instead of passing on an empty
    // folder.
    if (!text::trim_white_space(plan.sketch_entry.directory).empty()) {
        place.working_directory = fs::path(plan.sketch_entry.directory);
    }
    // front() relies on the plan's arguments not being empty; resolve_esp32_compile_argv refuses
    // an empty list before a plan is returned.
    const std::string& program = plan.compile_argv.front();
    auto compiled = fast_relink::run_compile_command_line(plan.compile_argv, place, run.context);
    if (!compiled) {
        return fail_with_cause("sketch compile spawn failed: " + program, std::move(compiled.error()));
    }
    if (compiled->status != 0) {
        return fail("sketch compile failed:\nCMD:\n{}\nSTDOUT:\n{}\nSTDERR:\n{}", program,
                    text::to_valid_utf8(compiled->stdout_bytes), text::to_valid_utf8(compiled->stderr_bytes));
    }
    run.append_output(*compiled);
    const auto object = build_services::ccdb_entry_output_path(plan.sketch_entry);
    if (!object) {
        return fail("cannot infer sketch object path from compile command");
    }
    // A zero exit status is not enough: the link reads this object next, so it must be there as a
    // plain file.
    if (!platform::fs::disk::is_plain_file(*object)) {
        return fail("sketch object missing after compile: {}", path_text::path_to_text(*object));
    }
    return {};
}

// Called after the sketch compile, so the list is checked as the linker will find it. The first
// unusable input is named and the rest are not looked at.
Result<void> check_link_order(const Esp32NativeRelinkPlan& plan) {
    for (const fs::path& input : plan.link_order) {
        if (!platform::fs::disk::is_plain_file(input)) {
            return fail("ESP32 NativeRelink link input is missing or unsafe: {}",
                        path_text::path_to_text(input));
        }
    }
    return {};
}

// The platform's own link recipe over the link order and the Core archive.
Result<void> link_by_recipe(RelinkRun& run) {
    const Esp32NativeRelinkPlan& plan = run.plan;
    const auto recipe = plan.release_properties.find("recipe.c.combine.pattern");
    if (recipe == plan.release_properties.end()) {
        return fail("missing recipe.c.combine.pattern");
    }
    std::vector<std::string> objects;
    for (const fs::path& input : plan.link_order) {
        objects.push_back(path_text::to_forward_slash_path(input));
    }
    // The Core archive is rebuilt before the values are collected, because both its full path and
    // its short name go into the link line.
    const fs::path archive =
        ZARN_TRY(fast_relink::rebuild_core_archive(run.build_dir, plan.release_properties, run.context));
    // The short name is the archive's path relative to the build folder. With the build in
    // /p/build, /p/build/core/core.a gives "core/core.a", while /cache/core.a gives
    // "../../cache/core.a", which leaves the folder, so only "core.a" is used.
    std::string archive_file = "core/core.a";
    if (const fs::path relative = archive.lexically_relative(run.build_dir);
        !relative.empty() && !relative.native().starts_with("..")) {
        archive_file = path_text::to_forward_slash_path(relative);
    } else if (!archive.filename().empty()) {
        archive_file = path_text::path_to_text(archive.filename());
    }
    // Library objects are named after the library's files: each path stays one token.
    const platform_config::RecipeValues values{
        {"object_files", std::move(objects)},
        {"archive_file_path", path_text::to_forward_slash_path(archive)},
        {"archive_file", archive_file}};
    // The same values are used twice: first to mark their placeholders in the recipe, then inside
    // run_recipe to fill the marks. A name missing from the list would stay unfilled in both.
    const ManagedOutput linked =
        ZARN_TRY(run_recipe(platform_config::mark_placeholders(recipe->second, values),
                            "fail link shell: ", "fail link tokens: ", run.context, values));
    if (linked.status != 0) {
        return fail("link failed: {}", text::to_valid_utf8(linked.stderr_bytes));
    }
    run.append_output(linked);
    const fs::path elf = run.build_dir / (plan.project_name + ".elf");
    if (!platform::fs::disk::exists(elf)) {
        return fail("link output missing: {}", path_text::path_to_text(elf));
    }
    return {};
}

// The recorded link command, bound to the project's outputs before and checked after it ran.
Result<void> link_sealed(RelinkRun& run, const Esp32SealedLinkCommand& command) {
    // Binding deletes the old ELF and MAP, so it must come before the link; when the link then
    // fails, the previous build's pair is already gone.
    const SealedLinkOutputBinding binding =
        ZARN_TRY(bind_sealed_link_outputs(command, run.build_dir, run.plan.project_name));
    auto linked = seal_esp32_native_link(command, run.context);
    if (!linked) {
        return fail_with_cause("failed sealed ESP32 native link: " + debug_list(command.arguments),
                               std::move(linked.error()));
    }
    // The status is tested before the outputs are verified, so a failed link reports the linker's
    // own message and not a missing file.
    if (linked->status != 0) {
        return fail("link failed: {}", text::to_valid_utf8(linked->stderr_bytes));
    }
    run.append_output(*linked);
    return verify_sealed_link_outputs(binding, run.build_dir);
}

// Both images of the previous build are still there as non-empty ordinary files.
bool partition_images_present(const fs::path& build_dir, const std::string& project_name) {
    // For project "s" the two names are s.bootloader.bin and s.partitions.bin. One look concerns
    // the entry itself, the other follows links and supplies the size. A single missing or empty
    // image makes the answer false, and then both are made again.
    return std::ranges::all_of(std::array{".bootloader.bin", ".partitions.bin"}, [&](const char* suffix) {
        const fs::path image = build_dir / (project_name + suffix);
        const auto look = platform::fs::disk::entry(image, platform::fs::disk::Links::follow);
        return platform::fs::disk::is_file(image, platform::fs::disk::Links::own) &&
               look.kind == platform::fs::disk::Kind::file && look.size > 0;
    });
}

Result<void> regenerate_artifacts(RelinkRun& run, PartitionImages partition_images) {
    const Esp32NativeRelinkPlan& plan = run.plan;
    // The set is taken after the link but before the recipes run, because its ELF time is what the
    // merged image is checked against at the end.
    const Esp32NativeArtifactSet set =
        ZARN_TRY(esp32_source_elf_artifacts(run.build_dir, plan.project_name, partition_images));
    // The old merged image is removed so that only the recipes below can leave one. A false result
    // without an error just means that there was none, which is fine here.
    const fs::path merged = run.build_dir / (plan.project_name + ".merged.bin");
    if (std::error_code error; !fs::remove(merged, error) && error) {
        return fail_with_cause("failed to remove stale ESP32 artifact " + path_text::path_to_text(merged),
                               Error{error.message()});
    }
    // Keeping the images skips entries 0 and 1, so the run begins with recipe.objcopy.bin.pattern
    // and covers three recipes; otherwise it starts at 0 and covers all five. Reordering the list
    // would change which recipes are skipped.
    const std::size_t first_recipe = partition_images == PartitionImages::keep ? 2 : 0;
    for (const std::string_view key : std::span(k_artifact_recipes).subspan(first_recipe)) {
        const std::string recipe =
            ZARN_TRY(fast_relink::require_esp32_artifact_recipe(plan.release_properties, key));
        // partitions.csv is resolved after the prebuild hook has run and directly before the
        // recipe that needs it. When the images are kept this key is not visited, so the table is
        // not resolved at all.
        if (key == k_partitions_recipe &&
            !build_services::resolve_esp32_partitions(plan.release_properties, run.build_dir, run.board)) {
            return fail("ESP32 NativeRelink could not safely prepare the resolved partitions.csv");
        }
        const ManagedOutput output =
            ZARN_TRY(run_recipe(recipe, "failed artifact shell: ", "failed artifact tokens: ", run.context));
        if (output.status != 0) {
            return fail("artifact command failed ({}, status Some({})): {} | command: {}", key, output.status,
                        failure_detail(output), recipe);
        }
    }
    ZARN_TRY(esp32_flash_args_artifacts(set, partition_images));
    return check_esp32_artifact_file(merged, "ESP32 merged firmware artifact", set.elf_modified);
}

// The size tool's output is parsed but not added to the log, and the same holds for the image
// recipes. The warning count therefore covers the sketch compile and the link alone.
Result<std::vector<std::string>> size_summary(RelinkRun& run) {
    const auto& properties = run.plan.release_properties;
    const std::string recipe =
        ZARN_TRY(fast_relink::require_esp32_artifact_recipe(properties, "recipe.size.pattern"));
    const fast_relink::RunPlace place;
    const ManagedOutput output = build_services::command_needs_shell(recipe)
                                     ? ZARN_TRY(fast_relink::run_tool_command(recipe, place, run.context))
                                     : ZARN_TRY(fast_relink::run_compile_command_line(
                                           build_services::split_command_line(recipe), place, run.context));
    if (output.status != 0) {
        return fail("size recipe failed: {}", text::to_valid_utf8(output.stderr_bytes));
    }
    auto summary =
        pipeline::evaluate_size_recipe_output(properties, text::to_valid_utf8(output.stdout_bytes));
    // A zero exit status with nothing to parse is still a failure, so a successful outcome carries
    // at least one summary line.
    if (summary.empty()) {
        return fail("ESP32 size recipe produced no structured summary");
    }
    return summary;
}

}  // namespace

// Swaps a compiler from the toolchain's bin/ccache folder for the one under compiler.path and
// returns other commands unchanged. With toolchain /t, compiler.path "/t/gcc/bin/" and the token
// /t/bin/ccache/g++, the new program is /t/gcc/bin/g++, or g++.exe in that folder when the first
// is not a file.
Result<std::vector<std::string>> resolve_esp32_compile_argv(
    const fs::path& toolchain_root, const platform_config::PlatformPropertyMap& properties,
    const std::vector<std::string>& arguments) {
    const std::string compiler = arguments.empty() ? std::string() : unquoted(arguments.front());
    if (compiler.empty()) {
        return fail("ESP32 NativeRelink sketch entry has no argv-form compile command");
    }
    const fs::path token(compiler);
    const fs::path shims = toolchain_root / "bin" / "ccache";
    // A bare program name has no folder to compare, so it counts as an ordinary compiler and stays
    // as recorded.
    if (!token.has_parent_path() ||
        path_text::to_forward_slash_path(token.parent_path()) != path_text::to_forward_slash_path(shims)) {
        return arguments;
    }
    const std::string name = path_text::path_to_text(token.filename());
    if (name.empty()) {
        return fail("ESP32 NativeRelink shim compiler token has no file name");
    }
    const auto compiler_path = build_services::property_value_unquoted(properties, "compiler.path");
    if (!compiler_path) {
        return fail("ESP32 Release properties have no compiler.path");
    }
    // The two parts are joined as text without a separator, so compiler.path has to end in one.
    const std::array<std::string, 2> candidates = {*compiler_path + name, *compiler_path + name + ".exe"};
    for (const std::string& candidate : candidates) {
        if (platform::fs::disk::is_file(candidate, platform::fs::disk::Links::own)) {
            std::vector<std::string> resolved = arguments;
            resolved.front() = fast_relink::to_command_line_path(candidate);
            return resolved;
        }
    }
    return fail("ESP32 NativeRelink cannot resolve the real compiler behind shim {}: {}", compiler,
                candidates[0]);
}

// Makes the plan for a build of one sketch and its Core, and serves as the first stage of the
// library check. It compiles and links nothing, so a refusal comes before any tool of the route
// has run.
Result<Esp32NativeRelinkPlan> check_esp32_release_ccdb(const Esp32ReleaseRequest& request, LibraryUnits library_units) {
    Esp32NativeRelinkPlan plan;
    plan.root_sketch =
        ZARN_TRY(fast_relink::check_fast_relink_root_sketch(request.project_dir, request.sketch_code));
    auto properties = fast_relink::resolve_direct_build_properties(
        request.board, request.build_dir, request.project_dir, request.toolchain_root,
        build_services::CompileProfileKind::release);
    if (!properties) {
        return fail_with_cause("ESP32 NativeRelink could not resolve untrimmed Release properties",
                               std::move(properties.error()));
    }
    plan.release_properties = *std::move(properties);
    // The project name is derived from the properties, so they have to be in the plan by now. The
    // name then decides which ELF and image files the run looks for.
    plan.project_name = ZARN_TRY(fast_relink::resolve_esp32_release_properties(
        plan.release_properties, request.build_dir, request.project_dir));
    // Every image recipe is required up front, even the two that a library run may skip, so a
    // missing one is reported before the sketch is compiled.
    for (const std::string_view key : k_artifact_recipes) {
        ZARN_TRY(fast_relink::require_esp32_artifact_recipe(plan.release_properties, key));
    }
    ZARN_TRY(fast_relink::require_esp32_artifact_recipe(plan.release_properties, "recipe.size.pattern"));
    ZARN_TRY(check_build_folder_inputs(request));
    auto rows = fast_relink::read_compile_commands_file(request.build_dir / "compile_commands.json");
    if (!rows) {
        return fail_with_cause("ESP32 NativeRelink compile command database is invalid",
                               std::move(rows.error()));
    }
    plan.sketch_entry = ZARN_TRY(sketch_row(*rows, request.build_dir, library_units));
    plan.compile_argv = ZARN_TRY(resolve_esp32_compile_argv(request.toolchain_root, plan.release_properties,
                                                            plan.sketch_entry.arguments));
    const auto object = build_services::ccdb_entry_output_path(plan.sketch_entry);
    if (!object) {
        return fail("ESP32 NativeRelink sketch entry has no object output");
    }
    // The sketch object is the whole link order here, because the Core units reach the link
    // through their archive. A library replay replaces this list with the manifest's inputs.
    plan.link_order = {*object};
    return plan;
}

Result<Esp32NativeRelinkPlan> check_esp32_library_replay(const Esp32ReleaseRequest& request,
                                                         const Esp32LibraryManifestLocation& manifest,
                                                         Esp32LibraryEvidenceInputs inputs) {
    const auto start = Clock::now();
    // Library rows are allowed at this stage because the manifest loaded next supplies their place
    // in the link order.
    Esp32NativeRelinkPlan plan = ZARN_TRY(check_esp32_release_ccdb(request, LibraryUnits::allowed));
    documents::Esp32LibraryRelinkManifest committed =
        ZARN_TRY(load_esp32_library_manifest(manifest.path, manifest.expected_sha256));
    // The current build is captured against the link the manifest sealed.
    const documents::Esp32NativeLinkCommandEvidence& link = committed.native_link;
    // These identity fields are overwritten from the plan and the manifest, so whatever the caller
    // put in them is lost; the other fields stay as passed in.
    inputs.identity.project_name = plan.project_name;
    inputs.identity.native_link_working_dir = fs::path(link.working_directory);
    inputs.identity.native_link_argv = link.argv;
    inputs.identity.ordered_link_inputs.assign(committed.ordered_link_inputs.begin(), committed.ordered_link_inputs.end());
    const auto active = build_services::ccdb_entry_output_path(plan.sketch_entry);
    if (!active) {
        return fail("ESP32 library replay sketch entry has no object output");
    }
    // Both paths are brought to one form first, so two spellings of the same object do not count
    // as a difference. A manifest recorded for another object is refused.
    if (build_services::canonicalize_lenient(fs::path(committed.sketch.object.path)) !=
        build_services::canonicalize_lenient(*active)) {
        return fail("ESP32 library manifest sketch object differs from the active CCDB");
    }
    // The order of these assignments matters. The link order is copied out of inputs before inputs
    // is moved, and the sealed link is built from link, a reference into committed, before
    // committed is moved.
    plan.link_order = inputs.identity.ordered_link_inputs;
    plan.sealed_link = Esp32SealedLinkCommand{fs::path(link.working_directory), fs::path(link.executable.path), link.argv};
    plan.library_evidence = std::move(inputs);
    plan.library_manifest = std::move(committed);
    // Set to zero and not left empty, because the run prints its evidence timing line only when
    // both prepare times have a value.
    plan.prepare_capture_ms = 0;
    plan.prepare_total_ms = time::elapsed_milliseconds(start);
    return plan;
}

Result<Esp32NativeRelinkOutcome> run_esp32_native_relink(std::string_view sketch_code,
                                                         const fqbn::BoardTarget& board,
                                                         const fs::path& build_dir,
                                                         const Esp32NativeRelinkPlan& plan,
                                                         const Esp32RelinkProgress& progress,
                                                         const build_services::BuildContext& context) {
    const auto route_start = Clock::now();
    RelinkRun run{
        board, build_dir, plan, context, build_services::new_bounded_build_log(k_log_limit, k_log_head), {}};
    build_services::append_bounded_log_line(
        run.log,
        fmt::format("[ZARN] Compile target: {} | profile: release | path: native-relink", board.text()));
    progress(12.0F, "NativeRelink: compiling sketch unit (native Release flags)...");
    auto phase_start = Clock::now();
    ZARN_TRY(compile_sketch_unit(run, sketch_code));
    const auto sketch_ms = time::elapsed_milliseconds(phase_start);
    progress(45.0F, "NativeRelink: linking ELF (native Release recipe)...");
    // The output path is dereferenced without a test because compile_sketch_unit has already
    // returned an error for an entry that has none.
    const std::string active = build_services::canonicalize_lenient(*build_services::ccdb_entry_output_path(plan.sketch_entry));
    // If no link input is the object just compiled, the new ELF would not contain the edited
    // sketch, so the run stops. Comparing canonical forms lets the list spell the path
    // differently.
    if (std::ranges::none_of(plan.link_order, [&](const fs::path& input) {
            return build_services::canonicalize_lenient(input) == active;
        })) {
        return fail("ESP32 NativeRelink link order omits the active sketch object");
    }
    ZARN_TRY(check_link_order(plan));
    const bool library_mode = plan.library_evidence.has_value();
    // Evidence, manifest and sealed link must be all set or all empty. A plan with a manifest but
    // no sealed link, for example, is refused here and does not fall back to the recipe link.
    if (plan.library_manifest.has_value() != library_mode || plan.sealed_link.has_value() != library_mode) {
        return fail("ESP32 NativeRelink library evidence plan is incomplete");
    }
    std::optional<Esp32LibraryReplay> replay;
    std::uint64_t refresh_ms = 0;
    if (library_mode) {
        phase_start = Clock::now();
        // Replaying comes after the compile, so it works with the build folder as the new sketch
        // object has left it, and before the link, so a mismatch stops the run while the old ELF
        // is still in place.
        auto replayed = replay_esp32_library_sketch(*plan.library_manifest, plan.library_evidence->identity);
        if (!replayed) {
            return fail(replayed.error().text());
        }
        refresh_ms = time::elapsed_milliseconds(phase_start);
        // The comparison covers the folder, the executable and each argument. A difference means
        // that the command is no longer the one the plan was checked with.
        if (replayed->sealed_link != *plan.sealed_link) {
            return fail("ESP32 sealed native link identity changed after replay preparation");
        }
        replay = *std::move(replayed);
    }
    phase_start = Clock::now();
    if (replay) {
        const Esp32SealedLinkCommand command = replay->sealed_link;
        ZARN_TRY(link_sealed(run, command));
    } else {
        ZARN_TRY(link_by_recipe(run));
    }
    const auto link_ms = time::elapsed_milliseconds(phase_start);
    progress(70.0F, "NativeRelink: generating native artifact set...");
    phase_start = Clock::now();
    // Images are kept only in a library run that finds both of them; a plain sketch and Core run
    // makes them again each time.
    const PartitionImages partition_images = library_mode && partition_images_present(build_dir, plan.project_name)
                                                 ? PartitionImages::keep
                                                 : PartitionImages::regenerate;
    ZARN_TRY(regenerate_artifacts(run, partition_images));
    const auto artifacts_ms = time::elapsed_milliseconds(phase_start);
    progress(88.0F, "NativeRelink: calculating size...");
    phase_start = Clock::now();
    std::vector<std::string> summary = ZARN_TRY(size_summary(run));
    const auto size_ms = time::elapsed_milliseconds(phase_start);
    std::optional<std::string> manifest_sha256;
    std::uint64_t final_ms = 0;
    if (replay) {
        phase_start = Clock::now();
        // The replay is used up last, so a failure in the link, the images or the size returns
        // before the manifest path is handed on.
        auto sealed = seal_esp32_final_refresh(*std::move(replay));
        if (!sealed) {
            return fail_with_cause("ESP32 library evidence changed before final manifest commit",
                                   Error{sealed.error().text()});
        }
        // This name hides the outer summary inside the block. The lines returned in the outcome
        // are the outer ones, from the size recipe; from this one only the log line and the hash
        // are used.
        const Esp32LibraryEvidenceSummary summary =
            ZARN_TRY(summarize_esp32_library_evidence(plan.library_evidence->manifest_path, *std::move(sealed)));
        build_services::append_bounded_log_line(run.log, summary.log_line);
        manifest_sha256 = summary.manifest_sha256;
        final_ms = time::elapsed_milliseconds(phase_start);
    }
    // The total is read while the line is written, so it also contains the replay and the final
    // refresh. With 900, 400, 300 and 50 ms for the four parts, 100 ms of replay and 150 ms of
    // refresh, it is at least 1900 and not 1650.
    build_services::append_bounded_log_line(
        run.log,
        fmt::format("[Timing DIAG] ESP32 NativeRelink sketch={}ms link={}ms artifacts={}ms size={}ms "
                    "total={}ms",
                    sketch_ms, link_ms, artifacts_ms, size_ms, time::elapsed_milliseconds(route_start)));
    // Only a plan from the library check has these times. The linkerSpawn figure repeats the link
    // time above, which for a sealed link includes binding and verifying the outputs.
    if (plan.prepare_total_ms && plan.prepare_capture_ms) {
        build_services::append_bounded_log_line(
            run.log, fmt::format("[Timing DIAG] ESP32 NativeRelink evidence prepareTotal={}ms prepareCapture={}ms "
                                 "preLinkRefresh={}ms linkerSpawn={}ms finalRefreshCommit={}ms",
                                 *plan.prepare_total_ms, *plan.prepare_capture_ms, refresh_ms, link_ms, final_ms));
    }
    // The log is rendered after the last line has been added; text appended to it later would not
    // reach the outcome. Without a replay the manifest hash stays empty.
    return Esp32NativeRelinkOutcome{build_services::render_bounded_log(run.log), std::move(summary),
                                    run.output.warning_lines, std::move(manifest_sha256)};
}

}  // namespace zarn::engine::native_relink::esp32
