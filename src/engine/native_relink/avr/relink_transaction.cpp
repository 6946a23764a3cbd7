/*
 * Rebuilds a sketch inside its own transaction folder by replaying the recorded compile and recipe
 * commands with their paths redirected, then moves the results into the build folder and commits a
 * new manifest. Both public run functions drive the same Transaction class: a null plan gives the
 * compile-only rebuild, while a plan also compiles library units and replaces the compilation
 * database. The steps run in a fixed order and the first refusal ends the run. The dirty marker is
 * advanced ahead of the stages and removed last, so a run that stops early leaves it in place.
 */
#include "engine/native_relink/avr/relink_transaction.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <future>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/native_relink/avr/build_outputs.hpp"
#include "engine/native_relink/avr/depfiles.hpp"
#include "engine/native_relink/avr/direct_tool_step.hpp"
#include "engine/native_relink/avr/dirty_marker.hpp"
#include "engine/native_relink/avr/graph_transition_identity.hpp"
#include "engine/native_relink/avr/library_depfile_graph.hpp"
#include "engine/native_relink/avr/library_object_graph.hpp"
#include "engine/native_relink/avr/library_trees.hpp"
#include "engine/native_relink/avr/manifest_commit.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/avr/sketch_translation.hpp"
#include "engine/native_relink/avr/transaction_outputs.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;
using Clock = std::chrono::steady_clock;

namespace {

// The failure texts that name which transaction failed.
struct TransactionTexts {
    // folder, subfolder and removal end in a colon and a space because the system's error text is
    // appended to them; size and signature are complete messages.
    std::string_view folder;
    std::string_view subfolder;
    std::string_view size;
    std::string_view signature;
    std::string_view removal;
};

// The initializers are positional and must keep the order of the struct's fields.
constexpr TransactionTexts k_compile_only_texts{
    "cannot create NativeRelink transaction directory: ",
    "cannot create transaction subdirectory: ",
    "cannot parse native AVR size output: AVR size recipe produced no structured summary",
    "refreshed dependency signature is empty",
    "cannot remove committed transaction directory: ",
};

constexpr TransactionTexts k_graph_transition_texts{
    "cannot create graph transaction directory: ",
    "cannot create graph transaction subdirectory: ",
    "cannot parse graph-transition AVR size output: AVR graph-transition size recipe produced no structured "
    "summary",
    "refreshed graph-transition dependency signature is empty",
    "cannot remove committed graph transaction directory: ",
};

// mkdir fails when the folder already exists, so a leftover from an earlier run is refused and
// never reused. It makes one level, so the parent has to be there, and mode 0700 keeps the folder
// to its owner.
GateResult<void> make_folder(const fs::path& path, std::string_view message) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        return refuse(Code::DirtyBuild,
                      fmt::format("{}{}", message, platform::fs::SystemError{errno}.text()));
    }
    return {};
}

// Writes the whole text atomically and turns the file error into a gate error, so that callers can
// pass it on with ZARN_TRY.
GateResult<void> commit_text(const fs::path& path, std::string_view text) {
    if (auto written = platform::fs::commit_file_atomically(path, text); !written) {
        return std::unexpected(gate_error_of(std::move(written).error()));
    }
    return {};
}

// Replaces the last extension alone: Blink.ino.cpp.o with "d" becomes Blink.ino.cpp.d. The path is
// taken by value, so the caller's stays as it was.
fs::path with_extension(fs::path path, std::string_view extension) {
    return path.replace_extension(extension);
}

// Paths from rows and from graph units are compared through this key, so both sides of a
// comparison must go through it.
std::string key_of(const fs::path& path) {
    return native_relink_path_key(path.string());
}

