/*
 * Rebuilds a changed SAMD sketch by running the planned compile, link, objcopy and size commands
 * in a transaction folder, then moves the seven results over the build's own files and commits a
 * new baseline. run_samd_native_relink first checks the request, the state files and the committed
 * manifest, and writes a dirty marker only when all of them agree. From then on a failure or
 * cancellation in Transaction::run makes it reset the build, because the outputs may be partly
 * replaced. The marker is advanced before each stage and removed last, so an interrupted run
 * leaves it for the next call to find.
 */
#include "engine/native_relink/samd/native_relink_run.hpp"

#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/native_relink/avr/depfiles.hpp"
#include "engine/native_relink/avr/direct_tool_step.hpp"
#include "engine/native_relink/avr/dirty_marker.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/avr/transaction_outputs.hpp"
#include "engine/native_relink/samd/baseline.hpp"
#include "engine/native_relink/samd/file_identities.hpp"
#include "engine/native_relink/samd/state_files.hpp"
#include "engine/native_relink/samd/upload_artifacts.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::engine::native_relink::samd {

namespace fs = std::filesystem;
using documents::SamdCommandRole;
using documents::SamdNativeRelinkManifest;
using Kind = SamdNativeRelinkErrorKind;
using Clock = std::chrono::steady_clock;

namespace {

// Holds for both streams of one command added together: 1.5 MiB on stdout and 1 MiB on stderr is
// refused although neither stream reaches the limit alone.
constexpr std::size_t k_output_limit = 2 * 1024 * 1024;
// run_command searches the runner's error detail for this text. It must match the runner's
// wording, or an oversized output is reported as ExecutionFailed instead of OutputTooLarge.
constexpr std::string_view k_runner_output_limit_text = "managed subprocess output exceeded the";

// Turns the shared cancellation result into Kind::Cancelled, the kind by which the caller tells a
// cancelled run from a failed one.
SamdResult<void> check_cancelled(const std::atomic<bool>& cancel_flag,
                                 const build_services::BuildContext& context) {
    if (auto running = avr::native_relink_cancelled(cancel_flag, context); !running) {
        return refuse(Kind::Cancelled, "SAMD NativeRelinkCompileOnly was cancelled");
    }
    return {};
}

// The transaction's copies of the seven files it writes, in commit order, with their destinations.
struct TransactionFiles {
    // Both vectors are parallel: files[i] is moved to destinations[i], and the File enumerators
    // are the indexes.
    std::vector<fs::path> files;
    std::vector<fs::path> destinations;
};

// The order must match the two lists that run() fills in. The enum is unscoped so that its names
// can index the vectors directly, for example files[elf] for index 3.
enum File : std::size_t { cpp, object, depfile, elf, map, bin, hex };

// Carries out one transaction and collects the tool log. It keeps references to its arguments,
// which must outlive it, and run() moves the log out at the end, so an object serves for a single
// run.
class Transaction {
public:
    Transaction(const SamdReleaseInputs& inputs, const SamdRunServices& services,
                const std::atomic<bool>& cancel_flag, const build_services::BuildContext& context)
        : m_in(inputs), m_services(services), m_cancel(cancel_flag), m_context(context) {}

