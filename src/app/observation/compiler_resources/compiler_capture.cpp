/*
 * Runs a build's compile commands again with extra output flags and gathers symbols, GIMPLE dumps,
 * preprocessed text, dependencies and file digests in one JSON document.
 * capture_compiler_resources first checks the snapshot against the disk, then a Capture plans the
 * commands, lists the symbols of their objects and works through them one by one. A command that
 * cannot be observed adds a gap and the work goes on, while a file that cannot be registered or
 * read ends the capture with an error. One deadline covers the child processes, and registered
 * files are hashed again before the document is returned.
 */
#include "app/observation/compiler_resources/compiler_capture.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/executable_name.hpp"

namespace zarn::app::observation {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

constexpr std::uint64_t k_gimple_limit = 2'000'000;
constexpr std::uint64_t k_preprocessed_limit = 4'000'000;
// Applies to each output stream of a child: checked while the child runs, and used again as the
// bound when its standard output is read.
constexpr std::uint64_t k_child_output_limit = 4'000'000;
// Sum of dump and preprocessed text over all units. Two units of 4,500,000 bytes each make
// 9,000,000 and stop the capture at the second.
constexpr std::uint64_t k_captured_text_limit = 8'000'000;
constexpr std::size_t k_max_units = 32;
// The compiler at index 0 counts as an argument, here and for the upper bound.
constexpr std::size_t k_min_arguments = 4;
constexpr std::size_t k_max_arguments = 512;
// Counted from the construction of the Capture, so planning and the shared symbol listing use it
// up as well.
constexpr auto k_capture_time = std::chrono::seconds(60);
// How often a running child is checked for a passed deadline and for too much output.
constexpr auto k_poll_interval = std::chrono::milliseconds(20);

// These options must match exactly. Options that carry a value are accepted by their prefix in
// plan_observation_command, and an argument of neither sort has to be the source file.
constexpr std::array<std::string_view, 19> k_observation_allowlist = {"-c",
                                                                      "-g",
                                                                      "-Os",
                                                                      "-O0",
                                                                      "-O1",
                                                                      "-O2",
                                                                      "-O3",
                                                                      "-Wall",
                                                                      "-Wextra",
                                                                      "-w",
                                                                      "-ffunction-sections",
                                                                      "-fdata-sections",
                                                                      "-fno-exceptions",
                                                                      "-fno-threadsafe-statics",
                                                                      "-fpermissive",
                                                                      "-flto",
                                                                      "-fno-fat-lto-objects",
                                                                      "-MMD",
                                                                      "-Wno-error=narrowing"};
// -save-temps=obj puts the intermediate files beside the object, and the plan moves the object
// into the unit folder, so "observation.ii" and the dump land there. -Werror=date-time makes the
// run fail on __DATE__ or __TIME__, whose text would differ from one run to the next.
constexpr std::array<std::string_view, 5> k_observation_flags = {
    "-MD", "-fdump-tree-gimple-lineno", "-save-temps=obj", "-Wdate-time", "-Werror=date-time"};

std::string system_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// The comparison is exact, with case: "avr-gcc-7" is no match.
bool is_avr_compiler_name(const fs::path& program) {
    const std::string name = path_text::path_to_text(program.filename());
    return name == "avr-gcc.exe" || name == "avr-g++.exe" || name == "avr-gcc" || name == "avr-g++";
}

// The text goes into a JSON document, so bytes that are not UTF-8 are refused here, not replaced.
Result<std::string> read_text(const fs::path& path, std::uint64_t limit) {
    std::string bytes = ZARN_TRY(read_capture_file_bounded(path, limit));
    if (!text::is_valid_utf8(bytes)) {
        return fail("stream did not contain valid UTF-8");
    }
    return bytes;
}

json::Value text_list(const std::vector<std::string>& texts) {
    json::Array array;
    for (const std::string& text : texts) {
        array.emplace_back(text);
    }
    return json::Value{std::move(array)};
}

// O_TRUNC empties a file that already has this name, mode 0600 keeps the output to its user, and
// O_CLOEXEC closes the descriptor in programs started later.
Result<platform::fs::Fd> open_capture_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(system_text(errno));
    }
    return platform::fs::Fd(fd);
}