// The next graph as the build folder's compilation database holds it, every row with all five keys.
std::string serialize_dependency_graph(const std::vector<documents::NativeCompileCommand>& rows) {
    // The rows keep their order, and a row without an output gets an explicit null, so that the
    // key is present in every row.
    json::Array array;
    array.reserve(rows.size());
    for (const documents::NativeCompileCommand& row : rows) {
        json::Object object;
        object.set("directory", row.directory);
        json::Array arguments(row.arguments.begin(), row.arguments.end());
        object.set("arguments", std::move(arguments));
        object.set("command", row.command);
        object.set("file", row.file);
        object.set("output", row.output ? json::Value(*row.output) : json::Value(nullptr));
        array.emplace_back(std::move(object));
    }
    return json::write(array, json::Layout::pretty);
}

// The files a transaction produces.
struct TransactionFiles {
    fs::path sketch;
    fs::path object;
    fs::path depfile;
    fs::path elf;
    fs::path eep;
    fs::path hex;
    // Stays empty in a compile-only rebuild; produced() leaves it out there.
    fs::path database;  // graph transition only
};

// The running transaction: its inputs, the marker it advances and what it has produced so far. Without
// a plan it is the compile-only rebuild.
class Transaction {
public:
    // Everything but the marker is held by reference, so the arguments must outlive the object.
    // The marker is copied because the run advances it. Both text sets are constants of the same
    // type, so m_texts refers to one of them directly.
    Transaction(const TransactionInput& input, const GraphTransitionPlan* plan,
                const TransactionServices& services, const std::atomic<bool>& cancel_flag,
                const build_services::BuildContext& context)
        : m_in(input),
          m_plan(plan),
          m_texts(plan != nullptr ? k_graph_transition_texts : k_compile_only_texts),
          m_services(services),
          m_cancel(cancel_flag),
          m_context(context),
          m_marker(input.marker) {}

    // Library objects are committed before the link because the link command is redirected for the
    // sketch object and the ELF alone; it finds the libraries in their canonical places. With a
    // plan, compile_libraries takes the compile time itself, so that moving the objects is not
    // counted in it.
    GateResult<TransactionResult> run() {
        ZARN_TRY(prepare());
        m_compile_start = Clock::now();
        ZARN_TRY(compile_sketch());
        if (m_plan != nullptr) {
            ZARN_TRY(compile_libraries());
            ZARN_TRY(commit_libraries());
        } else {
            m_times.compile = time::elapsed_milliseconds(m_compile_start);
        }
        ZARN_TRY(link_and_image());
        ZARN_TRY(size());
        return commit();
    }

private:
    // Records the stage on disk before its work begins, so the marker of an interrupted run names
    // the stage that was under way or about to start.
    GateResult<void> stage(std::string_view name) {
        return advance_dirty_marker_stage(m_in.marker_path, m_marker, name);
    }

    GateResult<void> cancelled() const { return native_relink_cancelled(m_cancel, m_context); }

    // The program must lie inside the tool roots, and the cancel flag goes along so the step can
    // heed it while the tool runs.
    GateResult<DirectToolOutput> step(const Arguments& arguments, const fs::path& directory) const {
        return run_direct_tool_step(arguments, directory, m_in.roots.tool_roots, m_cancel, m_context);
    }

