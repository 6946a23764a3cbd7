#include "cli/compile/compile_pipeline.hpp"

#include <algorithm>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/runtime/processors.hpp"
#include "cli/compile/build_documents.hpp"
#include "cli/compile/build_steps.hpp"
#include "cli/compile/build_watch.hpp"
#include "cli/compile/compile_units.hpp"
#include "cli/compile/core_archive.hpp"
#include "cli/compile/core_stage.hpp"
#include "cli/compile/firmware_link.hpp"
#include "cli/compile/include_discovery.hpp"
#include "cli/compile/kept_library_index.hpp"
#include "cli/compile/library_discovery.hpp"
#include "cli/compile/object_reuse.hpp"
#include "cli/compile/sketch_prototypes.hpp"
#include "engine/build_services/special_includes.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/platform_config/recipe_arguments.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::cli::compile {

namespace platform_config = engine::platform_config;

namespace {

using namespace steps;
namespace libfs = engine::libraries;

// The compiles of the sketch's other files, its libraries and the variant, on a thread of their own while
// the prototypes are written and the sketch compiled. When the build ends first they are stopped and
// waited for; their objects stay listed in the journal for the next build.
class CompilesBeside {
public:
    CompilesBeside(Build& build, std::vector<HeadedCommand> commands)
        : m_build(build), m_commands(std::move(commands)), m_context(build.context) {
        // No thread when there is nothing to compile beside (an edit of the sketch's main file alone).
        if (m_commands.empty()) {
            return;
        }
        m_result = std::async(std::launch::async, [this] {
            return run_parallel(m_commands, m_build.jobs, m_build.working_folder, m_build.console,
                                m_context.context, m_build.slots.get(), JobPriority::foreground);
        });
    }
    CompilesBeside(const CompilesBeside&) = delete;
    CompilesBeside& operator=(const CompilesBeside&) = delete;
    ~CompilesBeside() {
        if (m_result.valid()) {
            engine::build_services::request_build_cancel(*m_context.context);
            m_result.wait();
        }
    }