// A missing file counts as not grown, and a file of exactly the limit still passes.
bool grew_beyond_limit(const fs::path& path) {
    const disk::Entry entry = disk::entry(path, disk::Links::follow);
    return entry.kind == disk::Kind::file && entry.size > k_child_output_limit;
}

// Turns "0/nm" into "0/nm.stdout". A base name with a dot would lose what follows its last dot.
fs::path with_extension(fs::path path, std::string_view extension) {
    path.replace_extension(extension);
    return path;
}

// The data of one entry in "units". `sketch` and `library` are found independently: when both are
// set, the entry's kind is "sketch" and it still carries the library's root and version.
struct CapturedUnit {
    std::string command_sha256;
    UnitSymbols symbols;
    std::vector<std::string> dependencies;
    std::string file;
    std::string gimple;
    bool sketch = false;
    std::optional<OwningLibrary> library;
    std::string preprocessed;
};

// Kept apart from CapturedUnit because symbols are recorded for each object that could be listed,
// C files and units past the limit included, while a CapturedUnit also needs a successful rerun.
struct SymbolRecord {
    std::string file;
    UnitSymbols symbols;
};

// An absent text becomes an empty JSON value, so the member is in the object either way.
json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value{*text} : json::Value{};
}

// Members are set in ascending name order: the document's objects are sorted at every level.
json::Value unit_value(const CapturedUnit& unit) {
    json::Object object;
    object.set("commandSha256", unit.command_sha256);
    object.set("definedSymbols", text_list(unit.symbols.defined));
    object.set("dependencies", text_list(unit.dependencies));
    object.set("file", unit.file);
    object.set("gimple", unit.gimple);
    // Hashes the very text stored above, so a reader can check the member without the dump file.
    object.set("gimpleSha256", hash::sha256_hex(unit.gimple));
    object.set("kind", unit.sketch ? "sketch" : "library");
    object.set("libraryRoot",
               optional_text(unit.library ? std::optional(path_text::path_to_text(unit.library->root))
                                          : std::nullopt));
    object.set("libraryVersion",
               optional_text(unit.library ? std::optional(unit.library->version) : std::nullopt));
    object.set("preprocessed", unit.preprocessed);
    object.set("preprocessedSha256", hash::sha256_hex(unit.preprocessed));
    object.set("referencedSymbols", text_list(unit.symbols.referenced));
    return json::Value{std::move(object)};
}

// One capture: the working state the steps share.
class Capture {
public:
    // The snapshot and the digest cache are held by reference and must outlive the Capture.
    // m_sources starts as a copy of the snapshot's sources, so the final proof covers those as
    // well as the files added on the way. The time budget starts here.
    Capture(const RecognitionSnapshot& snapshot, std::vector<CompileCommand> commands, fs::path folder,
            fs::path build_folder, SourceDigestCache& digests)
        : m_digests(digests),
          m_snapshot(snapshot),
          m_commands(std::move(commands)),
          m_folder(std::move(folder)),
          m_build_folder(std::move(build_folder)),
          m_sources(snapshot.sources),
          m_deadline(std::chrono::steady_clock::now() + k_capture_time) {}

    // The order matters: the listing needs the plans, and each command then looks into both. A
    // limit that ends the loop does not discard the work, since what was captured so far is still
    // verified and returned with the gap.
    Result<json::Value> run() {
        plan_all();
        list_all_symbols();
        for (std::size_t index = 0; index < m_commands.size(); ++index) {
            // Looks at the time between commands; while a child runs, run_observed_process does
            // so.
            if (std::chrono::steady_clock::now() > m_deadline) {
                m_gaps.emplace_back(k_capture_limit);
                break;
            }
            // The folder is named by the command's index, the same name plan_all has already
            // written into the planned output path.
            if (ZARN_TRY(observe_command(index, m_folder / std::to_string(index))) == Flow::stop) {
                break;
            }
        }
        return verified_document();
    }

private:
    // `stop` ends the loop but still leads to a document. An error in the Result ends the capture
    // without one.
    enum class Flow { next, stop };

