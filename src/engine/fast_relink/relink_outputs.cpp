/*
 * Brings an existing build folder up to date without a full build: it restores or compiles stale
 * dependency objects, compiles the sketch unit, links the ELF, then makes upload images and a size
 * summary from it. run_fast_relink prepares and gates the inputs first and then runs these stages
 * in a fixed order; an error from a stage ends the run. The stages share one RelinkRun, which
 * carries the request, compile rows, properties and log. Compiling sets the sketch object that
 * linking takes, and linking makes the ELF that the images and the size tool read. Object tests,
 * the early size run and the EEPROM image work on other threads beside the main one.
 */
#include <algorithm>
#include <future>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/build_services/build_folder_documents.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/build_services/worker_pool.hpp"
#include "engine/fast_relink/build_folder_predicates.hpp"
#include "engine/fast_relink/ccdb_rewrite.hpp"
#include "engine/fast_relink/ccdb_synthesis.hpp"
#include "engine/fast_relink/core_archive.hpp"
#include "engine/fast_relink/dependency_cache.hpp"
#include "engine/fast_relink/esp32_release.hpp"
#include "engine/fast_relink/relink_properties.hpp"
#include "engine/fast_relink/relink_run.hpp"
#include "engine/fast_relink/root_sketch.hpp"
#include "engine/native_relink/esp32/artifact_set.hpp"
#include "engine/pipeline/build_output/size_report.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::fast_relink::relink {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;
using build_services::is_sketch_unit_entry;
using path_text::path_to_text;

