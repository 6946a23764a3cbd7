/*
 * Rebuilds only the sketch of a certified baseline and puts the results into the build folder.
 * Compile, link, image and size steps all write into a private transaction folder, so the build
 * folder's outputs stay as they were until the commit stage. There the six files are moved over, a
 * new baseline is captured from the result, and the manifest is written only after that baseline
 * has passed its checks. The dirty marker is advanced before each stage and removed as the last
 * step on disk, so a run that stops midway leaves it behind.
 */
#include "engine/native_relink/avr/compile_only_transaction.hpp"

#include <sys/stat.h>
#include <cerrno>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/native_relink/avr/build_outputs.hpp"
#include "engine/native_relink/avr/depfiles.hpp"
#include "engine/native_relink/avr/direct_tool_step.hpp"
#include "engine/native_relink/avr/dirty_marker.hpp"
#include "engine/native_relink/avr/library_depfile_graph.hpp"
#include "engine/native_relink/avr/manifest_commit.hpp"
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

// `mkdir` fails if the path already exists, so a leftover folder refuses the transaction instead
// of mixing its files with new ones. Mode 0700 keeps the folder to the current user.
GateResult<void> make_folder(const fs::path& path, std::string_view message) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        return refuse(Code::DirtyBuild,
                      fmt::format("{}{}", message, platform::fs::SystemError{errno}.text()));
    }
    return {};
}

fs::path with_extension(fs::path path, std::string_view extension) {
    return path.replace_extension(extension);
}

// The files a transaction produces, in the order they are committed.
struct TransactionFiles {
    fs::path sketch;
    fs::path object;
    fs::path depfile;
    fs::path elf;
    fs::path eep;
    fs::path hex;

    std::vector<fs::path> in_order() const { return {sketch, object, depfile, elf, eep, hex}; }
};

// The running transaction: its inputs, the marker it advances and what it has produced so far.
class Transaction {
public:
    // The inputs, services, flag and context are held by reference and must outlive the object.
    // The marker is copied, because its stage changes as the run advances.
    Transaction(const CompileOnlyTransactionInput& input, const CompileOnlyTransactionServices& services,
                const std::atomic<bool>& cancel_flag, const build_services::BuildContext& context)
        : m_in(input),
          m_services(services),
          m_cancel(cancel_flag),
          m_context(context),
          m_marker(input.marker) {}

    // Each phase uses what the one before it left in the members, and the first refusal ends the
    // run. Nothing is rolled back here.
    GateResult<CompileOnlyTransactionResult> run() {
        ZARN_TRY(prepare());
        ZARN_TRY(compile());
        ZARN_TRY(link_and_image());
        ZARN_TRY(size());
        return commit();
    }

private:
    GateResult<void> stage(std::string_view name) {
        return advance_dirty_marker_stage(m_in.marker_path, m_marker, name);
    }

    GateResult<void> cancelled() const { return native_relink_cancelled(m_cancel, m_context); }

    GateResult<DirectToolOutput> step(const Arguments& arguments, const fs::path& directory) const {
        return run_direct_tool_step(arguments, directory, m_in.roots.tool_roots, m_cancel, m_context);
    }

    GateResult<void> prepare() {
        // The parent folder has to exist before its two children, and it can be resolved only once
        // it has been created.
        ZARN_TRY(make_folder(m_in.transaction_dir, "cannot create NativeRelink transaction directory: "));
        for (const char* child : {"sketch", "out"}) {
            ZARN_TRY(make_folder(m_in.transaction_dir / child, "cannot create transaction subdirectory: "));
        }
        m_folder = ZARN_TRY(require_ordinary_directory(m_in.transaction_dir));
        const ReleaseCcdbGraph& graph = m_in.baseline->graph;
        if (!graph.sketch_source.has_filename()) {
            return refuse(Code::InvalidPath, "sketch translation has no file name");
        }
        // The sketch keeps its own file name, while the other five get fixed names that do not
        // depend on the project.
        m_files = {m_folder / "sketch" / graph.sketch_source.filename(),
                   m_folder / "out" / "sketch.o",
                   m_folder / "out" / "sketch.d",
                   m_folder / "out" / "project.elf",
                   m_folder / "out" / "project.eep",
                   m_folder / "out" / "project.hex"};
        const std::string unit = ZARN_TRY(build_sketch_translation_unit(m_in.source, m_in.root_sketch,
                                                                        m_in.previous.include_analysis,
                                                                        !m_in.roots.library_roots.empty()));
        if (auto written = platform::fs::commit_file_atomically(m_files.sketch, unit); !written) {
            return std::unexpected(gate_error_of(std::move(written).error()));
        }
        // The stage is recorded before the compiler starts, and cancellation is checked once more
        // before that work begins.
        ZARN_TRY(stage("compile"));
        return cancelled();
    }