    // Sets up the folder, the file names and the sketch text, and ends by marking the compile
    // stage. In a graph transition the upload-only artifacts are swept and their absence confirmed
    // before anything is created.
    GateResult<void> prepare() {
        if (m_plan != nullptr) {
            ZARN_TRY(sweep_stale_upload_only_artifacts(m_in.build_dir));
            ZARN_TRY(recheck_upload_only_artifacts_absent(m_in.build_dir));
        }
        ZARN_TRY(make_folder(m_in.transaction_dir, m_texts.folder));
        for (const char* child : {"sketch", "out"}) {
            ZARN_TRY(make_folder(m_in.transaction_dir / child, m_texts.subfolder));
        }
        // The path returned by the check is the one used from here on, which is why the check
        // follows the mkdir and precedes every name built from m_folder.
        m_folder = ZARN_TRY(require_ordinary_directory(m_in.transaction_dir));
        const ReleaseCcdbGraph& graph = *m_in.graph;
        if (m_plan != nullptr) {
            // The next database waits in the transaction folder like the other products and
            // reaches the build folder in commit().
            m_files.database = m_folder / "out" / documents::k_compile_commands_file_name;
            ZARN_TRY(commit_text(m_files.database, serialize_dependency_graph(graph.rows)));
        }
        // Joining an empty name to the folder would give the path of the folder itself, and the
        // text would then be written there.
        if (!graph.sketch_source.has_filename()) {
            return refuse(Code::InvalidPath, "sketch translation has no file name");
        }
        // The sketch copy keeps the file name of its source; the other products have fixed names,
        // since commit() pairs them with their canonical places by position.
        m_files.sketch = m_folder / "sketch" / graph.sketch_source.filename();
        m_files.object = m_folder / "out" / "sketch.o";
        m_files.depfile = m_folder / "out" / "sketch.d";
        m_files.elf = m_folder / "out" / "project.elf";
        m_files.eep = m_folder / "out" / "project.eep";
        m_files.hex = m_folder / "out" / "project.hex";
        // The sketch text arrives as a result, so a failure in building it surfaces here, before
        // the compile stage is marked.
        const std::string unit = ZARN_TRY(m_in.sketch_unit);
        ZARN_TRY(commit_text(m_files.sketch, unit));
        ZARN_TRY(stage("compile"));
        return cancelled();
    }

    // The folders a compile's dependencies may lie in.
    Paths managed_roots() const {
        // Works on a copy, so the input's roots stay unchanged. A library root that is also a
        // source root appears twice, which does not alter the set of folders.
        Paths managed = m_in.roots.source_roots;
        for (const Paths* more : {&m_in.roots.library_roots, &m_in.roots.tool_roots}) {
            managed.insert(managed.end(), more->begin(), more->end());
        }
        managed.push_back(m_in.build_dir);
        return managed;
    }

    // Replays the sketch's recorded command with source, object and depfile redirected into the
    // transaction folder, so the build folder keeps its old files while the compiler runs.
    GateResult<void> compile_sketch() {
        const ReleaseCcdbGraph& graph = *m_in.graph;
        // sketch_index counts in the graph's own rows, after repeats were dropped, not in the list
        // the graph was read from.
        const documents::NativeCompileCommand& row = graph.rows.at(graph.sketch_index);
        const fs::path directory =
            ZARN_TRY(require_ordinary_directory(std::string(text::trim_white_space(row.directory))));
        const fs::path canonical_depfile = with_extension(graph.sketch_object, "d");
        Arguments arguments = ZARN_TRY(require_phase1_arguments(row));
        // Exactly one source token must be found. With none replaced, the compiler would quietly
        // translate the old sketch in the build folder.
        arguments = ZARN_TRY(
            replace_exactly_one_path_token(arguments, directory, graph.sketch_source, m_files.sketch));
        // This token may be absent: a command that asks for dependencies without naming a file
        // makes GCC derive the name from the -o path, and out/sketch.o then gives out/sketch.d,
        // the same place.
        arguments =
            ZARN_TRY(replace_optional_path_token(arguments, directory, canonical_depfile, m_files.depfile));
        arguments = ZARN_TRY(replace_output_token(arguments, directory, m_files.object));
        m_outputs.push_back(ZARN_TRY(step(arguments, directory)));

        // The compiler has written transaction paths into the depfile. They are exchanged for the
        // canonical ones here, because the transaction folder is gone after the commit and the
        // depfile stays.
        ZARN_TRY(rewrite_transaction_depfile(TransactionDepfile{m_files.depfile, directory, m_files.object,
                                                                graph.sketch_object, m_files.sketch,
                                                                graph.sketch_source, managed_roots()}));
        return check_committed_depfile_libraries(m_files.depfile, directory, m_in.roots.library_roots);
    }