    // A command's plan, and whether its object lies inside the build folder.
    struct Planned {
        CommandPlan plan;
        bool object_inside = false;
    };

    // Every command planned once, with the unit folder it will get: planning resolves each path
    // component by component, and the listing of all symbols needs the plans before any unit runs.
    void plan_all() {
        for (std::size_t index = 0; index < m_commands.size(); ++index) {
            std::optional<CommandPlan> plan = plan_observation_command(
                m_commands[index], m_snapshot.toolchain_root, m_folder / std::to_string(index));
            if (!plan) {
                // An empty entry keeps m_plans in step with m_commands, so one index serves both.
                m_plans.emplace_back();
                continue;
            }
            // An object whose path cannot be resolved counts as outside the build folder and later
            // becomes a gap.
            const Result<fs::path> object = canonical_capture_path(plan->object);
            const bool inside = object && path_text::is_same_or_below(*object, m_build_folder);
            m_plans.push_back(Planned{std::move(*plan), inside});
        }
    }

    // One symbol lister run for every object at once (a run per object costs a process and, for LTO
    // objects, the compiler's plugin each time): each object's listing by its path text. Nothing when
    // the commands use different compilers or the run fails; each unit then lists its own object.
    void list_all_symbols() {
        // -A puts the object's path before each line, which is how the lines are given back to
        // their objects below. -C turns C++ symbols into readable names.
        std::vector<std::string> arguments{"-A", "-C"};
        std::optional<fs::path> lister;
        for (const std::optional<Planned>& planned : m_plans) {
            if (!planned || !planned->object_inside) {
                continue;
            }
            const CommandPlan& plan = planned->plan;
            // The lister is expected beside the compiler, so commands that share a compiler share
            // the lister too.
            const fs::path own =
                plan.program.parent_path() / platform::process::executable_name("avr-gcc-nm");
            if (lister && *lister != own) {
                return;
            }
            lister = own;
            arguments.push_back(path_text::path_to_text(plan.object));
        }
        if (!lister) {
            return;
        }
        // The output goes to "nm.stdout" in the capture's own folder, apart from the unit folders.
        // If the deadline passes during this run, the failure is dropped here and the first check
        // in run() records the gap.
        const Result<std::string> listing =
            run_observed_process(*lister, arguments, m_folder, m_deadline, m_folder / "nm");
        if (!listing) {
            return;
        }
        // Skips the two options, so just the object paths remain.
        const std::vector<std::string> objects(arguments.begin() + 2, arguments.end());
        // An object that defines and references nothing (the USB parts of a board without USB) has no
        // line in the listing and is listed all the same.
        for (const std::string& object : objects) {
            m_listings.try_emplace(object);
        }
        for (const std::string_view line : text::split_log_lines(*listing)) {
            // "<object>:<symbol line>"; the longest object that prefixes the line owns it.
            const std::string* owner = nullptr;
            // The ':' after the path keeps "/b/a.o" from claiming a line of "/b/a.o2". With the
            // objects "/b/x" and "/b/x:y", the line "/b/x:y:00 T f" fits both, and the longer path
            // is the right one.
            for (const std::string& object : objects) {
                if (line.size() > object.size() && line.starts_with(object) && line[object.size()] == ':' &&
                    (owner == nullptr || object.size() > owner->size())) {
                    owner = &object;
                }
            }
            if (owner != nullptr) {
                std::string& text = m_listings[*owner];
                // With path and ':' cut off, the text has the form of a listing of one object, so
                // read_symbol_listing can read either kind.
                text.append(line.substr(owner->size() + 1));
                text.push_back('\n');
            }
        }
    }