namespace {

constexpr std::size_t k_max_parallelism = 8;

// What to do with a dependency object: leave it, hand its row straight to the compiler, or ask the
// object cache first and compile when that gives nothing.
enum class ObjectState { current, compile, from_cache };

// Tests run from the cheapest to the dearest, so the listed inputs are looked at only for an
// object at least as new as its source. Several pool threads call this with the same run, so
// whatever it touches there must bear concurrent use.
ObjectState object_state(RelinkRun& run, const CompileCommandEntry& row, const fs::path& object,
                         const fs::path& source) {
    // Either flag overrides the file times: an object newer than all its inputs may still have
    // been built with other include paths. A missing object or source also ends here, before its
    // time is asked for.
    if (run.request.include_set_changed || run.refreshed || !platform::fs::disk::exists(object) ||
        !platform::fs::disk::exists(source)) {
        return ObjectState::from_cache;
    }
    const auto object_time = platform::fs::file_modified_millis(object);
    // Equal times do not count as stale. With the object at 1000, a source at 1001 sends the row
    // to the cache, while a source at 1000 goes on to the dependency test.
    if (object_time < platform::fs::file_modified_millis(source)) {
        return ObjectState::from_cache;
    }
    // The source is not newer than the object here, so a later time comes from another input, and
    // the row is compiled without asking the cache. Object 1000 against newest input 1200 gives
    // compile; against 1000 it gives current.
    const auto inputs = newest_dependency_mtime(row, object, source, run.inputs);
    return object_time < inputs ? ObjectState::compile : ObjectState::current;
}

// Both endings carry the same keys in the same order, so whoever reads the line finds each field
// whether or not the counters could be read.
std::string ccache_line(std::uint64_t duration, std::uint64_t considered, std::uint64_t restored,
                        std::uint64_t compiled, bool available, const std::optional<CcacheStats>& before,
                        const std::optional<CcacheStats>& after, std::uint64_t probe_ms) {
    const std::string head = fmt::format(
        "[Timing DIAG] fast_relink_dependency_objects duration_ms={} considered_objects={} "
        "restored_objects={} compiled_objects={} ccache_available={} ",
        duration, considered, restored, compiled, available);
    // The comparisons keep the differences from going below zero when the counters were reset
    // between the probes. Hits of 120 and then 135 give a delta of 15, but 120 and then 3 give
    // unknown. Both probes are also absent when nothing had to be compiled. The counters are
    // global, so other builds running meanwhile are counted too.
    if (before && after && after->hits >= before->hits && after->misses >= before->misses) {
        return head + fmt::format(
                          "ccache_metrics_available=true ccache_metrics_scope=global_best_effort "
                          "ccache_hits_delta={} ccache_misses_delta={} ccache_probe_ms={}",
                          after->hits - before->hits, after->misses - before->misses, probe_ms);
    }
    return head + fmt::format(
                      "ccache_metrics_available=false ccache_metrics_scope=unavailable "
                      "ccache_hits_delta=unknown ccache_misses_delta=unknown ccache_probe_ms={}",
                      probe_ms);
}

// Adds to probe_ms instead of setting it, so the probes before and after the compile sum up. The
// stage's duration_ms includes that time as well.
std::optional<CcacheStats> timed_stats(const RelinkRun& run, std::uint64_t& probe_ms) {
    const auto start = std::chrono::steady_clock::now();
    auto stats = read_ccache_stats(run.request.toolchain_root, run.ccache, run.context);
    probe_ms += time::elapsed_milliseconds(start);
    return stats;
}

// Copies the freshly compiled objects into the dependency object cache; a failed store only warns.
Result<void> store_compiled_objects(const RelinkRun& run, const std::vector<CompileCommandEntry>& pending,
                                    std::size_t parallelism) {
    const auto store_start = std::chrono::steady_clock::now();
    for (const CompileCommandEntry& row : pending) {
        const auto object = build_services::ccdb_entry_output_path(row);
        // A row became pending because it had an output path, so losing it here is a broken
        // invariant and ends the run, unlike a store that fails.
        if (!object) {
            return fail("validated dependency entry lost its -o output");
        }
        auto stored =
            store_dependency_object(run.cache_scope(), build_services::resolve_entry_path(row), *object, row);
        if (!stored) {
            run.emit(fmt::format("[WARN] Fast Relink: dependency cache store failed ({}): {}", row.file,
                                 stored.error().message));
        }
    }
    run.emit(fmt::format("[Timing DIAG] dependency proof store: {} object(s) in {}ms (parallel={})",
                         pending.size(), time::elapsed_milliseconds(store_start),
                         std::min(pending.size(), parallelism)));
    return {};
}

// One row to test, with its paths worked out once. The pointer leads into run.rows, so that vector
// must not be changed while these rows are in use.
struct DependencyRow {
    const CompileCommandEntry* row;
    fs::path object;
    fs::path source;
};

// How each dependency row's object stands. The rows are tested side by side: each test reads the
// object's depfile and looks at every input it lists, which for a whole Core costs more than the rest
// of the stage.
Result<std::vector<ObjectState>> object_states(RelinkRun& run, const std::vector<DependencyRow>& rows) {
    const std::size_t workers = build_services::evidence_worker_count(rows.size());
    auto states = build_services::first_failure_or_all(build_services::run_chunked_pool(
        std::span<const DependencyRow>(rows), build_services::chunk_size_for(rows.size(), workers),
        build_services::k_dependency_test_worker_failed, [&](std::span<const DependencyRow> part) {
            std::vector<ObjectState> chunk;
            for (const DependencyRow& each : part) {
                chunk.push_back(object_state(run, *each.row, each.object, each.source));
            }
            return chunk;
        }));
    if (!states) {
        return fail(states.error());
    }
    // The caller pairs states with rows by index, so the chunks must be joined in row order with
    // one state for each row. With chunks of 3 and 2, the first state of the second chunk belongs
    // to row 3, counting from 0.
    std::vector<ObjectState> joined;
    for (const std::vector<ObjectState>& chunk : *states) {
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    return joined;
}

// All states are settled before the first object is restored or compiled, so the parallel tests do
// not see objects change under them. Restoring then goes row by row on this thread, and what is
// left is compiled as one batch.
Result<void> compile_dependency_objects(RelinkRun& run) {
    const auto start = std::chrono::steady_clock::now();
    // Keeps the job count from 1 to 8: a request for 0 jobs gives 1, 6 stays 6, and 32 gives 8.
    const std::size_t parallelism = std::clamp<std::size_t>(run.request.jobs, 1, k_max_parallelism);
    std::vector<DependencyRow> rows;
    for (const CompileCommandEntry& row : run.rows) {
        // The sketch unit has its own stage. A row without an output path is passed over here, but
        // link_objects later refuses it.
        if (auto object = build_services::ccdb_entry_output_path(row); object && !is_sketch_unit_entry(row)) {
            rows.push_back({&row, std::move(*object), build_services::resolve_entry_path(row)});
        }
    }
    const std::uint64_t considered = rows.size();
    const std::vector<ObjectState> states = ZARN_TRY(object_states(run, rows));
    std::uint64_t restored = 0;
    std::vector<CompileCommandEntry> pending;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& [row, object, source] = rows[index];
        if (states[index] == ObjectState::current) {
            continue;
        }
        // Three outcomes: a restored object finishes the row, an object not in the cache falls
        // through quietly, and a cache error warns and falls through. The last two end in a
        // compile, so trouble with the cache costs time but not the build.
        if (states[index] == ObjectState::from_cache) {
            auto back = restore_dependency_object(run.cache_scope(), *row, source, object);
            if (back && *back) {
                ++restored;
                continue;
            }
            if (!back) {
                run.emit(fmt::format("[WARN] Fast Relink: dependency cache restore failed ({}): {}",
                                     row->file, back.error().message));
            }
        }
        // The compiler does not create the folder of its -o path, so it must stand before the row
        // runs. A bare file name has no parent to create.
        if (object.has_parent_path()) {
            std::error_code error;
            fs::create_directories(object.parent_path(), error);
            if (error) {
                return fail(error.message());
            }
        }
        pending.push_back(*row);
    }
    if (restored > 0) {
        run.emit(fmt::format("[INFO] Fast Relink: restored {} dependency object(s) from cache.", restored));
    }
    std::uint64_t probe_ms = 0;
    std::optional<CcacheStats> before;
    std::optional<CcacheStats> after;
    std::uint64_t compiled = 0;
    if (!pending.empty()) {
        before = timed_stats(run, probe_ms);
        // Affects the wording of an error only. A batch that runs several compiles gets a prefix
        // naming the stage; a single row or a single job passes the runner's error on unchanged.
        const bool parallel = pending.size() > 1 && parallelism >= 2;
        std::vector<Result<std::string>> outputs =
            run_ccdb_entries_parallel(pending, parallelism, run.ccache, run.context);
        // Outputs enter the log in the order of the results. The first failed one ends the stage,
        // so nothing of this batch is then verified or stored in the cache.
        for (Result<std::string>& output : outputs) {
            if (!output) {
                if (parallel) {
                    return fail("dependency compile failed: {}", output.error().message);
                }
                return std::unexpected(std::move(output.error()));
            }
            build_services::append_build_log_chunk(run.log, run.output, *output);
            ++compiled;
        }
        // Must come before the store: an object that fails this check would otherwise enter the
        // cache and be restored by later runs.
        ZARN_TRY(verify_compiled_dependency_objects(pending));
        ZARN_TRY(store_compiled_objects(run, pending, parallelism));
        after = timed_stats(run, probe_ms);
    }
    if (compiled > 0) {
        run.emit(fmt::format("[INFO] Fast Relink: compiled {} dependency object(s) before link.", compiled));
    }
    // Sent even when every object was current. In that case restored and compiled are 0 and the
    // ccache deltas read unknown.
    run.emit(ccache_line(time::elapsed_milliseconds(start), considered, restored, compiled,
                         !run.ccache.empty(), before, after, probe_ms));
    return {};
}

// Quoting each token shows in an error text where one argument ends and the next begins, even when
// an argument contains spaces.
std::string token_list(const std::vector<std::string>& tokens) {
    std::vector<std::string> quoted;
    for (const std::string& token : tokens) {
        quoted.push_back(build_services::quoted_text_literal(token));
    }
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// A directory of nothing but white space counts as not given. Any other text becomes the path as
// it stands; the trimmed form serves only for the test.
std::optional<fs::path> blank_or(std::string_view directory) {
    if (text::trim_white_space(directory).empty()) {
        return std::nullopt;
    }
    return fs::path(directory);
}

// The sketch row run from its argument list, else from its command text.
Result<build_services::ManagedOutput> run_sketch_row(const RelinkRun& run, const CompileCommandEntry& row,
                                                     const RunPlace& place) {
    if (!row.arguments.empty()) {
        auto output = run_compile_command_line(row.arguments, place, run.context);
        // An error here means the runner itself failed. A compiler that ran and exited with a
        // nonzero status comes back as ordinary output, and compile_sketch judges it.
        if (!output) {
            return fail_with_cause("sketch compile spawn failed: " + row.arguments.front(),
                                   std::move(output.error()));
        }
        return output;
    }
    if (text::trim_white_space(row.command).empty()) {
        return fail("compile_commands entry has no runnable command");
    }
    return run_recipe_line(run, row.command, place, "failed sketch shell: ", "failed sketch tokens: ");
}

// Compiles the sketch on every call, with no time test and no object cache. run.sketch_object is
// set only at the end, once the object file is seen on disk, and link_objects relies on it.
Result<void> compile_sketch(RelinkRun& run) {
    const CompileCommandEntry& row = run.sketch_row;
    if (!platform::fs::disk::exists(fs::path(row.file))) {
        return fail("sketch translation missing after compile DB refresh: {}", row.file);
    }
    run.events.progress(20.0F, "Fast Relink: compiling sketch unit...");
    run.emit(fmt::format("[Timing DIAG] relink pre-sketch-compile: {}ms", run.elapsed_ms()));
    const auto start = std::chrono::steady_clock::now();
    // Paths in a compile database entry may be relative to its directory, so the compiler is
    // started there when one is given.
    const RunPlace place = run.place(blank_or(row.directory));
    // Serves the failure text only. With an argument list it names just the compiler, the first
    // argument; without one it holds the whole command.
    const std::string command = row.arguments.empty() ? row.command : row.arguments.front();
    const build_services::ManagedOutput output = ZARN_TRY(run_sketch_row(run, row, place));
    if (output.status != 0) {
        return fail("sketch compile failed:\nCMD:\n{}\nSTDOUT:\n{}\nSTDERR:\n{}", command,
                    text::to_valid_utf8(output.stdout_bytes), text::to_valid_utf8(output.stderr_bytes));
    }
    build_services::append_build_log_chunk(run.log, run.output, output.stdout_bytes);
    build_services::append_build_log_chunk(run.log, run.output, output.stderr_bytes);
    const auto object = build_services::ccdb_entry_output_path(row);
    if (!object) {
        return fail("cannot infer sketch object path from compile command");
    }
    run.emit(fmt::format("[Timing DIAG] sketch GCC compile: {}ms", time::elapsed_milliseconds(start)));
    // A zero exit status does not prove that the expected file was written, so the object is
    // looked for before the link depends on it.
    if (!platform::fs::disk::exists(*object)) {
        return fail("sketch object missing after compile: {}", path_to_text(*object));
    }
    run.sketch_object = *object;
    return {};
}

// The dependency objects the link takes: one per source, Core objects left to the archive.
Result<std::vector<fs::path>> link_objects(const RelinkRun& run) {
    std::vector<fs::path> objects;
    std::set<std::string> seen;
    for (const CompileCommandEntry& row : run.rows) {
        if (is_sketch_unit_entry(row)) {
            continue;
        }
        const auto object = build_services::ccdb_entry_output_path(row);
        if (!object) {
            return fail("validated Fast Relink CCDB entry lost its -o output");
        }
        // This test stands before the file check, so a Core object may be absent from disk: the
        // link takes the Core from the archive, not from these objects.
        if (is_build_core_dir(run.request.build_path, *object)) {
            continue;
        }
        // Skipping the object would surface only later, as undefined symbols or as a firmware
        // lacking code. The error names both object and source. The test comes before the
        // duplicate check, so the object of a repeated source must exist too.
        if (!platform::fs::disk::is_plain_file(*object)) {
            return fail("Fast Relink refuses to omit a missing/non-regular dependency object: {} (source {})",
                        path_to_text(*object), row.file);
        }
        // The first row for a source wins. If a.cpp is listed with x/a.o and then y/a.o, only
        // x/a.o is linked; both would define the same symbols. Canonical paths let different
        // spellings of one source meet.
        if (seen.insert(build_services::canonicalize_lenient(build_services::resolve_entry_path(row)))
                .second) {
            objects.push_back(*object);
        }
    }
    // The sketch row was skipped in the loop, so its object is added here, unless a dependency row
    // already gave the same path.
    if (std::ranges::find(objects, run.sketch_object) == objects.end()) {
        objects.push_back(run.sketch_object);
    }
    // Sorting makes the link order independent of the order of the database rows. It also has to
    // precede std::unique, which drops only neighbouring repeats: b.o, a.o, b.o becomes a.o, b.o,
    // b.o and then a.o, b.o.
    std::ranges::sort(objects, {}, [](const fs::path& path) { return path_to_text(path); });
    objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
    return objects;
}

// The archive as a recipe names it, relative to the build folder. With build folder /b,
// /b/core/core.a gives core/core.a. An archive outside it, such as /c/core.a, would start with
// "..", so its bare name core.a is used, or a fixed text when that name is not valid UTF-8.
std::string archive_file_text(const fs::path& archive, const fs::path& build_path) {
    const fs::path relative = archive.lexically_relative(build_path);
    if (!relative.empty() && *relative.begin() != "..") {
        return text::replace_all(path_to_text(relative), "\\", "/");
    }
    const std::string name = archive.filename().native();
    return text::is_valid_utf8(name) ? name : std::string("core/core.a");
}

Result<void> link_firmware(RelinkRun& run) {
    run.events.progress(55.0F, "Fast Relink: linking ELF...");
    std::vector<std::string> objects;
    for (const fs::path& object : ZARN_TRY(link_objects(run))) {
        objects.push_back(to_command_line_path(object));
    }
    // Looked up before the rebuild, which puts the archive in place; afterwards a recovery could
    // no longer be told from a normal run.
    const bool archive_missing = !platform::fs::disk::exists(locate_core_archive(run.request.build_path));
    const fs::path archive =
        ZARN_TRY(rebuild_core_archive(run.request.build_path, run.properties, run.context));
    if (archive_missing) {
        run.emit(
            fmt::format("[INFO] Fast Relink: recovered missing core archive at {}", path_to_text(archive)));
    }
    // Object and archive paths come from library file names: each stays one argument.
    const platform_config::RecipeValues values{
        {"object_files", std::move(objects)},
        {"archive_file_path", to_command_line_path(archive)},
        {"archive_file", archive_file_text(archive, run.request.build_path)}};
    run.emit(fmt::format("[Timing DIAG] relink pre-link (obj collect): {}ms", run.elapsed_ms()));
    const auto start = std::chrono::steady_clock::now();
    // The same values go to both calls: the pattern first gets its placeholders marked, and
    // run_recipe_line fills them in after splitting the line into words. That is how the single
    // object_files entry can grow into many arguments.
    const build_services::ManagedOutput output =
        ZARN_TRY(run_recipe_line(run, platform_config::mark_placeholders(run.link_pattern, values),
                                 run.place(), "fail link shell: ", "fail link tokens: ", values));
    if (output.status != 0) {
        return fail("link failed: {}", text::to_valid_utf8(output.stderr_bytes));
    }
    build_services::append_build_log_chunk(run.log, run.output, output.stdout_bytes);
    build_services::append_build_log_chunk(run.log, run.output, output.stderr_bytes);
    // EarlySize forms the same path from the project name, so a change to the name here must be
    // made there too.
    const fs::path elf = run.request.build_path / (run.project_name + ".elf");
    run.emit(fmt::format("[Timing DIAG] GCC link: {}ms", time::elapsed_milliseconds(start)));
    if (!platform::fs::disk::exists(elf)) {
        return fail("link output missing: {}", path_to_text(elf));
    }
    return {};
}

// The recipes that turn the ELF into upload images on boards other than ESP32, in their order.
constexpr std::string_view k_image_recipes[] = {
    "recipe.objcopy.partitions.bin.pattern",
    "recipe.objcopy.bin.pattern",
    "recipe.objcopy.hex.pattern",
    "recipe.objcopy.hex.1.pattern",
    "recipe.objcopy.hex.2.pattern",
    "recipe.objcopy.hex.3.pattern",
    "recipe.hooks.objcopy.postobjcopy.4.pattern",
};

// The EEPROM image goes along with the HEX, so no image of an earlier build stays beside the new firmware.
constexpr std::string_view k_eeprom_recipe = "recipe.objcopy.eep.pattern";

// An ESP32 board's image recipes, all required, from its complete platform properties.
constexpr std::string_view k_esp32_image_recipes[] = {
    "recipe.hooks.prebuild.4.pattern",
    "recipe.objcopy.partitions.bin.pattern",
    "recipe.objcopy.bin.pattern",
    "recipe.hooks.objcopy.postobjcopy.4.pattern",
};

// These two keys also stand in the recipe lists above and are compared by their text. An entry
// spelled differently would run without its special handling.
constexpr std::string_view k_partitions_key = "recipe.objcopy.partitions.bin.pattern";
constexpr std::string_view k_flash_args_key = "recipe.hooks.objcopy.postobjcopy.4.pattern";
constexpr auto k_partition_retry_pause = std::chrono::milliseconds(75);

// Images the relink does not make (the bootloader is merged in only by a full build): removed, so an
// upload never takes one of an earlier firmware.
void remove_bootloader_images(const RelinkRun& run) {
    // For a project named blink this removes blink.with_bootloader.hex and
    // blink.with_bootloader.bin. It runs before the image recipes, and an absent file is no error.
    for (const std::string_view suffix : {".with_bootloader.hex", ".with_bootloader.bin"}) {
        std::error_code ignored;
        fs::remove(run.request.build_path / (run.project_name + std::string(suffix)), ignored);
    }
}

// What the images are made from: the recipes and, on ESP32, the artifact set they must complete.
struct ImageRecipes {
    // Held by reference, so the map must outlive this object and any task that uses it.
    const PlatformPropertyMap& properties;
    // Also serves as the switch for ESP32 rules: when set, a recipe that is not found or a
    // partition table that cannot be prepared is an error, and flash_args may be written directly.
    // Null means another board.
    const native_relink::esp32::Esp32NativeArtifactSet* esp32 = nullptr;
};

// The partition table prepared in the build folder; none when it cannot be, which only an ESP32 board
// refuses.
Result<std::optional<fs::path>> prepare_partitions(const RelinkRun& run, const ImageRecipes& recipes) {
    const auto table = build_services::resolve_esp32_partitions(recipes.properties, run.request.build_path,
                                                                run.request.board);
    if (!table && recipes.esp32) {
        return fail("ESP32 Fast Relink could not safely prepare the resolved partitions.csv");
    }
    if (table && *table != run.request.build_path / "partitions.csv") {
        run.emit(fmt::format("[INFO] Fast Relink artifact: prepared partitions.csv from {}",
                             path_to_text(*table)));
    }
    return table;
}

// Some tools report errors on standard output, so that is used when standard error holds nothing
// but white space. The result may still be empty.
std::string failure_detail(const build_services::ManagedOutput& output) {
    std::string detail(text::trim_white_space(text::to_valid_utf8(output.stderr_bytes)));
    return detail.empty() ? std::string(text::trim_white_space(text::to_valid_utf8(output.stdout_bytes)))
                          : detail;
}

// One image recipe run; a failed partition generator gets one more run on a table prepared again, and a
// failed flash_args recipe its echoes written directly.
Result<void> run_image_recipe(RelinkRun& run, const ImageRecipes& recipes, std::string_view key,
                              const std::string& recipe) {
    // Limits the loop to two runs. A partition generator that exits with 1 is run again after the
    // table is prepared and a 75 ms pause; if it exits with 1 again, the flag sends it to the
    // failure at the end. An error from the runner itself leaves at once, without a second run.
    bool retried = false;
    while (true) {
        const build_services::ManagedOutput output = ZARN_TRY(
            run_recipe_line(run, recipe, run.place(), "failed artifact shell: ", "failed artifact tokens: "));
        if (output.status == 0) {
            return {};
        }
        const std::string detail = failure_detail(output);
        // The list for other boards holds this key too, so the ESP32 set decides whether the
        // direct write applies. Elsewhere a failure of this recipe is final.
        if (key == k_flash_args_key && recipes.esp32) {
            if (const auto written =
                    ZARN_TRY(parse_flash_args_recipe_target(recipe, recipes.esp32->flash_args_path))) {
                run.emit(fmt::format(
                    "[WARN] Fast Relink artifact command failed; fallback generated flash_args ({})",
                    path_to_text(*written)));
                return {};
            }
        }
        if (key == k_partitions_key && !retried) {
            // With no table to be had, a second run would meet the same conditions, so the first
            // failure is reported instead.
            if (const auto table = build_services::resolve_esp32_partitions(
                    recipes.properties, run.request.build_path, run.request.board)) {
                retried = true;
                run.emit(
                    fmt::format("[WARN] Fast Relink artifact retry: refreshed partitions.csv from {} after "
                                "generator status {}{}",
                                path_to_text(*table), output.status,
                                detail.empty() ? std::string() : " (" + detail + ")"));
                std::this_thread::sleep_for(k_partition_retry_pause);
                continue;
            }
        }
        return fail("artifact command failed ({}, status Some({})): {} | command: {}", key, output.status,
                    detail, recipe);
    }
}

// Runs the recipes in the order of the keys and stops at the first failure, since a later recipe
// may read what an earlier one wrote.
Result<void> run_image_recipes(RelinkRun& run, const ImageRecipes& recipes,
                               std::span<const std::string_view> keys) {
    for (const std::string_view key : keys) {
        std::string recipe;
        if (recipes.esp32) {
            // A recipe not found is an error for an ESP32 board; for other boards the key is
            // passed over, as not every platform defines every image.
            recipe = ZARN_TRY(require_esp32_artifact_recipe(recipes.properties, key));
        } else if (auto found = lookup_platform_property(recipes.properties, key)) {
            recipe = std::move(*found);
        } else {
            continue;
        }
        // The table has to be in the build folder before the recipe that turns it into a binary
        // runs. On other boards a table that cannot be prepared does not stop the recipe.
        if (key == k_partitions_key) {
            ZARN_TRY(prepare_partitions(run, recipes));
        }
        // When the recipe is recognised as one that writes flash_args, the file is written here
        // and no process is started. Otherwise the recipe runs like the others.
        if (key == k_flash_args_key && recipes.esp32) {
            if (const auto written =
                    ZARN_TRY(parse_flash_args_recipe_target(recipe, recipes.esp32->flash_args_path))) {
                run.emit(fmt::format("[INFO] Fast Relink artifact: generated flash_args directly ({})",
                                     path_to_text(*written)));
                continue;
            }
        }
        ZARN_TRY(run_image_recipe(run, recipes, key, recipe));
    }
    return {};
}

// The images of a board other than ESP32. The EEPROM image needs nothing but the ELF, like the others, so
// it is made while they are; its failure is reported first, as it would come first in turn.
Result<void> make_images_and_eeprom(RelinkRun& run) {
    const ImageRecipes recipes{run.properties};
    const std::optional<std::string> eeprom = lookup_platform_property(run.properties, k_eeprom_recipe);
    // Declared after recipes and eeprom because the task refers to both. Locals are destroyed in
    // reverse order, and the destructor of a future from std::async waits for its task, so the
    // task ends before what it refers to goes.
    std::future<Result<void>> eeprom_made;
    if (eeprom) {
        // From here two threads send lines through run.events, so its log_line must bear
        // concurrent calls.
        eeprom_made = std::async(std::launch::async,
                                 [&] { return run_image_recipe(run, recipes, k_eeprom_recipe, *eeprom); });
    }
    // Kept instead of returned on failure, so that the EEPROM result can be looked at first. If
    // both fail, the EEPROM error is reported and this one is dropped.
    Result<void> listed = run_image_recipes(run, recipes, k_image_recipes);
    if (eeprom) {
        ZARN_TRY(eeprom_made.get());
    }
    return listed;
}

// The ESP32 images from the platform's complete Release recipes, which the fast profiles switch off,
// checked as one set against the new ELF.
Result<void> generate_esp32_images(RelinkRun& run) {
    const FastRelinkRequest& request = run.request;
    // Resolved anew for the Release profile instead of taken from run.properties, which belong to
    // the profile being relinked.
    auto complete = resolve_direct_build_properties(request.board, request.build_path, request.sketch_dir,
                                                    request.toolchain_root, CompileProfileKind::release);
    if (!complete) {
        return fail_with_cause("failed to resolve complete ESP32 upload artifact recipes",
                               std::move(complete.error()));
    }
    const std::string name =
        ZARN_TRY(resolve_esp32_release_properties(*complete, request.build_path, request.sketch_dir));
    // The recipes are filled in with the name resolved here. Were it not the linked one, they
    // would look for an ELF that this run did not make.
    if (name != run.project_name) {
        return fail("ESP32 artifact project name differs from the linked ELF: expected {}, got {}",
                    run.project_name, name);
    }
    // Obtained before the recipes run, because they need its flash_args_path, and verified after
    // them as the set they had to complete.
    const native_relink::esp32::Esp32NativeArtifactSet set =
        ZARN_TRY(native_relink::esp32::esp32_source_elf_artifacts(
            request.build_path, name, native_relink::esp32::PartitionImages::regenerate));
    run.emit("[INFO] Fast Relink artifact recipes: resolved and gated full ESP32 platform recipes.");
    ZARN_TRY(run_image_recipes(run, {*complete, &set}, k_esp32_image_recipes));
    ZARN_TRY(verify_esp32_upload_artifact_set(set));
    run.emit("[INFO] Fast Relink artifact gate: ESP32 upload artifact set verified.");
    return {};
}

// Gives nothing when the file cannot be examined, which EarlySize treats as no match.
std::optional<platform::fs::FileIdentity> file_identity_at(const fs::path& path) {
    const auto status = platform::fs::stat_no_follow(path);
    return status ? std::optional(platform::fs::identity_of(*status)) : std::nullopt;
}

// The size tool reads nothing but the ELF, so it runs while the upload images are made (the future's
// end waits for it on every exit). Its output counts only when the ELF is, to its change time, the one
// it read; else the tool runs again.
class EarlySize {
public:
    // The task keeps references to run and recipe, so both must outlive this object.
    // link_and_finish passes a string that lives in run.properties, which must not change until
    // the task has ended.
    EarlySize(const RelinkRun& run, const std::string& recipe)
        : m_elf(run.request.build_path / (run.project_name + ".elf")),
          m_identity(file_identity_at(m_elf)),
          m_output(std::async(std::launch::async, [&run, &recipe] {
              // Empty labels pass a runner error on without a prefix.
              return run_recipe_line(run, recipe, run.place(), "", "");
          })) {}

    // The output, when the ELF is still the one the tool read.
    std::optional<Result<build_services::ManagedOutput>> take() {
        // Waits for the tool and empties the future, so take may be called only once. The ELF is
        // compared after that wait, so an image recipe that rewrote it meanwhile is noticed.
        Result<build_services::ManagedOutput> output = m_output.get();
        if (!m_identity || file_identity_at(m_elf) != m_identity) {
            return std::nullopt;
        }
        return output;
    }

private:
    // Members are initialised in the order declared here, and that order matters: the path is
    // needed for the identity, and the identity must be read before the task starts the tool.
    // Moving m_output up would break the comparison in take.
    fs::path m_elf;
    std::optional<platform::fs::FileIdentity> m_identity;
    std::future<Result<build_services::ManagedOutput>> m_output;
};

// A size tool that fails leaves the summary empty; a runner that fails (a cancel among them) ends the relink.
Result<std::vector<std::string>> size_summary(RelinkRun& run, EarlySize* early) {
    run.events.progress(82.0F, "Fast Relink: calculating size...");
    run.emit(fmt::format("[Timing DIAG] relink pre-size (after artifacts): {}ms", run.elapsed_ms()));
    const auto recipe = run.properties.find("recipe.size.pattern");
    if (recipe == run.properties.end()) {
        return std::vector<std::string>{};
    }
    // Three cases follow: nothing, when there was no early run or the ELF has changed; an error
    // from the runner; or output that can be used.
    std::optional<Result<build_services::ManagedOutput>> taken = early ? early->take() : std::nullopt;
    if (taken && *taken) {
        // A runner started now would refuse a cancelled build; one that finished early must not hide it.
        ZARN_TRY(build_services::check_build_canceled(run.context));
    }
    // Only the first case starts the tool again. An error from the early run is passed on by the
    // next step, not tried a second time.
    Result<build_services::ManagedOutput> ran =
        taken ? std::move(*taken) : run_recipe_line(run, recipe->second, run.place(), "", "");
    const build_services::ManagedOutput output = ZARN_TRY(std::move(ran));
    if (output.status != 0) {
        return std::vector<std::string>{};
    }
    return pipeline::evaluate_size_recipe_output(run.properties, text::to_valid_utf8(output.stdout_bytes));
}

// Closes the run. Progress, tool output and summary go out as events, while the returned log gets
// the closing lines appended, so both end up with the summary and the warning count.
FastRelinkOutput complete(RelinkRun& run, std::vector<std::string> summary) {
    run.events.progress(100.0F, "Fast Relink completed");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
    const std::string_view mode = run.request.profile == CompileProfileKind::shared_fast
                                      ? "sketch-only compile + direct link + upload-artifacts"
                                      : "sketch-only compile + direct link";
    const std::uint64_t warnings = run.output.warning_lines;
    // Rendered before the closing lines are appended, because those are emitted separately below
    // and would otherwise appear twice. The string is kept in a variable since the loop's views
    // point into it.
    const std::string rendered = build_services::render_bounded_log(run.log);
    for (const std::string_view line : text::split_log_lines(rendered)) {
        run.emit(line);
    }
    build_services::append_bounded_log(
        run.log, fmt::format("[DIAG] Fast Relink completed in {:.1f}s | mode: {}\n", seconds, mode));
    for (const std::string& line : summary) {
        build_services::append_bounded_log_line(run.log, line);
    }
    run.emit(fmt::format("[INFO] Fast Relink path: {}", mode));
    for (const std::string& line : summary) {
        run.emit(line);
    }
    const std::string evidence = fmt::format("[DIAG] Compile evidence: warning_count={}", warnings);
    build_services::append_bounded_log_line(run.log, evidence);
    run.emit(evidence);
    // Moves the log out of run, so nothing may be logged to it afterwards.
    return {build_services::take_bounded_log(std::move(run.log)), std::move(summary), warnings};
}

}  // namespace

// Reaches the listener only, not run.log; text that belongs in the returned log must be appended
// there as well. The newline is added here, so callers pass lines without one.
void RelinkRun::emit(std::string_view line) const {
    events.log_line(std::string(line) + "\n");
}

std::uint64_t RelinkRun::elapsed_ms() const {
    return time::elapsed_milliseconds(start);
}

// Restoring and storing both take their scope from here, so an object is looked up under the same
// root, signature, board and toolchain it was stored with.
DependencyCacheScope RelinkRun::cache_scope() const {
    return {request.build_cache_root, override_signature, request.board, request.toolchain_root};
}

// Reads the compile database again only when the file's identity has changed. The list is shared
// and constant, so a caller holding an older one keeps it intact after a new one is read.
Result<std::shared_ptr<const std::vector<CompileCommandEntry>>> RelinkRun::database_rows() {
    // Taken before the read: a file replaced meanwhile only makes the next call read it again.
    auto status = platform::fs::stat_no_follow(ccdb_path());
    const std::optional<platform::fs::FileIdentity> identity =
        status ? std::optional(platform::fs::identity_of(*status)) : std::nullopt;
    // Without an identity there is nothing to compare, so the file is read on each such call.
    if (!identity || identity != m_database_identity) {
        // Cleared first because the read may return early with an error. The identity then stays
        // empty, and the next call reads again instead of handing out the old list.
        m_database_identity.reset();
        m_database = std::make_shared<const std::vector<CompileCommandEntry>>(
            ZARN_TRY(read_compile_commands_file(ccdb_path())));
        m_database_identity = identity;
    }
    return m_database;
}

RunPlace RelinkRun::place(std::optional<fs::path> folder) const {
    return {std::move(folder), ccache};
}

// Runs one recipe line and hands back its output whatever the exit status; callers judge the
// status. An error means that the runner failed.
Result<build_services::ManagedOutput> run_recipe_line(const RelinkRun& run, std::string_view line,
                                                      const RunPlace& place, std::string_view shell_label,
                                                      std::string_view tokens_label,
                                                      const platform_config::RecipeValues& values) {
    // A shell takes one text, so the values are put into the line itself. Without a shell the line
    // is split first and the values are filled in word by word, which keeps /my lib/core.a one
    // argument; splitting after filling would make it two.
    if (build_services::command_needs_shell(line)) {
        const std::string text = platform_config::replace_markers(line, values);
        auto output = run_tool_command(text, place, run.context);
        // The label and the expanded command are wrapped around the error only when a label is
        // given. The size runs give none and so pass the runner's error on as it is.
        if (!output && !shell_label.empty()) {
            return fail_with_cause(std::string(shell_label) + text, std::move(output.error()));
        }
        return output;
    }
    std::vector<std::string> tokens;
    for (const std::string& word : build_services::split_command_line(line)) {
        platform_config::append_value_words(word, values, tokens);
    }
    auto output = run_compile_command_line(tokens, place, run.context);
    if (!output && !tokens_label.empty()) {
        return fail_with_cause(std::string(tokens_label) + token_list(tokens), std::move(output.error()));
    }
    return output;
}

// Dependencies come first, so the sketch is not compiled when one of them fails.
Result<void> compile_relink_objects(RelinkRun& run) {
    ZARN_TRY(compile_dependency_objects(run));
    return compile_sketch(run);
}

Result<void> make_upload_artifacts(RelinkRun& run) {
    const CompileProfileKind profile = run.request.profile;
    // ESP32 boards have three ways: quick_fast makes no images, shared_fast makes the full set,
    // and any other profile is refused. Other boards make their images under every profile.
    const bool esp32 = run.request.board.package() == "esp32";
    if (esp32 && profile == CompileProfileKind::quick_fast) {
        // Upload takes the shared-fast build; the ELF must not stand beside images of an earlier one.
        ZARN_TRY(native_relink::esp32::esp32_source_elf_artifacts(
            run.request.build_path, run.project_name, native_relink::esp32::PartitionImages::regenerate));
        run.emit("[INFO] QuickFast: skipped ESP32 upload artifact packaging; upload uses SharedFast.");
        return {};
    }
    if (esp32 && profile != CompileProfileKind::shared_fast) {
        return fail("ESP32 upload artifacts need a full build");
    }
    run.events.progress(72.0F, "Fast Relink: generating upload artifacts...");
    if (esp32) {
        return generate_esp32_images(run);
    }
    remove_bootloader_images(run);
    return make_images_and_eeprom(run);
}

Result<FastRelinkOutput> link_and_finish(RelinkRun& run) {
    ZARN_TRY(link_firmware(run));
    // Started right after the link, since the tool needs the finished ELF. Without a size recipe
    // it stays empty, and size_summary then returns an empty summary.
    std::optional<EarlySize> early;
    if (const auto recipe = run.properties.find("recipe.size.pattern"); recipe != run.properties.end()) {
        early.emplace(run, recipe->second);
    }
    ZARN_TRY(make_upload_artifacts(run));
    std::vector<std::string> summary = ZARN_TRY(size_summary(run, early ? &*early : nullptr));
    return complete(run, std::move(summary));
}

}  // namespace zarn::engine::fast_relink::relink

namespace zarn::engine::fast_relink {

Result<FastRelinkOutput> run_fast_relink(const FastRelinkRequest& request, const RelinkEvents& events,
                                         RefreshLockRegistry& locks,
                                         const build_services::BuildContext& context) {
    // One run object serves a single relink, so its rows, log and cached database list are not
    // carried over to the next. Compiling starts only after gate_final_database has accepted the
    // database, because the later stages take their rows and output paths as validated.
    relink::RelinkRun run{request, events, locks, context};
    ZARN_TRY(relink::prepare_relink_inputs(run));
    ZARN_TRY(relink::prepare_relink_database(run));
    ZARN_TRY(relink::gate_final_database(run));
    ZARN_TRY(relink::compile_relink_objects(run));
    return relink::link_and_finish(run);
}

}  // namespace zarn::engine::fast_relink