    // The next graph's row that compiles the unit's source into its planned object; rows outside the
    // direct-compile rules are passed over.
    GateResult<const documents::NativeCompileCommand*> library_row(const ReleaseUnit& unit) const {
        // Source and object must both match, since the source alone does not prove which output a
        // row has. The returned pointer refers into the input graph's rows and is valid as long as
        // that graph is.
        const std::string source_key = key_of(unit.source);
        const std::string object_key = key_of(unit.object);
        for (const documents::NativeCompileCommand& row : m_in.graph->rows) {
            const fs::path directory(std::string(text::trim_white_space(row.directory)));
            // The file field may be quoted or relative, so it is resolved against the row's
            // directory before the keys are compared.
            if (key_of(unquote_absolute_path(row.file, directory)) != source_key) {
                continue;
            }
            const auto arguments = require_phase1_arguments(row);
            if (!arguments) {
                continue;
            }
            const auto output = find_single_output_option(*arguments, directory);
            if (output && key_of(*output) == object_key) {
                return &row;
            }
        }
        // The units were taken from these same rows, so a match is expected; its absence means
        // that rows and units no longer agree.
        return refuse(Code::CcdbAmbiguous, "next graph lost a validated library compile entry");
    }

    // Compiles the graph's library units one after another into the transaction folder. A unit
    // enters m_libraries after its depfile has passed both checks, and commit_libraries moves what
    // is in that list.
    GateResult<void> compile_libraries() {
        const std::vector<ReleaseLibraryEntry>& entries = m_in.graph->library_entries;
        const Paths managed = managed_roots();
        m_libraries.reserve(entries.size());
        for (std::size_t index = 0; index < entries.size(); ++index) {
            ZARN_TRY(cancelled());
            const ReleaseUnit& unit = entries[index].unit;
            const documents::NativeCompileCommand& row = *ZARN_TRY(library_row(unit));
            const fs::path directory =
                ZARN_TRY(require_ordinary_directory(std::string(text::trim_white_space(row.directory))));
            // The index gives flat names that cannot collide: entry 2 becomes library-2.o and
            // library-2.d, even if two libraries have a source of the same name.
            const CompiledLibraryUnit compiled{
                m_folder / "out" / fmt::format("library-{}.o", index),
                m_folder / "out" / fmt::format("library-{}.d", index),
                unit.object,
                with_extension(unit.object, "d"),
            };
            // Unlike the sketch, a library source is compiled where it lies, so just the depfile
            // and the object are redirected.
            Arguments arguments = ZARN_TRY(require_phase1_arguments(row));
            arguments = ZARN_TRY(replace_optional_path_token(arguments, directory, compiled.canonical_depfile,
                                                             compiled.transaction_depfile));
            arguments = ZARN_TRY(replace_output_token(arguments, directory, compiled.transaction_object));
            m_outputs.push_back(ZARN_TRY(step(arguments, directory)));
            ZARN_TRY(check_library_transaction_depfile({compiled.transaction_depfile, directory,
                                                        compiled.transaction_object,
                                                        compiled.canonical_object, unit.source, managed}));
            ZARN_TRY(check_committed_depfile_libraries(compiled.transaction_depfile, directory,
                                                       m_in.roots.library_roots));
            m_libraries.push_back(compiled);
        }
        // The clock started before the sketch compile, so this time covers the sketch and the
        // libraries together.
        m_times.compile = time::elapsed_milliseconds(m_compile_start);
        return {};
    }

    // The library trees are compared with the plan once more after the compilers have read them
    // and before any object moves. A library edited during the compile is thus refused while the
    // build folder still has its old objects.
    GateResult<void> commit_libraries() {
        ZARN_TRY(cancelled());
        ZARN_TRY(check_library_trees_unchanged(m_plan->library_roots));
        ZARN_TRY(stage("commit-library-graph"));
        return commit_library_object_graph(m_in.build_dir, m_libraries);
    }

    // The suffix is appended, not exchanged: a project named Blink.ino gives Blink.ino.elf,
    // whereas replacing the extension would lose ".ino".
    fs::path elf_output() const { return m_in.build_dir / (m_in.project_name + ".elf"); }
    fs::path hex_output() const { return m_in.build_dir / (m_in.project_name + ".hex"); }