    // Registers the command's files, finds its symbols and then hands over to capture_unit.
    // Trouble with this one command is a gap and Flow::next; a file that cannot be registered is
    // an error.
    Result<Flow> observe_command(std::size_t index, const fs::path& unit_folder) {
        const CompileCommand& command = m_commands[index];
        std::error_code error;
        // create_directory returns false without an error when the folder is already there. That
        // is refused as EEXIST, because files in it could be taken for the output of this run.
        if (!fs::create_directory(unit_folder, error) || error) {
            return fail(error ? error.message() : system_text(EEXIST));
        }
        const std::optional<Planned>& planned = m_plans[index];
        if (!planned) {
            m_gaps.emplace_back(k_command_unsupported);
            return Flow::next;
        }
        if (!planned->object_inside) {
            m_gaps.emplace_back(k_object_unavailable);
            return Flow::next;
        }
        const CommandPlan& plan = planned->plan;
        // Source, compiler and object are registered before they are put to use, so a change
        // during the capture shows in the final proof.
        ZARN_TRY(add_source(command.file));
        ZARN_TRY(add_source(plan.program));
        ZARN_TRY(add_source(plan.object));
        // This is the dependency file of the build itself. If it cannot be read or parsed, the
        // capture goes on without it; the one the rerun writes is required.
        if (const auto dependencies = parse_make_dependencies(dependency_file_of(plan.object))) {
            ZARN_TRY(register_all(*dependencies));
        }
        const fs::path lister = plan.program.parent_path() / platform::process::executable_name("avr-gcc-nm");
        ZARN_TRY(add_source(lister));
        const std::string object_text = path_text::path_to_text(plan.object);
        const auto listed = m_listings.find(object_text);
        // Takes this object's part of the shared listing if there is one. Otherwise the lister
        // runs for this object alone, without -A because there are no objects to tell apart.
        const Result<std::string> listing =
            listed != m_listings.end() ? Result<std::string>(listed->second)
                                       : run_observed_process(lister, {"-C", object_text}, unit_folder,
                                                              m_deadline, unit_folder / "nm");
        // One unit without symbols is a gap of that unit; only the spent time budget ends the capture.
        if (!listing && listing.error().message == k_capture_limit) {
            m_gaps.emplace_back(k_capture_limit);
            return Flow::stop;
        }
        if (!listing) {
            m_gaps.emplace_back(k_observation_failed);
            return Flow::next;
        }
        const UnitSymbols symbols = read_symbol_listing(*listing);
        // Stored before capture_unit runs, so the symbols stay in the document even when the unit
        // itself is skipped or becomes a gap.
        m_symbols.push_back({command.file, symbols});
        return capture_unit(command, plan, symbols, unit_folder);
    }