    GateResult<void> compile() {
        const ReleaseCcdbGraph& graph = m_in.baseline->graph;
        // `at` throws on an index outside the rows instead of reading past them.
        const documents::NativeCompileCommand& row = graph.rows.at(graph.sketch_index);
        const fs::path directory =
            ZARN_TRY(require_ordinary_directory(std::string(text::trim_white_space(row.directory))));
        const fs::path canonical_depfile = with_extension(graph.sketch_object, "d");
        Arguments arguments = ZARN_TRY(require_phase1_arguments(row));
        // The recorded command is kept apart from the paths it reads and writes. The source must
        // occur exactly once, the depfile may be missing from the arguments, and the output is
        // redirected last, so the compiler writes into the transaction folder.
        arguments = ZARN_TRY(
            replace_exactly_one_path_token(arguments, directory, graph.sketch_source, m_files.sketch));
        arguments =
            ZARN_TRY(replace_optional_path_token(arguments, directory, canonical_depfile, m_files.depfile));
        arguments = ZARN_TRY(replace_output_token(arguments, directory, m_files.object));
        const auto start = Clock::now();
        m_outputs.push_back(ZARN_TRY(step(arguments, directory)));
        m_times.sketch = time::elapsed_milliseconds(start);

        // The roots for the depfile are the source, library and tool roots together with the build
        // folder.
        Paths managed = m_in.roots.source_roots;
        for (const Paths* more : {&m_in.roots.library_roots, &m_in.roots.tool_roots}) {
            managed.insert(managed.end(), more->begin(), more->end());
        }
        managed.push_back(m_in.build_dir);
        // The depfile was written for the transaction's sketch and object, so it is handed over
        // with both their temporary and their committed paths. This has to precede the library
        // check, which reads the rewritten file.
        ZARN_TRY(rewrite_transaction_depfile(TransactionDepfile{m_files.depfile, directory, m_files.object,
                                                                graph.sketch_object, m_files.sketch,
                                                                graph.sketch_source, managed}));
        return check_committed_depfile_libraries(m_files.depfile, directory, m_in.roots.library_roots);
    }

    GateResult<void> link_and_image() {
        const ReleaseRecipeContract& recipe = m_in.baseline->recipe;
        const fs::path& build = m_in.build_dir;
        const fs::path elf = build / (m_in.project_name + ".elf");
        const fs::path hex = build / (m_in.project_name + ".hex");
        ZARN_TRY(stage("link"));
        // Only the sketch object and the output are replaced in the recorded link command; all its
        // other inputs stay as the recipe names them, so they are reused from the baseline.
        Arguments link = ZARN_TRY(replace_exactly_one_path_token(
            recipe.combine_arguments, build, m_in.baseline->graph.sketch_object, m_files.object));
        link = ZARN_TRY(replace_output_token(link, build, m_files.elf));
        auto start = Clock::now();
        m_outputs.push_back(ZARN_TRY(step(link, build)));
        m_times.link = time::elapsed_milliseconds(start);

        ZARN_TRY(stage("objcopy"));
        start = Clock::now();
        // The recipes name the committed ELF, which is still the old one at this point. Swapping
        // in the transaction's ELF makes both images come from the program just linked.
        Arguments eep =
            ZARN_TRY(replace_exactly_one_path_token(recipe.objcopy_eep_arguments, build, elf, m_files.elf));
        eep = ZARN_TRY(replace_exactly_one_path_token(eep, build, m_in.eep_output, m_files.eep));
        m_outputs.push_back(ZARN_TRY(step(eep, build)));
        Arguments image =
            ZARN_TRY(replace_exactly_one_path_token(recipe.objcopy_hex_arguments, build, elf, m_files.elf));
        image = ZARN_TRY(replace_exactly_one_path_token(image, build, hex, m_files.hex));
        m_outputs.push_back(ZARN_TRY(step(image, build)));
        m_times.objcopy = time::elapsed_milliseconds(start);
        return {};
    }

    GateResult<void> size() {
        const fs::path& build = m_in.build_dir;
        ZARN_TRY(stage("size"));
        const auto start = Clock::now();
        const Arguments size = ZARN_TRY(replace_exactly_one_path_token(
            m_in.baseline->recipe.size_arguments, build, build / (m_in.project_name + ".elf"), m_files.elf));
        // This output goes into the size text and not into `m_outputs`, so the tool log does not
        // include it.
        const DirectToolOutput output = ZARN_TRY(step(size, build));
        m_times.size = time::elapsed_milliseconds(start);
        m_size_text = text::to_valid_utf8(output.stdout_bytes);
        if (!output.stderr_bytes.empty()) {
            m_size_text += text::to_valid_utf8(output.stderr_bytes);
        }
        // The parser sees standard output followed by standard error. An empty summary refuses the
        // run while the build folder's outputs are still untouched.
        m_summary = m_services.size_summary(m_size_text);
        if (m_summary.empty()) {
            return refuse(
                Code::ExecutionFailed,
                "cannot parse native AVR size output: AVR size recipe produced no structured summary");
        }
        // Taken before the files are moved, these identities are what `commit` later compares the
        // committed files with.
        for (const fs::path& file : m_files.in_order()) {
            m_identities.push_back(ZARN_TRY(file_identity_below_root(file, m_folder)));
        }
        return cancelled();
    }