    // Runs the recorded link and both objcopy recipes in the build folder, with their results
    // redirected into the transaction folder. The link comes first because both image steps read
    // its ELF.
    GateResult<void> link_and_image() {
        const ReleaseRecipeContract& recipe = *m_in.recipe;
        const fs::path& build = m_in.build_dir;
        ZARN_TRY(stage("link"));
        const Arguments link = ZARN_TRY(rewrite_graph_link_command(
            recipe.combine_arguments, build, m_in.graph->sketch_object, m_files.object, m_files.elf));
        auto start = Clock::now();
        m_outputs.push_back(ZARN_TRY(step(link, build)));
        m_times.link = time::elapsed_milliseconds(start);

        ZARN_TRY(stage("objcopy"));
        start = Clock::now();
        // The build folder still holds the previous ELF at this point. If its token were left in
        // place, objcopy would make the EEP from the old program.
        Arguments eep = ZARN_TRY(
            replace_exactly_one_path_token(recipe.objcopy_eep_arguments, build, elf_output(), m_files.elf));
        eep = ZARN_TRY(replace_exactly_one_path_token(eep, build, m_in.eep_output, m_files.eep));
        m_outputs.push_back(ZARN_TRY(step(eep, build)));
        // Starts again from the recipe, because the HEX step has arguments of its own. The objcopy
        // time covers both steps.
        Arguments image = ZARN_TRY(
            replace_exactly_one_path_token(recipe.objcopy_hex_arguments, build, elf_output(), m_files.elf));
        image = ZARN_TRY(replace_exactly_one_path_token(image, build, hex_output(), m_files.hex));
        m_outputs.push_back(ZARN_TRY(step(image, build)));
        m_times.objcopy = time::elapsed_milliseconds(start);
        return {};
    }

    GateResult<void> size() {
        const fs::path& build = m_in.build_dir;
        // The transaction's files are complete: they are identified while the size runs, and what the
        // commit later moves is bound to these identities.
        std::future<GateResult<std::vector<documents::NativeRelinkFileIdentity>>> identities;
        // The identities are used in the compile-only identity check alone, so a graph transition
        // does not take them. On an early return the future's destructor waits for the task, so
        // the captured object outlives it.
        if (m_plan == nullptr) {
            identities = std::async(std::launch::async,
                                    [this] { return identify_files_below_root(produced(), m_folder); });
        }
        ZARN_TRY(stage("size"));
        const auto start = Clock::now();
        const Arguments size = ZARN_TRY(
            replace_exactly_one_path_token(m_in.recipe->size_arguments, build, elf_output(), m_files.elf));
        // This output is kept out of m_outputs: its text is returned separately as the size text
        // and does not appear in the tool log.
        const DirectToolOutput output = ZARN_TRY(step(size, build));
        m_times.size = time::elapsed_milliseconds(start);
        m_size_text = text::to_valid_utf8(output.stdout_bytes);
        if (!output.stderr_bytes.empty()) {
            m_size_text += text::to_valid_utf8(output.stderr_bytes);
        }
        // The summary is made from standard output followed by standard error. An empty summary
        // refuses the run while the sketch's outputs are still uncommitted.
        m_summary = m_services.size_summary(m_size_text);
        if (m_summary.empty()) {
            return refuse(Code::ExecutionFailed, std::string(m_texts.size));
        }
        if (m_plan != nullptr) {
            // The trees are checked a second time, now that link, objcopy and size have run, so a
            // change since the library commit stops the run before the outputs move.
            ZARN_TRY(check_library_trees_unchanged(m_plan->library_roots));
        } else {
            m_identities = ZARN_TRY(identities.get());
        }
        return cancelled();
    }

    // The transaction's files and their canonical places, in the order they are committed.
    std::vector<fs::path> produced() const {
        std::vector<fs::path> files = {m_files.sketch, m_files.object, m_files.depfile,
                                       m_files.elf,    m_files.eep,    m_files.hex};
        if (m_plan != nullptr) {
            // Position 3 lies between the depfile and the ELF, giving sketch, object, depfile,
            // database, ELF, EEP, HEX. canonical() must insert at the same position.
            files.insert(files.begin() + 3, m_files.database);
        }
        return files;
    }