    Result<Flow> capture_unit(const CompileCommand& command, const CommandPlan& plan,
                              const UnitSymbols& symbols, const fs::path& unit_folder) {
        // Only C++ units are captured: the Core's C files need no look for a library around them.
        if (fs::path(command.file).extension() != ".cpp") {
            return Flow::next;
        }
        // m_build_folder was resolved before the Capture was made, so both sides of the comparison
        // are resolved paths.
        const bool sketch = path_text::is_same_or_below(ZARN_TRY(canonical_capture_path(command.file)),
                                                        m_build_folder / "sketch");
        const std::optional<OwningLibrary> library = find_owning_library(command.file);
        // C++ files that belong to neither a sketch nor a library are passed over without a gap.
        if (!sketch && !library) {
            return Flow::next;
        }
        // The loop goes on past this limit, so later commands still have their symbols recorded.
        // Each further unit adds one more gap entry.
        if (m_units.size() >= k_max_units) {
            m_gaps.emplace_back(k_units_limit);
            return Flow::next;
        }
        if (library) {
            // The unit's library version was read from this file, so the file belongs to what the
            // final proof covers.
            ZARN_TRY(add_source(library->root / "library.properties"));
        }
        // Relative paths in the arguments depend on the working folder. The build folder stands in
        // when the command names none or names one that does not exist.
        const bool folder_given = command.directory && disk::is_folder(*command.directory);
        // A rerun that fails or runs out of time is a gap of this unit. If the deadline has
        // passed, the check in run() ends the loop before any further command.
        if (!run_observed_process(plan.program, plan.arguments,
                                  folder_given ? fs::path(*command.directory) : m_snapshot.build_dir,
                                  m_deadline, unit_folder / "compile")) {
            m_gaps.emplace_back(k_unit_unavailable);
            return Flow::next;
        }
        // There are two ways to fail: a folder that cannot be read is an error for the whole
        // capture, while no dump or more than one is a gap of this unit.
        const std::optional<fs::path> dump = ZARN_TRY(single_gimple_dump(unit_folder));
        if (!dump) {
            m_gaps.emplace_back(k_gimple_unavailable);
            return Flow::next;
        }
        std::string gimple = ZARN_TRY(read_text(*dump, k_gimple_limit));
        // The compiler names this file after the redirected object, "observation.o".
        std::string preprocessed = ZARN_TRY(read_text(unit_folder / "observation.ii", k_preprocessed_limit));
        // Counted before the test, and the unit that crosses the limit is not stored: with
        // 7,000,000 bytes held, a unit of 1,500,000 makes 8,500,000 and is dropped.
        m_captured_text += gimple.size() + preprocessed.size();
        if (m_captured_text > k_captured_text_limit) {
            m_gaps.emplace_back(k_capture_limit);
            return Flow::stop;
        }
        const std::vector<fs::path> dependencies =
            ZARN_TRY(parse_make_dependencies(unit_folder / "observation.d"));
        ZARN_TRY(register_all(dependencies));
        std::vector<std::string> dependency_texts;
        for (const fs::path& dependency : dependencies) {
            dependency_texts.push_back(path_text::path_to_text(dependency));
        }
        // The digest covers the command's original arguments as a JSON list, not the planned ones,
        // so it does not depend on the temporary folder.
        m_units.push_back({.command_sha256 = hash::sha256_hex(json::serialize(command.arguments)),
                           .symbols = symbols,
                           .dependencies = std::move(dependency_texts),
                           .file = command.file,
                           .gimple = std::move(gimple),
                           .sketch = sketch,
                           .library = library,
                           .preprocessed = std::move(preprocessed)});
        return Flow::next;
    }

    Result<void> register_all(const std::vector<fs::path>& paths) {
        for (const fs::path& path : paths) {
            ZARN_TRY(add_source(path));
        }
        return {};
    }

    // Every unit names the same Core headers, compiler and lister: a path is registered once per
    // capture, and the final proof reads every registered file again.
    Result<void> add_source(const fs::path& path) {
        // The key is the path's text, so two spellings of one file are registered separately. A
        // path may be marked before it is registered, because a failed registration ends the
        // capture.
        if (!m_registered.insert(path_text::path_to_text(path)).second) {
            return {};
        }
        return register_recognition_source(m_sources, path, &m_digests);
    }

    // Returns a dump just when there is exactly one. With two, nothing here tells which belongs to
    // the unit.
    static Result<std::optional<fs::path>> single_gimple_dump(const fs::path& unit_folder) {
        std::vector<fs::path> dumps;
        const auto entries = platform::fs::folder_entries(unit_folder);
        if (!entries) {
            return fail(entries.error().text());
        }
        for (const platform::fs::FolderEntry& entry : *entries) {
            if (entry.path.extension() == ".gimple") {
                dumps.push_back(entry.path);
            }
        }
        return dumps.size() == 1 ? std::optional(dumps.front()) : std::nullopt;
    }

    // Reads the files themselves and not the digest cache, since a cached digest would prove just
    // the earlier state. One changed file refuses the whole document.
    Result<json::Value> verified_document() {
        for (const auto& [path, digest] : m_sources) {
            if (hash::sha256_hex(ZARN_TRY(read_capture_file_bounded(path, k_source_limit))) != digest) {
                return fail(std::string(k_source_changed));
            }
        }
        // Checked a second time after the start of the capture, so a build that rewrote its
        // commands in the meantime is noticed.
        const std::string database = ZARN_TRY(read_capture_file_bounded(
            m_snapshot.build_dir / "compile_commands.json", k_compile_commands_limit));
        if (hash::sha256_hex(database) != m_snapshot.compile_commands_sha256) {
            return fail(std::string(k_commands_stale));
        }
        return document();
    }

