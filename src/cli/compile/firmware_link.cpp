#include "cli/compile/firmware_link.hpp"

#include <charconv>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "cli/compile/core_archive.hpp"
#include "cli/compile/intel_hex.hpp"
#include "cli/compile/link_partitions.hpp"
#include "cli/compile/size_listing.hpp"
#include "cli/compile/size_report.hpp"
#include "engine/build_services/build_libraries.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/platform_config/recipe_arguments.hpp"
#include "platform/fs/owned_folder.hpp"

namespace zarn::cli::compile::steps {

namespace platform_config = engine::platform_config;

namespace {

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
    const std::string erased(64 * 1024, static_cast<char>(0xFF));
    return write_text(build.build_path / (project + ".with_bootloader.bin"),
                      binary_pieces(image, binary_size, erased));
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
    build.console.verbose_line(platform_config::printable_command(arguments));
    const ToolRun done = ZARN_TRY(std::move(run));
    if (done.status != 0) {
        build.console.tool_output("", done.stderr_text);
        return fail(fmt::format("exit status {}", done.status));
    }
    return done.stdout_text;
}

// The size command's run, begun: where it is binutils' `size -A` of an ELF file read here as the tool reads
// it, its output is made at once; otherwise the tool runs as `how` says (beside the caller, or when asked).
std::future<Result<ToolRun>> start_size_command(const Build& build, const std::vector<std::string>& size,
                                                std::launch how) {
    if (auto listing = size_command_listing(size, build.build_path)) {
        std::promise<Result<ToolRun>> made;
        made.set_value(ToolRun{0, std::move(*listing), {}});
        return made.get_future();
    }
    return std::async(how, [size, folder = build.build_path, context = build.context] {
        return run_tool(size, folder, context);
    });
}

// The link's steps before the conversions: pre-link hooks, the link, post-link hooks. Then the
// pre-conversion hooks, the conversions and the post-conversion hooks.
constexpr std::size_t k_prelink_step = 0;
constexpr std::size_t k_link_step = 1;
constexpr std::size_t k_postlink_step = 2;
constexpr std::size_t k_first_conversion_step = 3;
constexpr std::size_t k_conversion_step = 4;

stdfs::path link_record_file(const Build& build) {
    return build.build_path / "link.cache";
}

// Where the toolchain of the link `command` keeps its answer: its program, as it is now.
std::optional<stdfs::path> partitions_entry(const Build& build, const std::vector<std::string>& command) {
    if (!build.cache || command.empty()) {
        return std::nullopt;
    }
    return build.cache->link_partitions_entry(
        fields_digest({"zarn-link-partitions-v1", command.front(), file_stamp(command.front())}));
}

// The link with the job count, writing its outputs to a folder of its own: the toolchain's answer, kept for
// every later build of the cache's board, comes from comparing its program with the recipe's. It runs only
// on processors left idle, and a cancel of its context ends it.
class PartitionCheck {
public:
    // Starts the check of the link `parallel` of the build folder `build_path`, whose outputs are named
    // `<output_prefix>...`, writing into `folder`, which it owns.
    PartitionCheck(const std::vector<std::string>& parallel, const stdfs::path& build_path,
                   const std::string& output_prefix, std::unique_ptr<platform::fs::OwnedFolder> folder,
                   stdfs::path entry, BuildCache cache, const engine::build_services::BuildContext& context)
        : m_folder(std::move(folder)),
          m_prefix(path_string(m_folder->path() / stdfs::path(output_prefix).filename())),
          m_entry(std::move(entry)),
          m_cache(std::move(cache)),
          m_context(context) {
        m_run = std::async(std::launch::async, [command = with_outputs_moved(parallel, output_prefix, m_prefix),
                                                build_path, tools = m_context.context] {
            return run_tool(command, build_path, tools, ToolPriority::idle);
        });
    }
    PartitionCheck(const PartitionCheck&) = delete;
    PartitionCheck& operator=(const PartitionCheck&) = delete;
    ~PartitionCheck() { stop(); }