    // Entry for entry the partner of produced(). commit() joins the two lists by index, so a
    // change of order in one of them would put files in the wrong places.
    std::vector<fs::path> canonical() const {
        const ReleaseCcdbGraph& graph = *m_in.graph;
        std::vector<fs::path> files = {
            graph.sketch_source, graph.sketch_object, with_extension(graph.sketch_object, "d"),
            elf_output(),        m_in.eep_output,     hex_output()};
        if (m_plan != nullptr) {
            files.insert(files.begin() + 3, m_in.build_dir / documents::k_compile_commands_file_name);
        }
        return files;
    }

    // A graph transition is judged against the previous graph as well as the previous manifest. A
    // compile-only rebuild first ties the committed files to the identities taken before the move,
    // then compares the immutable parts of both manifests.
    GateResult<void> check_next_identity(const AvrReleaseBaseline& next,
                                         const std::vector<fs::path>& committed) const {
        if (m_plan != nullptr) {
            return check_graph_transition_identity(m_in.previous, next.manifest, *m_plan->previous_graph,
                                                   next.graph);
        }
        ZARN_TRY(check_transaction_content_binding(committed, m_in.build_dir, m_identities));
        return check_immutable_release_identity(m_in.previous, next.manifest);
    }

    // The next baseline over the committed build folder, signed with its refreshed dependency
    // signature. In a graph transition the signature's preparation also prepares the capture, so the
    // two run in turn; otherwise they read the folder independently and run at once.
    GateResult<AvrReleaseBaseline> capture_next() const {
        // A blank signature is refused like a failed one; an error passes through unchanged.
        const auto refreshed = [this](GateResult<std::string> signature) -> GateResult<std::string> {
            if (signature && text::trim_white_space(*signature).empty()) {
                return refuse(Code::InvalidManifest, std::string(m_texts.signature));
            }
            return signature;
        };
        if (m_plan != nullptr) {
            const std::string signature = ZARN_TRY(refreshed(m_services.dependency_signature()));
            // The signature is fetched in a statement of its own, which guarantees that its
            // preparation is finished before the capture starts.
            return m_services.sign_next(signature, m_services.capture_next(m_summary));
        }
        std::future<GateResult<std::string>> signature =
            std::async(std::launch::async, m_services.dependency_signature);
        // The capture's result is not unwrapped here but handed to sign_next with any error in it.
        // If both fail, the signature's error is returned, because it is examined first.
        GateResult<AvrReleaseBaseline> captured = m_services.capture_next(m_summary);
        return m_services.sign_next(ZARN_TRY(refreshed(signature.get())), std::move(captured));
    }