    // A new member has to go to its place in the alphabet, as in unit_value.
    json::Value document() const {
        json::Object object;
        object.set("codeSha256", m_snapshot.code_sha256);
        object.set("compileCommandsSha256", m_snapshot.compile_commands_sha256);
        json::Array compiled;
        for (const CompileCommand& command : m_commands) {
            compiled.emplace_back(command.file);
        }
        // Names the file of each command, also of those that ended in a gap, so a reader can see
        // what has no entry in "units".
        object.set("compiledFiles", json::Value{std::move(compiled)});
        object.set("context", m_snapshot.context);
        // Gaps stand in the order they arose, with repeats kept.
        object.set("gaps", text_list(m_gaps));
        json::Array sources;
        for (const auto& [path, digest] : m_sources) {
            json::Object source;
            source.set("path", path);
            source.set("sha256", digest);
            sources.emplace_back(std::move(source));
        }
        object.set("sources", json::Value{std::move(sources)});
        json::Array symbols;
        for (const SymbolRecord& record : m_symbols) {
            json::Object entry;
            entry.set("definedSymbols", text_list(record.symbols.defined));
            entry.set("file", record.file);
            entry.set("referencedSymbols", text_list(record.symbols.referenced));
            symbols.emplace_back(std::move(entry));
        }
        object.set("symbols", json::Value{std::move(symbols)});
        json::Array units;
        for (const CapturedUnit& unit : m_units) {
            units.push_back(unit_value(unit));
        }
        object.set("units", json::Value{std::move(units)});
        return json::Value{std::move(object)};
    }

    // Files proven unchanged at the start and the compiler and lister registered for every command are
    // read once; the final proof reads every file again.
    SourceDigestCache& m_digests;
    const RecognitionSnapshot& m_snapshot;
    std::vector<CompileCommand> m_commands;
    fs::path m_folder;
    fs::path m_build_folder;
    // Path to SHA-256. It grows while the commands are observed.
    SourceMap m_sources;
    Deadline m_deadline;
    // One entry for each command, at the same index; empty when the command could not be planned.
    std::vector<std::optional<Planned>> m_plans;
    std::vector<CapturedUnit> m_units;
    std::vector<SymbolRecord> m_symbols;
    std::vector<std::string> m_gaps;
    // Symbol lines by the object's path text as the command gives it. Empty when there was no
    // successful shared run.
    std::map<std::string, std::string, std::less<>> m_listings;
    // Paths already handed to add_source. The snapshot's own sources are not entered at the start.
    std::set<std::string, std::less<>> m_registered;
    // Bytes of dumps and preprocessed text read so far, held against k_captured_text_limit.
    std::uint64_t m_captured_text = 0;
};

}  // namespace