    // Keeps the answer against the recipe's `program` once the check has ended. Unless `wait`, a check
    // still running is stopped and keeps that it was.
    void settle(std::string_view program, bool wait) {
        if (!m_run.valid()) {
            return;
        }
        if (!wait && m_run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            stop();
            m_cache.keep(m_entry, k_partition_check_stopped);
            return;
        }
        const auto check = m_run.get();
        if (!check) {
            return;
        }
        const auto other = read_text(stdfs::path(m_prefix + "elf"));
        const bool same = check->status == 0 && other && without_ltrans_names(*other) == program;
        m_cache.keep(m_entry, partition_verdict_text(same ? PartitionVerdict::same : PartitionVerdict::differs));
    }

private:
    void stop() {
        if (m_run.valid()) {
            engine::build_services::request_build_cancel(*m_context.context);
            m_run.wait();
        }
    }

    std::unique_ptr<platform::fs::OwnedFolder> m_folder;
    std::string m_prefix;
    stdfs::path m_entry;
    BuildCache m_cache;
    ChildBuildContext m_context;
    std::future<Result<ToolRun>> m_run;
};

std::string output_prefix(const Build& build) {
    return path_string(build.build_path / property(build.properties, "build.project_name")) + ".";
}

// The recipe's program the link just made in the build folder, without the optimiser's temporary names.
std::optional<std::string> recipe_program(const Build& build) {
    const auto program = read_text(build.build_path / (property(build.properties, "build.project_name") + ".elf"));
    return program ? std::optional(without_ltrans_names(*program)) : std::nullopt;
}

// Leaves the check of the link with the job count for after the answer, against the program the
// recipe's link just made.
void leave_partition_check(Build& build, std::vector<std::string> parallel, stdfs::path entry) {
    const auto program = recipe_program(build);
    if (!program) {
        return;
    }
    build.after_answer = [parallel = std::move(parallel), folder = build.build_path, prefix = output_prefix(build),
                          program = *program, entry = std::move(entry), cache = *build.cache] {
        if (auto outputs = cache.partition_check_folder()) {
            PartitionCheck(parallel, folder, prefix, std::move(outputs), entry, cache,
                           engine::build_services::new_build_cancel_handle())
                .settle(program, true);
        }
    };
}

// The folder's last program came from several partitions: one alone gains nothing from running side by
// side but the cost of starting the jobs.
bool had_partitions(const Build& build) {
    const auto elf = read_text(build.build_path / (property(build.properties, "build.project_name") + ".elf"));
    return elf && partitions_named(*elf) > 1;
}

// The link with its partitions side by side where the folder's last program had several and the toolchain
// gave the recipe's program so; the recipe's link otherwise. While no answer is kept, the check that gives
// one runs after the answer for a caller that takes it before the process ends, and beside the recipe's
// link, on idle processors, for one that waits for the end (`beside`, which keeps an answer only if it
// ended with the link's steps; once one was stopped, such runs check no more). A program of one partition
// needs no answer.
Result<void> link_program(Build& build, const Commands& links, std::optional<PartitionCheck>& beside) {
    const auto parallel = links.size() == 1 ? with_partition_jobs(links.front(), build.jobs) : std::nullopt;
    const auto entry = parallel ? partitions_entry(build, links.front()) : std::nullopt;
    if (!entry || !had_partitions(build)) {
        return run_all(build, links);
    }
    const auto kept = read_text(*entry);
    if (const auto verdict = kept ? parse_partition_verdict(*kept) : std::nullopt) {
        mark_used(*entry);
        return run_all(build, verdict == PartitionVerdict::same ? Commands{*parallel} : links);
    }
    const bool answered_early = build.request.answer_at == AnswerAt::answer_line;
    if (auto outputs = !answered_early && !kept ? build.cache->partition_check_folder() : nullptr) {
        beside.emplace(*parallel, build.build_path, output_prefix(build), std::move(outputs), *entry, *build.cache,
                       build.context);
    }
    ZARN_TRY(run_all(build, links));
    if (answered_early) {
        leave_partition_check(build, *parallel, *entry);
    }
    return {};
}

}  // namespace