    // Moves the products into place, captures and checks the next baseline over them, and commits
    // the manifest after every check has passed. The transaction folder goes next and the marker
    // last, so a failure anywhere on the way leaves the marker on disk.
    GateResult<TransactionResult> commit() {
        const fs::path& build = m_in.build_dir;
        // The final identity check reads only the toolchain and the Core cache identity, which nothing
        // below touches; it must follow the last toolchain step and precede the manifest commit.
        std::future<std::optional<std::string>> identity_change =
            std::async(std::launch::async, m_services.identity_check);
        ZARN_TRY(stage("commit-outputs"));
        const auto start = Clock::now();
        const std::vector<fs::path> committed = canonical();
        const std::vector<fs::path> files = produced();
        // The files move one at a time, so a refusal midway leaves new files beside old ones, with
        // the marker still at "commit-outputs".
        for (std::size_t index = 0; index < files.size(); ++index) {
            ZARN_TRY(commit_transaction_output(files[index], committed[index], build));
        }
        ZARN_TRY(sweep_stale_upload_only_artifacts(build));
        // Captures the build folder itself, so it has to follow the moves and the sweep.
        AvrReleaseBaseline next = ZARN_TRY(capture_next());
        ZARN_TRY(check_next_identity(next, committed));
        ZARN_TRY(cancelled());
        // An empty optional means unchanged; a value is the description of what changed. The call
        // waits for the check begun at the top of the method.
        if (const auto changed = identity_change.get()) {
            return refuse(Code::InvalidManifest,
                          fmt::format("final target identity lease changed: {}", *changed));
        }
        ZARN_TRY(stage("commit-manifest"));
        // The last point at which a cancellation is heeded. After the manifest is committed the
        // run goes on to its cleanup.
        ZARN_TRY(cancelled());
        ZARN_TRY(commit_native_relink_manifest(next.manifest, m_in.manifest_path, m_in.source_backup_path,
                                               m_in.source));
        std::error_code error;
        // With an error code the removal does not throw, so a failure becomes an ordinary refusal.
        // The manifest is already committed then, but the marker remains.
        fs::remove_all(m_folder, error);
        if (error) {
            return refuse(Code::DirtyBuild, fmt::format("{}{}", m_texts.removal, error.message()));
        }
        ZARN_TRY(remove_state_file(m_in.marker_path));
        m_times.commit = time::elapsed_milliseconds(start);

        // The times are copied at this point, so the commit time must already be set; eligibility
        // and total are filled in on the copy.
        TransactionResult result{std::move(next), std::move(m_summary), std::move(m_size_text), {}, m_times};
        for (const DirectToolOutput& output : m_outputs) {
            append_tool_output_log(result.tool_log, output);
        }
        result.times.eligibility = m_in.eligibility_ms;
        // The total counts from the start of the route, which the caller supplies, so it can
        // exceed the sum of the stages.
        result.times.total = time::elapsed_milliseconds(m_in.route_start);
        return result;
    }

    const TransactionInput& m_in;
    const GraphTransitionPlan* m_plan;
    const TransactionTexts& m_texts;
    const TransactionServices& m_services;
    const std::atomic<bool>& m_cancel;
    const build_services::BuildContext& m_context;
    // The run's own copy; stage() passes it on with each new stage name.
    documents::NativeRelinkDirtyMarker m_marker;
    // The transaction folder as returned by the directory check, set in prepare() and unusable
    // before it.
    fs::path m_folder;
    TransactionFiles m_files;
    Clock::time_point m_compile_start;
    std::vector<CompiledLibraryUnit> m_libraries;
    std::vector<DirectToolOutput> m_outputs;  // the compiles, link, objcopy EEP, objcopy HEX
    // Filled in size() and read in check_next_identity(); stays empty in a graph transition.
    std::vector<documents::NativeRelinkFileIdentity> m_identities;
    std::vector<std::string> m_summary;
    std::string m_size_text;
    TransactionTimes m_times;
};

}  // namespace

// The arguments are taken by value and moved into the task, so the caller's objects may go out of
// scope while it runs. Dropping the returned future waits for the task to finish.
std::future<GateResult<std::string>> start_sketch_translation_unit(
    std::string source, fs::path root_sketch, documents::NativeRelinkIncludeManifest includes,
    bool library_mode) {
    return std::async(std::launch::async, [source = std::move(source), root_sketch = std::move(root_sketch),
                                           includes = std::move(includes), library_mode] {
        return build_sketch_translation_unit(source, root_sketch, includes, library_mode);
    });
}

GateResult<TransactionResult> run_avr_compile_only_transaction(const TransactionInput& input,
                                                               const TransactionServices& services,
                                                               const std::atomic<bool>& cancel_flag,
                                                               const build_services::BuildContext& context) {
    // The temporary lives until run() has returned, and so do the references it holds. The null
    // plan is what selects the compile-only path.
    return Transaction(input, nullptr, services, cancel_flag, context).run();
}

GateResult<TransactionResult> run_avr_graph_transition_transaction(
    const TransactionInput& input, const GraphTransitionPlan& plan, const TransactionServices& services,
    const std::atomic<bool>& cancel_flag, const build_services::BuildContext& context) {
    // Passing the plan's address, which is never null, turns on the library steps, the new
    // database and the transition's failure texts.
    return Transaction(input, &plan, services, cancel_flag, context).run();
}

}  // namespace zarn::engine::native_relink::avr