    // A failing step returns at once and cleans up nothing; the caller resets the build and the
    // marker. The marker must already be on disk when this is called, since the first stage
    // advances it.
    SamdResult<SamdCompleted> run(const fs::path& build, const fs::path& folder, const fs::path& marker_path,
                                  documents::SamdDirtyMarker marker,
                                  const SamdNativeRelinkManifest& committed, SamdTimings timings,
                                  Clock::time_point start) {
        // The parent comes first because create_directory makes a single level. It also returns
        // false without an error when the folder already exists, so a leftover folder is refused
        // instead of reused.
        for (const fs::path& created : {folder, folder / "sketch", folder / "out"}) {
            std::error_code error;
            if (!fs::create_directory(created, error)) {
                return refuse(Kind::DirtyBuild, fmt::format("cannot create transaction directory: {}",
                                                            error ? error.message() : "it already exists"));
            }
        }
        const fs::path txn = ZARN_TRY(resolve_managed_directory(folder));
        // The copies keep their final file names and differ only in folder. With an ELF named
        // Blink.ino.elf, the copy is out/Blink.ino.elf inside the transaction.
        const TransactionFiles t{
            {txn / "sketch" / m_in.generated_cpp_path.filename(),
             txn / "sketch" / m_in.sketch_object_path.filename(),
             txn / "sketch" / m_in.sketch_depfile_path.filename(), txn / "out" / m_in.elf_path.filename(),
             txn / "out" / m_in.map_path.filename(), txn / "out" / m_in.bin_path.filename(),
             txn / "out" / m_in.hex_path.filename()},
            {m_in.generated_cpp_path, m_in.sketch_object_path, m_in.sketch_depfile_path, m_in.elf_path,
             m_in.map_path, m_in.bin_path, m_in.hex_path}};
        // The new source is written to the transaction only; the build's own copy stays as it was
        // until the outputs are committed.
        if (auto written = platform::fs::write_file_atomically(t.files[cpp], m_in.translated_cpp); !written) {
            return refuse(Kind::DirtyBuild, written.error().message);
        }

        // The marker names a stage before its work begins, so after an interruption it tells how
        // far the run may have got.
        ZARN_TRY(advance_samd_dirty_marker(marker_path, marker, "compile"));
        ZARN_TRY(check_cancelled(m_cancel, m_context));
        auto phase = Clock::now();
        const SamdPlannedCommand& compile = command(SamdCommandRole::compile_sketch);
        const fs::path compile_dir = ZARN_TRY(resolve_managed_directory(compile.working_directory));
        // Source and object are redirected one after the other, each from exactly one token. No
        // token is redirected for the depfile, yet the next step expects it in the transaction's
        // sketch folder.
        auto argv = ZARN_TRY(rebind(compile.argv, compile_dir, m_in.generated_cpp_path, t.files[cpp]));
        argv = ZARN_TRY(rebind(argv, compile_dir, m_in.sketch_object_path, t.files[object]));
        ZARN_TRY(run_command(compile, argv, compile_dir, true));
        timings.compile = time::elapsed_milliseconds(phase);
        // The roots handed to the depfile rewrite: external files, tools and the build folder
        // itself.
        Paths allowed = m_in.external_roots;
        allowed.insert(allowed.end(), m_in.tool_roots.begin(), m_in.tool_roots.end());
        allowed.push_back(build);
        // The compiler saw transaction paths, while the committed depfile has to name the build's
        // object and source. Without the rewrite it would point into a folder that is deleted at
        // the end.
        ZARN_TRY(from_gate(avr::rewrite_transaction_depfile({t.files[depfile], compile_dir, t.files[object],
                                                             m_in.sketch_object_path, t.files[cpp],
                                                             m_in.generated_cpp_path, allowed}),
                           Kind::DepfileUnsafe));

        ZARN_TRY(advance_samd_dirty_marker(marker_path, marker, "link"));
        phase = Clock::now();
        const SamdPlannedCommand& link = command(SamdCommandRole::link);
        const fs::path link_dir = ZARN_TRY(resolve_managed_directory(link.working_directory));
        // The link must read the new object and write both ELF and map into the transaction. The
        // map path sits behind a linker option in the same token, so it needs the prefixed
        // variant.
        argv = ZARN_TRY(rebind(link.argv, link_dir, m_in.sketch_object_path, t.files[object]));
        argv = ZARN_TRY(rebind(argv, link_dir, m_in.elf_path, t.files[elf]));
        argv = ZARN_TRY(rebind_prefixed(argv, link_dir, "-Wl,-Map,", m_in.map_path, t.files[map]));
        ZARN_TRY(run_command(link, argv, link_dir, true));
        timings.link = time::elapsed_milliseconds(phase);

        ZARN_TRY(advance_samd_dirty_marker(marker_path, marker, "objcopy"));
        phase = Clock::now();
        // Both images are made from the transaction's ELF. The enumerator picks the matching pair
        // of paths, so bin replaces destinations[5] by files[5] in the command.
        for (const auto& [role, image] :
             {std::pair{SamdCommandRole::objcopy_bin, bin}, std::pair{SamdCommandRole::objcopy_hex, hex}}) {
            const SamdPlannedCommand& objcopy = command(role);
            const fs::path directory = ZARN_TRY(resolve_managed_directory(objcopy.working_directory));
            argv = ZARN_TRY(rebind(objcopy.argv, directory, m_in.elf_path, t.files[elf]));
            argv = ZARN_TRY(rebind(argv, directory, t.destinations[image], t.files[image]));
            ZARN_TRY(run_command(objcopy, argv, directory, true));
        }
        timings.objcopy = time::elapsed_milliseconds(phase);

        ZARN_TRY(advance_samd_dirty_marker(marker_path, marker, "size"));
        phase = Clock::now();
        const SamdPlannedCommand& size = command(SamdCommandRole::size);
        const fs::path size_dir = ZARN_TRY(resolve_managed_directory(size.working_directory));
        argv = ZARN_TRY(rebind(size.argv, size_dir, m_in.elf_path, t.files[elf]));
        // This output is kept for parsing and left out of the tool log, unlike that of the other
        // commands.
        const avr::DirectToolOutput measured = ZARN_TRY(run_command(size, argv, size_dir, false));
        timings.size = time::elapsed_milliseconds(phase);
        // No toolchain program runs from here on: the identity is recomputed while the outputs are
        // committed and the next baseline captured, and taken at the final seal.
        auto identity_check = m_services.start_identity_check();
        auto resource = m_services.parse_size(measured.stdout_bytes, measured.stderr_bytes);
        if (!resource) {
            return refuse(Kind::ExecutionFailed,
                          "cannot parse SAMD size output: " + resource.error().message);
        }
        // The digest is recomputed over stdout followed by stderr, in that order. It ties the
        // parsed sizes to the bytes this process really printed.
        if (resource->evidence_sha256 != hash::sha256_hex(measured.stdout_bytes + measured.stderr_bytes)) {
            return refuse(Kind::ExecutionFailed,
                          "resource parser evidence hash does not bind the size process output");
        }
        // Size and digest are taken before the move and serve as the reference for each later
        // check_content call, in the same order as t.files.
        std::vector<documents::SamdFileIdentity> identities;
        for (const fs::path& file : t.files) {
            identities.push_back(ZARN_TRY(samd_build_file_identity(file, txn)));
        }
        // The last cancellation check before files of the build are replaced.
        ZARN_TRY(check_cancelled(m_cancel, m_context));

        ZARN_TRY(advance_samd_dirty_marker(marker_path, marker, "commit-outputs"));
        phase = Clock::now();
        // The files are moved one at a time, so a failure part way leaves new and old outputs side
        // by side. The marker and the caller's reset cover that state.
        for (std::size_t index = 0; index < t.files.size(); ++index) {
            ZARN_TRY(from_gate(avr::commit_transaction_output(t.files[index], t.destinations[index], build)));
        }
        ZARN_TRY(write_through(t));
        // Compares the files at their destinations with the identities taken in the transaction,
        // before anything is derived from them.
        ZARN_TRY(check_content(t.destinations, identities, build));
        ZARN_TRY(remove_stale_upload_artifacts(build));
        // Requested only after the outputs are in place. An empty optional means the evidence is
        // incomplete and is refused separately from a blank signature, which check_samd_manifest
        // would not accept either.
        const std::optional<std::string> signature = m_services.dependency_signature();
        if (!signature) {
            return refuse(Kind::InvalidManifest,
                          "cannot refresh dependency signature: dependency evidence is incomplete after SAMD "
                          "NativeRelink");
        }
        if (text::trim_white_space(*signature).empty()) {
            return refuse(Kind::InvalidManifest, "refreshed dependency signature is empty");
        }

        // The next baseline starts from the same inputs and takes over the new sizes and
        // signature. The backup keeps its committed file name.
        SamdReleaseInputs refreshed = m_in;
        refreshed.resource = *resource;
        refreshed.source_backup_file_name = committed.source.backup_file_name;
        refreshed.dependency_content_signature = *signature;
        SamdNativeRelinkManifest next = ZARN_TRY(capture_samd_baseline(refreshed));
        ZARN_TRY(check_immutable_identity(committed, next));
        // Capturing the baseline takes time and reads the build, so the outputs are compared again
        // before the result is relied on.
        ZARN_TRY(check_content(t.destinations, identities, build));
        ZARN_TRY(check_cancelled(m_cancel, m_context));
        // Calling the handle yields the outcome of the check started after the size command; a
        // value is the reason for refusal. It is taken before the manifest is committed, so a
        // changed identity never gets a new baseline.
        if (auto changed = identity_check()) {
            return refuse(Kind::InvalidSeal, "final identity guard revalidation failed: " + *changed);
        }
        ZARN_TRY(verify_samd_build_environment(next, refreshed));
        ZARN_TRY(check_content(t.destinations, identities, build));
        ZARN_TRY(check_no_upload_only_artifacts(build));

        ZARN_TRY(advance_samd_dirty_marker(marker_path, marker, "commit-manifest"));
        ZARN_TRY(check_cancelled(m_cancel, m_context));
        // The manifest is committed only after the outputs have been moved, flushed and compared,
        // so it does not describe files that are still missing.
        ZARN_TRY(commit_samd_manifest(next, refreshed, m_in.state_root, m_in.manifest_path,
                                      m_in.source_backup_path, m_in.sketch_source));
        std::error_code removed;
        // A failure here is still returned as DirtyBuild, although the new manifest is already
        // committed, and the caller then resets the build.
        fs::remove_all(txn, removed);
        if (removed) {
            return refuse(Kind::DirtyBuild,
                          "cannot remove committed transaction directory: " + removed.message());
        }
        // Must come after all other changes on disk: while the marker exists, the next run treats
        // the build as incomplete.
        ZARN_TRY(from_gate(avr::remove_state_file(marker_path)));
        timings.commit = time::elapsed_milliseconds(phase);
        timings.total = time::elapsed_milliseconds(start);
        return SamdCompleted{std::move(next), std::move(refreshed), *resource, std::move(m_log), timings};
    }

private:
    // The role's numeric value is the index, so the inputs must list the commands in the order of
    // the enumerators.
    const SamdPlannedCommand& command(SamdCommandRole role) const {
        return m_in.commands[static_cast<std::size_t>(role)];
    }