    GateResult<CompileOnlyTransactionResult> commit() {
        const fs::path& build = m_in.build_dir;
        const ReleaseCcdbGraph& graph = m_in.baseline->graph;
        // From here on the build folder changes. The marker must name this stage first, because a
        // refusal inside the loop can leave some outputs new and others old.
        ZARN_TRY(stage("commit-outputs"));
        const auto start = Clock::now();
        // Entry for entry the destinations of `TransactionFiles::in_order`: index 3, for example,
        // moves `project.elf` to the project's own ELF name.
        const std::vector<fs::path> committed = {graph.sketch_source,
                                                 graph.sketch_object,
                                                 with_extension(graph.sketch_object, "d"),
                                                 build / (m_in.project_name + ".elf"),
                                                 m_in.eep_output,
                                                 build / (m_in.project_name + ".hex")};
        const std::vector<fs::path> produced = m_files.in_order();
        for (std::size_t index = 0; index < produced.size(); ++index) {
            ZARN_TRY(commit_transaction_output(produced[index], committed[index], build));
        }
        ZARN_TRY(sweep_stale_upload_only_artifacts(build));
        // Asked for after the outputs are in place, so the signature used for the next baseline is
        // a refreshed one. A blank signature is refused before it can reach the capture.
        const std::string signature = ZARN_TRY(m_services.dependency_signature());
        if (text::trim_white_space(signature).empty()) {
            return refuse(Code::InvalidManifest, "refreshed dependency signature is empty");
        }
        AvrReleaseBaseline next = ZARN_TRY(m_services.capture_next(m_summary, signature));
        // Shows that the committed files still have the contents produced by this run, so the new
        // manifest does not describe files changed in between.
        ZARN_TRY(check_transaction_content_binding(committed, build, m_identities));
        // Compares the new manifest with the previous one before it can replace it.
        ZARN_TRY(check_immutable_release_identity(m_in.previous, next.manifest));
        ZARN_TRY(cancelled());
        // A value here means a change and carries its description; an empty result lets the commit
        // go on.
        if (const auto changed = m_services.identity_check()) {
            return refuse(Code::InvalidManifest,
                          fmt::format("final target identity lease changed: {}", *changed));
        }
        ZARN_TRY(stage("commit-manifest"));
        // The last point at which a cancellation is looked at. Once the manifest is being
        // committed, the run goes on to clean up instead of stopping between manifest and marker.
        ZARN_TRY(cancelled());
        ZARN_TRY(commit_native_relink_manifest(next.manifest, m_in.manifest_path, m_in.source_backup_path,
                                               m_in.source));
        std::error_code error;
        // A folder that cannot be removed refuses the run although the manifest is already
        // committed, and the marker then stays.
        fs::remove_all(m_folder, error);
        if (error) {
            return refuse(Code::DirtyBuild,
                          fmt::format("cannot remove committed transaction directory: {}", error.message()));
        }
        // Removing the marker comes last, so its absence means that outputs, manifest and cleanup
        // were all completed.
        ZARN_TRY(remove_state_file(m_in.marker_path));
        m_times.commit = time::elapsed_milliseconds(start);

        // `next` and the texts are moved out only now, after their last use above.
        CompileOnlyTransactionResult result{
            std::move(next), std::move(m_summary), std::move(m_size_text), {}, m_times};
        // The log follows the order in which the tools ran, from the compiler to the HEX image.
        for (const DirectToolOutput& output : m_outputs) {
            append_tool_output_log(result.tool_log, output);
        }
        result.times.eligibility = m_in.eligibility_ms;
        result.times.total = time::elapsed_milliseconds(m_in.route_start);
        return result;
    }

    const CompileOnlyTransactionInput& m_in;
    const CompileOnlyTransactionServices& m_services;
    const std::atomic<bool>& m_cancel;
    const build_services::BuildContext& m_context;
    documents::NativeRelinkDirtyMarker m_marker;
    fs::path m_folder;
    TransactionFiles m_files;
    std::vector<DirectToolOutput> m_outputs;  // compile, link, objcopy EEP, objcopy HEX
    std::vector<documents::NativeRelinkFileIdentity> m_identities;
    std::vector<std::string> m_summary;
    std::string m_size_text;
    CompileOnlyTransactionTimes m_times;
};

}  // namespace

GateResult<CompileOnlyTransactionResult> run_avr_compile_only_transaction(
    const CompileOnlyTransactionInput& input, const CompileOnlyTransactionServices& services,
    const std::atomic<bool>& cancel_flag, const build_services::BuildContext& context) {
    return Transaction(input, services, cancel_flag, context).run();
}

}  // namespace zarn::engine::native_relink::avr