// Turns a build command into one that repeats the compilation with its output in `unit_folder`. An
// argument of no accepted form refuses the whole command. For example, "avr-g++ -c -w a.cpp -o
// a.o" gives the arguments "-c a.cpp -o <unit_folder>/observation.o" followed by the five
// observation flags, and a.o is kept in plan.object for the symbol listing.
std::optional<CommandPlan> plan_observation_command(const CompileCommand& command,
                                                    const fs::path& toolchain_root,
                                                    const fs::path& unit_folder) {
    const std::vector<std::string>& arguments = command.arguments;
    if (arguments.size() < k_min_arguments || arguments.size() > k_max_arguments) {
        return std::nullopt;
    }
    fs::path compiler = arguments.front();
    // The ending is tried just when the program does not exist under the name as written.
    if (!disk::exists(compiler)) {
        compiler.replace_extension("exe");
    }
    // Resolved before the folder test below, so the program is judged by where its path leads and
    // not by how it is written.
    const Result<fs::path> program = canonical_capture_path(compiler);
    const Result<fs::path> packages = canonical_capture_path(toolchain_root / "packages");
    const Result<fs::path> source = canonical_capture_path(command.file);
    if (!program || !packages || !source || !path_text::is_same_or_below(*program, *packages) ||
        !is_avr_compiler_name(*program)) {
        return std::nullopt;
    }
    CommandPlan plan{.program = *program, .arguments = {}, .object = {}, .source = *source};
    bool source_seen = false;
    bool object_seen = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The value is taken along with its option, so it is never tested as an argument of its
        // own. An option without a value refuses the command.
        if (argument == "-isystem" || argument == "-I") {
            if (i + 1 == arguments.size()) {
                return std::nullopt;
            }
            plan.arguments.push_back(argument);
            plan.arguments.push_back(arguments[++i]);
        } else if (argument == "-o") {
            // With two outputs it would be unclear which object the build made.
            if (object_seen) {
                return std::nullopt;
            }
            // An "-o" at the very end leaves object_seen false, and the check after the loop
            // refuses the command.
            if (i + 1 < arguments.size()) {
                plan.object = arguments[++i];
                object_seen = true;
            }
            plan.arguments.push_back("-o");
            plan.arguments.push_back(path_text::path_to_text(unit_folder / "observation.o"));
        } else if (argument == "-w") {
            // Left out because -w silences warnings, and with them the date-time check that the
            // appended flags ask for.
            continue;
        } else if (argument.starts_with("-I") || argument.starts_with("-D") || argument.starts_with("-U") ||
                   argument.starts_with("-mmcu=") || argument.starts_with("-std=") ||
                   std::ranges::find(k_observation_allowlist, argument) != k_observation_allowlist.end()) {
            plan.arguments.push_back(argument);
        } else {
            // What is left has to be the source file, and just once. An option that is not listed,
            // such as "-pipe", is tried as a path here, does not lead to the source and so refuses
            // the command.
            const Result<fs::path> named = canonical_capture_path(argument);
            if (!named || *named != plan.source || source_seen) {
                return std::nullopt;
            }
            source_seen = true;
            plan.arguments.push_back(argument);
        }
    }
    // Without -c the compiler would go on to link.
    if (!source_seen || !object_seen || std::ranges::find(plan.arguments, "-c") == plan.arguments.end()) {
        return std::nullopt;
    }
    plan.arguments.insert(plan.arguments.end(), k_observation_flags.begin(), k_observation_flags.end());
    return plan;
}

// After trimming, "U millis" is a reference to millis, and "00000000 T setup" defines setup. Lines
// with other symbol types, such as data, are left out.
UnitSymbols read_symbol_listing(std::string_view listing) {
    UnitSymbols symbols;
    for (std::string_view line : text::split_log_lines(listing)) {
        line = text::trim_white_space(line);
        if (line.starts_with("U ")) {
            symbols.referenced.emplace_back(text::trim_white_space(line.substr(2)));
            continue;
        }
        // The name is all that follows the marker, so readable names with spaces stay whole:
        // "00000010 T f(int, char)" gives "f(int, char)". The first marker found ends the search,
        // so a line is counted once.
        for (const std::string_view marker : {" T ", " t ", " W "}) {
            if (const std::size_t at = line.find(marker); at != std::string_view::npos) {
                symbols.defined.emplace_back(line.substr(at + marker.size()));
                break;
            }
        }
    }
    return symbols;
}

// Looks in the file's own folder and up to five above it; the nearest library.properties wins. For
// /l/Servo/src/avr/Servo.cpp the third folder tried is /l/Servo. The parent of the root is the
// root itself, so the count is what ends the climb.
std::optional<OwningLibrary> find_owning_library(const fs::path& file) {
    fs::path folder = file.parent_path();
    for (int level = 0; level < 6; ++level, folder = folder.parent_path()) {
        if (!disk::is_file(folder / "library.properties")) {
            continue;
        }
        const Result<std::string> text = read_text(folder / "library.properties", k_source_limit);
        // A properties file that cannot be read ends the search; a library further up is not tried
        // instead.
        if (!text) {
            return std::nullopt;
        }
        // The version stays empty when the file has no "version=" line.
        OwningLibrary library{.root = folder, .version = {}};
        for (std::string_view line : text::split_log_lines(*text)) {
            if (line.starts_with("version=")) {
                library.version = std::string(text::trim_white_space(line.substr(8)));
                break;
            }
        }
        return library;
    }
    return std::nullopt;
}