    // Zero matches would let the tool work on the build's own file, and several would be
    // ambiguous. Each refusal except a cancellation becomes CommandGraphMismatch.
    static SamdResult<std::vector<std::string>> rebind(const std::vector<std::string>& argv,
                                                       const fs::path& base, const fs::path& target,
                                                       const fs::path& replacement) {
        return from_gate(avr::replace_exactly_one_path_token(argv, base, target, replacement),
                         Kind::CommandGraphMismatch);
    }

    // Does the same for a path glued to an option. With the map prefix,
    // "-Wl,-Map,/b/zero/Blink.ino.map" keeps "-Wl,-Map," and gets the transaction's map path after
    // it. The arguments are taken by value, so the planned command stays unchanged.
    static SamdResult<std::vector<std::string>> rebind_prefixed(std::vector<std::string> argv,
                                                                const fs::path& base, std::string_view prefix,
                                                                const fs::path& target,
                                                                const fs::path& replacement) {
        std::size_t count = 0;
        for (std::string& token : argv) {
            if (token.starts_with(prefix)) {
                const fs::path named(token.substr(prefix.size()));
                // A relative path is resolved against the command's working directory first, and
                // both sides are compared as path keys instead of raw text.
                if (samd_path_key(named.is_absolute() ? named : base / named) == samd_path_key(target)) {
                    token = std::string(prefix) + replacement.string();
                    ++count;
                }
            }
        }
        // A count of 0 means the planned command does not name the expected file; a count above 1
        // is refused even though the tokens in the local copy were already replaced.
        if (count != 1) {
            return refuse(Kind::CommandGraphMismatch,
                          fmt::format("expected exactly one {} token for {} but observed {}", prefix,
                                      target.string(), count));
        }
        return argv;
    }