// Links, converts and merges; skipped when the commands and the inputs' contents are those of the last
// link and its outputs are unchanged, since the same inputs give the same files. Answers the record of
// this link, with the previous size report when it still holds.
Result<LinkRecord> link(Build& build, const std::vector<std::string>& objects,
                        std::optional<KeptDigest> archive) {
    const platform_config::RecipeValues values{{"object_files", objects},
                                               {"archive_file", "core/core.a"},
                                               {"archive_file_path", path_string(core_archive(build))}};
    Commands objcopy;
    for (const std::string& key : platform_config::recipe_keys(build.properties, "recipe.objcopy.", ".pattern")) {
        objcopy.push_back(ZARN_TRY(build_recipe(build, key)));
    }
    const std::vector<Commands> steps{ZARN_TRY(hook_commands(build, "linking.prelink")),
                                      {ZARN_TRY(build_recipe(build, "recipe.c.combine.pattern", values))},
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
    KeptDigests known = previous.inputs;
    if (archive) {
        known.insert_or_assign(path_string(core_archive(build)), std::move(*archive));
    }
    LinkRecord record{link_commands(build, steps), kept_digests(inputs, known), {}, {}, {}};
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
    build.console.head(stage_heading(Stage::link));
    ZARN_TRY(run_all(build, steps[k_prelink_step]));
    std::optional<PartitionCheck> partition_check;
    ZARN_TRY(link_program(build, steps[k_link_step], partition_check));
    ZARN_TRY(run_all(build, steps[k_postlink_step]));
    // The size tool reads only the ELF file: it runs beside the conversions unless hooks run around them.
    const auto size = ZARN_TRY(build_recipe(build, "recipe.size.pattern"));
    std::future<Result<ToolRun>> sizing;
    if (steps[k_first_conversion_step].empty() && steps.back().empty()) {
        sizing = start_size_command(build, size, std::launch::async);
    }
    const std::string elf = path_string(build.build_path / (project + ".elf"));
    for (std::size_t step = k_first_conversion_step; step < steps.size(); ++step) {
        if (step == k_conversion_step && conversions_are_independent(steps[step], elf)) {
            ZARN_TRY(run_parallel(headed(steps[step], {}), build.jobs, build.build_path, build.console,
                                  build.context));
        } else {
            ZARN_TRY(run_all(build, steps[step]));
        }
    }
    ZARN_TRY(merge_with_bootloader(build));
    record.outputs = link_outputs(build.build_path, project, {});
    if (sizing.valid()) {
        record.size_output = ZARN_TRY(size_report_output(build, size, sizing.get()));
        record.size_command = platform_config::printable_command(size);
    }
    if (const auto program = partition_check ? recipe_program(build) : std::nullopt) {
        partition_check->settle(*program, false);
    }
    return record;
}

// Prints the sizes. The size tool's output is taken from the record when the same command already ran on
// the same outputs; the record is kept with what was printed.
Result<void> report_size(Build& build, LinkRecord record) {
    const auto arguments = ZARN_TRY(build_recipe(build, "recipe.size.pattern"));
    const std::string command = platform_config::printable_command(arguments);
    if (record.size_command != command) {
        record.size_output = ZARN_TRY(size_report_output(
            build, arguments, start_size_command(build, arguments, std::launch::deferred).get()));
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
    const stdfs::path platform_folder = property(build.properties, "runtime.platform.path");
    std::string tables = engine::build_services::build_usage_tables(
        libraries, {build.board.package + ":" + build.board.architecture,
                    property(build.properties, "version"), path_string(platform_folder)});
    tables.pop_back();
    build.console.line("");
    build.console.line(tables);
}

}  // namespace zarn::cli::compile::steps