// Runs the program to its end and returns its standard output. Both streams go to files named
// after `capture_base` and not to pipes, so the child cannot block on a full pipe while this loop
// just waits and looks at sizes.
Result<std::string> run_observed_process(const fs::path& program, const std::vector<std::string>& arguments,
                                         const fs::path& working_folder, Deadline deadline,
                                         const fs::path& capture_base) {
    const fs::path stdout_path = with_extension(capture_base, "stdout");
    const fs::path stderr_path = with_extension(capture_base, "stderr");
    const platform::fs::Fd stdout_file = ZARN_TRY(open_capture_file(stdout_path));
    const platform::fs::Fd stderr_file = ZARN_TRY(open_capture_file(stderr_path));
    platform::process::ProcessCommand command =
        platform::process::make_command(path_text::path_to_text(program), arguments);
    command.working_directory = working_folder;
    // The command holds the addresses of the two files, so both are declared before it and outlive
    // it.
    command.stdout_file = &stdout_file;
    command.stderr_file = &stderr_file;
    auto child = platform::process::ChildProcess::spawn(command);
    if (!child) {
        return fail(child.error().message);
    }
    while (true) {
        // Returns after at most one poll interval; no status means that the child is still
        // running.
        const auto status = ZARN_TRY(child->wait_until(std::chrono::steady_clock::now() + k_poll_interval));
        if (status) {
            // The caller gets a fixed text; what the child wrote to standard error stays in its
            // file.
            if (!status->success()) {
                return fail(std::string(k_observation_failed));
            }
            // The bound is needed again because the child can still write between the last size
            // check and its end.
            return read_text(stdout_path, k_child_output_limit);
        }
        if (std::chrono::steady_clock::now() > deadline || grew_beyond_limit(stdout_path) ||
            grew_beyond_limit(stderr_path)) {
            // The compiler driver starts further programs, so the whole tree is ended. The wait
            // then collects the child, whose status no longer matters.
            child->kill_tree();
            (void)child->wait();
            // The same text stands for a passed deadline and for too much output, so a caller
            // cannot tell them apart.
            return fail(std::string(k_capture_limit));
        }
    }
}

// Checks that the snapshot still describes the disk before any folder is made or any compiler
// runs, then leaves the work to a Capture.
Result<json::Value> capture_compiler_resources(const RecognitionSnapshot& snapshot,
                                               const fs::path& temp_root) {
    // The bytes hashed here are the ones parsed below, so the file cannot change between the check
    // and its use.
    const std::string database = ZARN_TRY(
        read_capture_file_bounded(snapshot.build_dir / "compile_commands.json", k_compile_commands_limit));
    if (hash::sha256_hex(database) != snapshot.compile_commands_sha256) {
        return fail(std::string(k_commands_stale));
    }
    SourceDigestCache digests;
    // The digests worked out here stay in the cache, which the Capture then uses when it registers
    // files.
    for (const auto& [path, digest] : snapshot.sources) {
        if (ZARN_TRY(digests.digest(path, path)) != digest) {
            return fail(std::string(k_registered_source_stale));
        }
    }
    std::vector<CompileCommand> commands = ZARN_TRY(parse_compile_commands(database));
    // No commands and too many commands give the same error.
    if (commands.empty() || commands.size() > k_max_commands) {
        return fail(std::string(k_units_limit));
    }
    const fs::path folder = temp_root / ("zarn-resource-observation-" +
                                         uuid::to_hyphenated_text(ZARN_TRY(uuid::random_uuid_v4())));
    std::error_code error;
    // A folder that already exists is refused, so the capture starts in an empty one.
    if (!fs::create_directory(folder, error) || error) {
        return fail(error ? error.message() : system_text(EEXIST));
    }
    // Made only after this call has created the folder, so it never takes charge of one that was
    // there before.
    const platform::fs::OwnedFolder owned(folder);
    fs::path build_folder = ZARN_TRY(canonical_capture_path(snapshot.build_dir));
    // `snapshot` and `digests` are held by reference, and both live until run() has returned.
    return Capture(snapshot, std::move(commands), folder, std::move(build_folder), digests).run();
}

}  // namespace zarn::app::observation