    // Runs one planned command with its redirected arguments and sorts a failure into cancelled,
    // too much output or failed. The caller passes the arguments separately because those in the
    // plan still name the build's files.
    SamdResult<avr::DirectToolOutput> run_command(const SamdPlannedCommand& planned,
                                                  const std::vector<std::string>& argv,
                                                  const fs::path& directory, bool logged) {
        const std::string_view role = samd_role_display_name(planned.role);
        auto output = avr::run_direct_tool_step(argv, directory, m_in.tool_roots, m_cancel, m_context);
        if (!output) {
            // Tested before the text search, so a cancellation keeps its own kind whatever its
            // detail says.
            if (output.error().code == NativeRelinkGateCode::Cancelled) {
                return refuse(Kind::Cancelled, output.error().detail);
            }
            // The managed runner stops reading a stream at the same 2 MiB the run allows for both together.
            if (output.error().detail.find(k_runner_output_limit_text) != std::string::npos) {
                return refuse(Kind::OutputTooLarge, fmt::format("{} output exceeded 2 MiB", role));
            }
            return refuse(Kind::ExecutionFailed, fmt::format("{} failed: {}", role, output.error().detail));
        }
        // The runner limits each stream by itself; this adds the two, so the sum can exceed the
        // limit after a successful run.
        if (output->stdout_bytes.size() + output->stderr_bytes.size() > k_output_limit) {
            return refuse(Kind::OutputTooLarge, fmt::format("{} output exceeded 2 MiB", role));
        }
        if (logged) {
            avr::append_tool_output_log(m_log, *output);
        }
        return *std::move(output);
    }