    Result<void> wait() { return m_result.valid() ? m_result.get() : Result<void>(); }

private:
    Build& m_build;
    std::vector<HeadedCommand> m_commands;
    ChildBuildContext m_context;
    std::future<Result<void>> m_result;
};

// The sketch's translation unit, compiled once its prototypes are written: the compile ahead's run when it
// guessed right, else a compile now unless its object is up to date.
Result<void> compile_translation_unit(Build& build, const SketchFiles& files, const SourceUnit& unit,
                                      const std::vector<std::string>& command, SketchCompileAhead* ahead) {
    if (ahead) {
        // The compile ahead's run is the unit's compile, its errors and warnings included. Without one the
        // unit is compiled now: a stopped compile ahead leaves no object.
        if (auto run = ahead->finish(command)) {
            build.console.verbose_line(stage_heading(Stage::sketch), platform_config::printable_command(command));
            ZARN_TRY(report_output(std::move(*run), build.console));
        } else {
            const JobSlots::Slot slot(*build.slots, JobPriority::foreground);
            ZARN_TRY(run_reported(stage_heading(Stage::sketch), command, build.working_folder, build.console,
                                  build.context));
        }
        return build.journal->end({translation_object(files)});
    }
    CompilePlan plan;
    ZARN_TRY(plan_compiles(build, {unit}, {command}, plan, stage_heading(Stage::sketch)));
    if (plan.pending.empty()) {
        return {};
    }
    ZARN_TRY(build.journal->begin(plan.pending_objects));
    {
        const JobSlots::Slot slot(*build.slots, JobPriority::foreground);
        ZARN_TRY(run_reported(stage_heading(Stage::sketch), command, build.working_folder, build.console,
                              build.context));
    }
    return build.journal->end(plan.pending_objects);
}

// From the discovery's include folders to the size report. Every compile but the translation unit's starts
// beside the prototypes unless a platform prebuild hook comes first.
Result<void> compile_and_link(Build& build, const SketchFiles& files,
                              const std::vector<std::string>& includes, SketchCompileAhead* ahead,
                              CoreStage& core) {
    // Without hooks before the compiles the prototypes need nothing of what follows: their preprocessor
    // and ctags runs go on beside the listing and the compiles, off the link's path.
    const bool prototypes_beside =
        build.request.scope == CompileScope::full && !core.waits_for_prebuild_hooks();
    std::future<Result<void>> prototypes;
    if (prototypes_beside) {
        prototypes = std::async(std::launch::async, [&build, &files, &includes, ahead] {
            return write_translation_unit(build, files, includes, ahead);
        });
    }
    const std::vector<SourceUnit> sketch = sketch_units(build, files, includes);
    const std::string variant_path = property(build.properties, "build.variant.path");
    const std::vector<SourceUnit> variant =
        variant_path.empty() ? std::vector<SourceUnit>{}
                             : folder_units(build, variant_path, source_files_in(variant_path, false));

    // Each stage's header is printed when its first line is: the stages' commands overlap.
    CompilePlan plan;
    Commands sketch_compiles = ZARN_TRY(list_units(build, sketch, plan));
    // The translation unit is compiled once its prototypes are written, the other sources before.
    const std::vector<std::string> translation_compile = sketch_compiles.front();
    ZARN_TRY(plan_compiles(build, {sketch.begin() + 1, sketch.end()},
                           {sketch_compiles.begin() + 1, sketch_compiles.end()}, plan,
                           stage_heading(Stage::sketch)));
    std::vector<SourceUnit> libraries;
    for (const std::size_t index : build.used_libraries) {
        const std::vector<SourceUnit> units = library_units(build, build.libraries[index], includes);
        ZARN_TRY(plan_units(build, units, plan, library_heading(build.libraries[index].name)));
        libraries.insert(libraries.end(), units.begin(), units.end());
    }
    ZARN_TRY(plan_units(build, variant, plan, stage_heading(Stage::core)));
    for (CompileCommand& row : ZARN_TRY(core.database())) {
        plan.database.push_back(std::move(row));
    }
    ZARN_TRY(write_text(build.build_path / "compile_commands.json", compile_commands_json(plan.database)));
    if (build.request.scope == CompileScope::compilation_database_only) {
        return write_translation_unit(build, files, includes, ahead);
    }

    std::optional<CompilesBeside> others;
    const auto start_compiles = [&]() -> Result<void> {
        for (const std::string_view stage : {"sketch.prebuild", "libraries.prebuild", "core.prebuild"}) {
            ZARN_TRY(run_hooks(build, stage));
        }
        if (!core.started()) {
            core.start();
        }
        build.slots->open_to_background();
        ZARN_TRY(build.journal->begin(plan.pending_objects));
        others.emplace(build, plan.pending);
        return {};
    };
    if (prototypes_beside) {
        ZARN_TRY(start_compiles());
        ZARN_TRY(prototypes.get());
    } else {
        ZARN_TRY(write_translation_unit(build, files, includes, ahead));
        ZARN_TRY(start_compiles());
    }
    ZARN_TRY(compile_translation_unit(build, files, sketch.front(), translation_compile, ahead));
    const auto compiled = others->wait();
    // Compiles killed by a cancelled build may leave objects half written: they stay listed.
    ZARN_TRY(engine::build_services::check_build_canceled(build.context));
    ZARN_TRY(build.journal->end(plan.pending_objects));
    ZARN_TRY(compiled);
    ZARN_TRY(core.finish());
    // The headers of stages that printed nothing, before the link's.
    build.console.head(stage_heading(Stage::sketch));
    for (const std::size_t index : build.used_libraries) {
        build.console.head(library_heading(build.libraries[index].name));
    }
    build.console.head(stage_heading(Stage::core));
    for (const std::string_view stage : {"sketch.postbuild", "libraries.postbuild", "core.postbuild"}) {
        ZARN_TRY(run_hooks(build, stage));
    }
    ZARN_TRY(core.archive());
    // The core's copy into the build cache goes on beside the link and the steps after it.
    const std::jthread publication = core.offer_to_cache();

    std::vector<std::string> objects = sketch_link_objects(sketch);
    for (std::string& object : objects_of(libraries)) {
        objects.push_back(std::move(object));
    }
    for (std::string& object : objects_of(variant)) {
        objects.push_back(std::move(object));
    }
    ZARN_TRY(report_size(build, ZARN_TRY(link(build, objects, core.archive_digest()))));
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
    return platform::fs::disk::is_file(original) ? original.string() : file;
}

// From the sketch's files to the size report.
Result<void> compile_sketch(Build& build, bool reusable, CoreStage& core) {
    const SketchFiles files = ZARN_TRY(prepare_sketch(build));
    std::optional<SketchCompileAhead> ahead = ZARN_TRY(start_sketch_compile_ahead(build, files));

    std::vector<DiscoveryItem> queue;
    // An edit that keeps the prototypes reaches the headers the last build's discovery followed.
    queue.push_back({files.merged,
                     files.prototypes_edit ||
                         (files.merged_unchanged &&
                          object_is_up_to_date(files.translation, translation_object(files), *build.looks)),
                     path_string(files.preprocessed)});
    for (const SourceUnit& unit : sketch_units(build, files, {})) {
        if (unit.source != files.translation) {
            queue.push_back({unit.source, object_is_up_to_date(unit.source, unit.object, *build.looks)});
        }
    }
    const std::vector<std::string> includes = ZARN_TRY(discover_libraries(build, std::move(queue), reusable));
    build.console.head(stage_heading(Stage::discovery));
    return compile_and_link(build, files, includes, ahead ? &*ahead : nullptr, core);
}

// From the prebuild hooks to the size report, in the prepared build folder. The core's compiles start
// at once unless a platform hook comes first, before the libraries are read; when one of them fails the
// build stops with its error.
Result<void> build_sketch(Build& build, bool reusable) {
    ZARN_TRY(run_hooks(build, "prebuild"));
    CoreStage core(build);
    if (build.request.scope == CompileScope::full && !core.waits_for_prebuild_hooks()) {
        core.start();
    }
    ask_base_search(build);
    // The core needs nothing of the libraries: their folders are read while its first compiles run.
    build.libraries = read_library_roots(library_roots(build), build.cache ? &*build.cache : nullptr);
    auto built = compile_sketch(build, reusable, core);
    if (!built) {
        if (auto failure = core.failure()) {
            return std::unexpected(std::move(*failure));
        }
    }
    return built;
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
    // OpenSSL loads its providers on the first digest (about 2 ms), which the build's keys need before
    // the discovery: loaded meanwhile, beside the configuration and the board's properties.
    const auto digests_ready = std::async(std::launch::async, [] { (void)hash::sha256_hex(""); });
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
                           : default_build_folder(request.default_builds, build.sketch.folder));
    std::error_code no_working_folder;
    build.working_folder = stdfs::current_path(no_working_folder);
    if (no_working_folder) {
        return fail("Can't read the working folder: {}", no_working_folder.message());
    }
    build.board = ZARN_TRY(request.board);
    build.properties = ZARN_TRY(resolve_properties(request, build.board, build.sketch, build.build_path));
    CompiledBuild compiled{build.build_path, {}};
    const platform_config::RecipeValues outside = outside_values(build.sketch, build.build_path);
    for (const auto& [key, value] : build.properties) {
        compiled.properties.push_back(key + "=" + platform_config::replace_markers(value, outside));
    }
    std::sort(compiled.properties.begin(), compiled.properties.end());
    if (request.show_properties != ShowProperties::none) {
        for (const std::string& line : compiled.properties) {
            console.line(line);
        }
        return compiled;
    }
    const std::string platform_path = property(build.properties, "runtime.platform.path");
    console.verbose_line(fmt::format("FQBN: {}", request.fqbn));
    console.verbose_line(fmt::format("Using board '{}' from platform in folder: {}",
                                     build.board.board_id, platform_path));
    console.verbose_line(fmt::format("Using core '{}' from platform in folder: {}",
                                     property(build.properties, "build.core"), platform_path));
    console.verbose_line("");
    build.jobs = request.jobs > 0 ? request.jobs : runtime::available_processors();
    build.slots = std::make_unique<JobSlots>(build.jobs);
    build.base_includes = platform_config::core_include_folders(build.properties);
    if (request.scope == CompileScope::full && request.build_cache) {
        if (auto cache = BuildCache::open(*request.build_cache)) {
            build.cache = std::move(*cache);
        } else {
            console.verbose_line(fmt::format("Not using the build cache: {}", cache.error().message));
        }
    }
    build.looks = std::make_unique<platform::fs::FirstLooks>(
        build.cache ? std::vector{build.build_path, request.build_cache->folder}
                    : std::vector{build.build_path});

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
    compiled.after_answer = std::move(build.after_answer);
    return compiled;
}

}  // namespace zarn::cli::compile