    // The moves are written through: each destination folder is flushed once, after the last move into it.
    static SamdResult<void> write_through(const TransactionFiles& t) {
        // Later indexes overwrite earlier ones. If source, object and depfile share one folder and
        // the other four files another, the map ends with indexes 2 and 6 and two folders are
        // flushed. The index serves only to name a move in the error message.
        std::map<fs::path, std::size_t> last_move;
        for (std::size_t index = 0; index < t.destinations.size(); ++index) {
            last_move[t.destinations[index].parent_path()] = index;
        }
        for (const auto& [folder, index] : last_move) {
            if (auto flushed = platform::fs::sync_folder(folder); !flushed) {
                return refuse(Kind::DirtyBuild,
                              fmt::format("cannot atomically commit {} -> {}: {}", t.files[index].string(),
                                          t.destinations[index].string(), flushed.error().text()));
            }
        }
        return {};
    }

    // Both vectors must have the same order and length. Relative paths are not compared, because
    // the expected ones were taken below the transaction folder and the actual ones below the
    // build folder.
    static SamdResult<void> check_content(const std::vector<fs::path>& files,
                                          const std::vector<documents::SamdFileIdentity>& expected,
                                          const fs::path& build) {
        for (std::size_t index = 0; index < files.size(); ++index) {
            const auto actual = ZARN_TRY(samd_build_file_identity(files[index], build));
            if (actual.size != expected[index].size || actual.sha256 != expected[index].sha256) {
                return refuse(Kind::DirtyBuild,
                              "committed SAMD output changed after its commit: " + actual.relative_path);
            }
        }
        return {};
    }

    // A relink changes the sketch, its files and the outputs; everything else is the committed build's.
    static SamdResult<void> check_immutable_identity(const SamdNativeRelinkManifest& committed,
                                                     SamdNativeRelinkManifest next) {
        // The parts that may change are overwritten in this by-value copy, so the comparison below
        // covers all the rest. The caller's new manifest is not altered.
        next.source = committed.source;
        next.outputs = committed.outputs;
        next.dependency_content_signature = committed.dependency_content_signature;
        next.graph.generated_cpp = committed.graph.generated_cpp;
        next.graph.sketch_object = committed.graph.sketch_object;
        next.graph.sketch_depfile = committed.graph.sketch_depfile;
        // A different generation number alone does not count as a changed toolchain; the other
        // access fields must still be equal.
        next.access.toolchain_identity_generation = committed.access.toolchain_identity_generation;
        if (!(next == committed)) {
            return refuse(Kind::InvalidManifest, "SAMD NativeRelink changed an immutable baseline identity");
        }
        return {};
    }

    const SamdReleaseInputs& m_in;
    const SamdRunServices& m_services;
    const std::atomic<bool>& m_cancel;
    const build_services::BuildContext& m_context;
    std::string m_log;
};

// Wipes the build and its SAMD state: the build folder, the backup, the manifest, the marker last.
bool reset_samd_state(const SamdReleaseInputs& inputs, const fs::path& marker) {
    // The returned flag tells whether the cleaning worked, and callers pass it on in their outcome
    // instead of raising a second error.
    return avr::clean_managed_build_dir(inputs.source_backup_path, inputs.manifest_path, marker,
                                        inputs.build_dir, inputs.managed_build_root);
}

SamdRejected rejected(Kind kind, std::string message) {
    return SamdRejected{{kind, std::move(message)}};
}

}  // namespace

// The outcome type tells the caller what state to expect. SamdRejected means no transaction was
// run, SamdUntrustedMarker that a marker failed its check and nothing was reset, and
// SamdDirtyFailure and SamdRunCancelled that a reset was attempted, with its result in the flag.
SamdRunOutcome run_samd_native_relink(const SamdReleaseInputs& inputs, const SamdRunServices& services,
                                      const std::atomic<bool>& cancel_flag,
                                      const build_services::BuildContext& context) {
    const auto start = Clock::now();
    if (!inputs.compile_only) {
        return rejected(Kind::IntentDenied, "SAMD NativeRelink accepts only CompileOnly");
    }
    if (inputs.profile != "release") {
        return rejected(Kind::ProfileDenied, "SAMD NativeRelink Phase 1 accepts only native Release");
    }
    // The locations are checked before the reset branch below, because that branch deletes the
    // files at these paths.
    if (auto placed =
            check_samd_state_files(inputs.state_root, inputs.manifest_path, inputs.source_backup_path);
        !placed) {
        return SamdRejected{placed.error()};
    }
    // A successful reset still ends in a rejection: without manifest and backup there is no
    // baseline to relink from. If the two files cannot be removed, the whole build is reset
    // instead.
    if (inputs.force_rebuild || inputs.cache_reset) {
        if (auto removed = remove_samd_state_files(inputs.manifest_path, inputs.source_backup_path);
            !removed) {
            // The cleanup needs a marker path even when none can be derived, so it falls back to
            // the manifest's path with its extension replaced by "dirty".
            const fs::path marker = samd_dirty_marker_path(inputs.manifest_path)
                                        .value_or(fs::path(inputs.manifest_path).replace_extension("dirty"));
            return SamdDirtyFailure{removed.error(), marker, reset_samd_state(inputs, marker)};
        }
        return rejected(Kind::ResetRequired, "force/cache reset invalidated the SAMD NativeRelink baseline");
    }
    // Comes after the reset branch, so a forced reset takes effect on a later attempt too.
    if (inputs.attempt_index != 0) {
        return rejected(Kind::ResetRequired, "fallback attempts remain on native Arduino CLI");
    }
    if (auto running = check_cancelled(cancel_flag, context); !running) {
        return SamdRejected{running.error()};
    }
    if (auto proof =
            check_samd_translation_proof(inputs.translation, inputs.sketch_source, inputs.translated_cpp);
        !proof) {
        return SamdRejected{proof.error()};
    }
    auto marker_path = samd_dirty_marker_path(inputs.manifest_path);
    if (!marker_path) {
        return rejected(Kind::InvalidPath, marker_path.error().message);
    }
    // A leftover marker means an earlier run did not finish. The build is wiped only if the marker
    // passes its check against this manifest; otherwise the files are left alone and the error is
    // handed back.
    if (platform::fs::disk::exists(*marker_path)) {
        if (auto trusted = check_samd_dirty_marker(*marker_path, inputs.manifest_path); !trusted) {
            return SamdUntrustedMarker{trusted.error(), *marker_path};
        }
        return SamdDirtyFailure{{Kind::DirtyBuild, "an incomplete SAMD NativeRelink transaction was found"},
                                *marker_path,
                                reset_samd_state(inputs, *marker_path)};
    }
    // The pair's first part is the manifest the new baseline is compared with; the second goes
    // into the dirty marker.
    auto committed = read_samd_manifest(inputs.manifest_path);
    if (!committed) {
        return SamdRejected{committed.error()};
    }
    const documents::SamdSourceManifest& source = committed->first.source;
    auto backup = avr::read_committed_source_backup(inputs.source_backup_path);
    if (!backup) {
        return SamdRejected{samd_error_of(backup.error())};
    }
    // Both content and file name must agree with the manifest. This comes before the next test,
    // which relies on the recorded digest to tell whether the sketch has changed.
    if (hash::sha256_hex(*backup) != source.raw_sha256 ||
        inputs.source_backup_path.filename().string() != source.backup_file_name) {
        return rejected(Kind::InvalidManifest, "source backup does not match the committed manifest");
    }
    if (hash::sha256_hex(inputs.sketch_source) == source.raw_sha256) {
        return rejected(Kind::InvalidManifest, "source is unchanged; Exact replay owns this request");
    }
    // On success this holds the build folder's path, which is used from here on in place of the
    // one in the inputs.
    auto build = compare_samd_release_environment(inputs, committed->first);
    if (!build) {
        return SamdRejected{build.error()};
    }
    SamdTimings timings;
    timings.eligibility = time::elapsed_milliseconds(start);
    // The same id goes into the marker and the folder name, which ties a leftover folder to its
    // run.
    const std::string run_id = avr::new_native_relink_run_id();
    documents::SamdDirtyMarker marker = prepared_samd_dirty_marker(run_id, committed->second);
    // A failure here is still a plain rejection, since no output of the build has been touched.
    // After this point a failure leads to a reset.
    if (auto written = write_samd_dirty_marker(*marker_path, marker); !written) {
        return SamdRejected{written.error()};
    }
    // The folder lies inside the build folder, so resetting the build takes an abandoned
    // transaction with it.
    const fs::path folder = *build / fmt::format(".zarn-samd-native-relink-{}.txn", run_id);
    auto completed =
        Transaction(inputs, services, cancel_flag, context)
            .run(*build, folder, *marker_path, std::move(marker), committed->first, timings, start);
    if (completed) {
        return *std::move(completed);
    }
    // The reset runs before the kind is examined, so a cancelled run loses its build and baseline
    // just as a failed one does.
    const bool cleaned = reset_samd_state(inputs, *marker_path);
    if (completed.error().kind == Kind::Cancelled) {
        return SamdRunCancelled{completed.error().message, cleaned};
    }
    return SamdDirtyFailure{completed.error(), *marker_path, cleaned};
}

}  // namespace zarn::engine::native_relink::samd
