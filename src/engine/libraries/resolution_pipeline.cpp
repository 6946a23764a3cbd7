/*
 * Finds the library folders for a sketch's includes, reusing an earlier answer when the files it
 * rested on are unchanged. resolve_sketch_libraries collects the headers, sets aside those the
 * compiler finds itself, then builds a proof of the inputs and looks for a kept resolution in the
 * process's memo and after that in the stored records. A hit replays the recorded log lines; a
 * miss runs the chain through recording sinks and tries to keep the outcome. The chain gathers
 * folders from candidates, fallback roots and user libraries, prunes them and reports what it
 * dropped. LibraryContext carries the caches between these steps, and the clock must be read
 * before the inputs are, or a change made during the reads could go unnoticed.
 */
#include "engine/libraries/resolution_pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/busio.hpp"
#include "engine/libraries/candidates.hpp"
#include "engine/libraries/kept_resolutions.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/path_keys.hpp"
#include "engine/libraries/search_roots.hpp"
#include "engine/libraries/unresolved_headers.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_memo.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, cut off rather than rounded: 1999 microseconds give "1ms". replayed_line
// recognises timing lines by this "ms" ending.
std::string elapsed_text(Clock::time_point since) {
    return fmt::format("{}ms",
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::string joined_display(const std::vector<stdfs::path>& folders, std::string_view separator) {
    std::vector<std::string> texts;
    for (const stdfs::path& folder : folders) {
        texts.push_back(display_text(folder));
    }
    return fmt::format("{}", fmt::join(texts, separator));
}

// Compares by path_key with letter case kept, so folders that differ only in case are both added.
// `added` receives just the folders that were really appended, which lets the report leave out
// those already in the list.
void append_unique_by_key(std::vector<stdfs::path>& list, const stdfs::path& folder,
                          std::vector<stdfs::path>* added = nullptr) {
    const std::string key = path_key(folder);
    if (std::none_of(list.begin(), list.end(), [&](const stdfs::path& f) { return path_key(f) == key; })) {
        list.push_back(folder);
        if (added != nullptr) {
            added->push_back(folder);
        }
    }
}

// Headers still open after header resolution, each once.
std::vector<std::string> open_headers(const std::vector<std::string>& unresolved) {
    std::vector<std::string> open;
    std::set<std::string> seen;
    for (const std::string& header : unresolved) {
        // insert reports true the first time a header is seen, so the list keeps the order of
        // first appearance, which the set alone would lose.
        if (seen.insert(header).second) {
            open.push_back(header);
        }
    }
    return open;
}

// The headers a library is looked for: those the compiler does not find where it looks first, as a
// build's discovery adds a library only for a header its preprocessor misses.
std::vector<std::string> headers_compiler_lacks(const LibraryRequest& request,
                                                const std::vector<std::string>& headers) {
    std::vector<std::string> lacking;
    // One resolution's looks: it writes nothing, and each header is asked about once.
    platform::fs::FirstLooks looks({});
    for (const std::string& header : headers) {
        // Without a compiler search the test stops at its first part and the header counts as
        // lacking, so every header is then looked for among the libraries.
        if (!request.compiler_search || !find_header(*request.compiler_search, {header, false}, {}, looks)) {
            lacking.push_back(header);
        }
    }
    return lacking;
}

// A header and a file can each have several match keys, and one key in common is enough. The
// folder's header list comes from the context's cache, so asking about many headers does not list
// the folder anew each time.
bool folder_provides(LibraryContext& context, const stdfs::path& folder, const std::string& header) {
    const std::vector<std::string> wanted = path_text::path_match_keys(header);
    for (const std::string& file : context.library_header_files_cached(folder)) {
        for (const std::string& key : path_text::path_match_keys(file)) {
            if (std::find(wanted.begin(), wanted.end(), key) != wanted.end()) {
                return true;
            }
        }
    }
    return false;
}

// What the steps added, dropped or skipped, gathered while the chain runs so that
// write_report_lines can write it in one place and in a fixed order. An empty list writes no line.
struct Notes {
    std::vector<stdfs::path> fallback_added;
    std::vector<std::string> embedded_dropped;
    std::vector<std::string> shadowing_skipped;
    std::vector<stdfs::path> busio_added;
    std::vector<std::string> busio_actions;
    std::vector<stdfs::path> container_dropped;
};

void write_report_lines(const Notes& notes, const LineSink& log) {
    if (!notes.fallback_added.empty()) {
        log("[LibShim] Added Zarn library fallback root(s): " + joined_display(notes.fallback_added, ", "));
    }
    if (!notes.embedded_dropped.empty()) {
        log(fmt::format("[LibShim] Dropped conflicting embedded dependency library path(s): {}",
                        fmt::join(notes.embedded_dropped, ", ")));
    }
    if (!notes.shadowing_skipped.empty()) {
        log(fmt::format(
            "[LibShim] Core platform library precedence: skipped shadowing user library path(s): {}",
            fmt::join(notes.shadowing_skipped, ", ")));
    }
    if (!notes.busio_added.empty()) {
        log("[LibShim] Added preferred Adafruit_BusIO root(s): " + joined_display(notes.busio_added, ", "));
    }
    if (!notes.busio_actions.empty()) {
        log(fmt::format("[LibShim] BusIO dedupe actions: {}", fmt::join(notes.busio_actions, " | ")));
    }
    if (!notes.container_dropped.empty()) {
        log("[LibShim] Dropped container-only library root(s): " +
            joined_display(notes.container_dropped, ", "));
    }
}

// Embedded copies go first, so the BusIO step does not weigh them as providers. The container test
// comes last and sees canonical paths, and because the list was sorted just before it, the folders
// kept are sorted too.
std::vector<stdfs::path> prune_list(LibraryContext& context, const std::vector<stdfs::path>& libraries,
                                    const std::vector<std::string>& headers, Notes& notes) {
    EmbeddedPathFilter filtered = drop_conflicting_embedded_library_paths(libraries);
    notes.embedded_dropped = std::move(filtered.dropped);
    // The dropped texts were already moved into the notes, so here the other half of the filter's
    // result can be given away as well.
    auto [deduped, actions] = prune_and_dedupe_busio(context, std::move(filtered.kept), headers);
    notes.busio_actions = std::move(actions);
    std::vector<stdfs::path> kept;
    for (stdfs::path& folder : canonicalize_and_sort_paths(deduped)) {
        if (is_container_only_library_root(folder)) {
            notes.container_dropped.push_back(folder);
        } else {
            kept.push_back(std::move(folder));
        }
    }
    return kept;
}

std::vector<stdfs::path> prune_architecture(LibraryContext& context, std::vector<stdfs::path> libraries,
                                            std::string_view architecture, const LineSink& log) {
    // Compared without ASCII case, so "AVR" counts too. For another architecture the list goes
    // back as it came, already sorted by prune_list.
    if (text::to_ascii_lowercase(architecture) != "avr") {
        return libraries;
    }
    std::vector<std::string> notes;
    for (stdfs::path& folder : libraries) {
        // The shim is a pair: the folder to use instead and the number of source files it leaves
        // out. The folder is replaced even when that number is 0; the number only decides whether
        // a log line is due.
        if (const auto shim = apply_neopixel_arch_prune_shim(context.shims, folder, architecture)) {
            if (shim->second != 0) {
                notes.push_back(fmt::format("{} -> {} (skipped {} source file(s))", display_text(folder),
                                            display_text(shim->first), shim->second));
            }
            folder = shim->first;
        }
    }
    // A replaced folder can sort elsewhere or equal one already in the list, so order and
    // uniqueness are made again.
    libraries = canonicalize_and_sort_paths(libraries);
    if (!notes.empty()) {
        log(fmt::format("[LibShim] Arch-pruned library source(s): {}", fmt::join(notes, " | ")));
    }
    return libraries;
}

}  // namespace

EmbeddedPathFilter drop_conflicting_embedded_library_paths(const std::vector<stdfs::path>& libraries) {
    EmbeddedPathFilter filter;
    std::set<std::string> seen;
    for (const stdfs::path& folder : libraries) {
        const std::string key = path_text::to_forward_slash_path(folder);
        // The insert runs for each folder, dropped ones included, so an embedded path listed twice
        // also appears twice among the dropped texts. Paths are compared as written: two spellings
        // of one folder both pass here and are joined later by canonicalize_and_sort_paths in
        // prune_list.
        const bool repeated = !seen.insert(key).second;
        // For example "/c/x_recursive_1/adafruit_busio" is dropped, while "/c/adafruit_busio"
        // stays because both parts of the pattern must match.
        if (repeated || (key.find("_recursive_") != std::string::npos && key.ends_with("/adafruit_busio"))) {
            filter.dropped.push_back(path_text::path_to_text(folder));
        } else {
            filter.kept.push_back(folder);
        }
    }
    return filter;
}

namespace {

// The chain itself, for the sorted include headers of the sketch, of which libraries are looked for
// `looked_for`; the user libraries in `passed_over` cannot change its answer and are not looked at.
LibraryResolution run_resolution_chain(LibraryContext& context, const LibraryRequest& request,
                                       std::vector<std::string> headers, const std::vector<std::string>& looked_for,
                                       const LibraryOutput& output, const std::set<std::string>& passed_over = {}) {
    // Decides whether timing lines, the extra library and the phase marker take part; an upload
    // runs the same steps without them.
    const bool compile = request.command == LibraryCommand::compile;
    const LineSink& log = output.build_log;
    LibraryResolution result;
    result.headers = std::move(headers);
    const std::string base_key = base_fqbn_key(request.board);
    const std::string& architecture = request.board.architecture();

    Clock::time_point started = Clock::now();
    const CandidateList candidates =
        collect_library_candidates_cached(context, request.board, architecture, request.board_key);
    if (compile) {
        log("[Timing DIAG] collect_library_candidates_cached: " + elapsed_text(started));
    }
    started = Clock::now();
    // Only the headers the compiler lacks are looked up here. The full list in result.headers
    // still goes to the user library index and to the BusIO pruning further down.
    const LibrarySelection selection =
        resolve_zarn_library_candidates(context, looked_for, *candidates, architecture);
    if (compile) {
        log("[Timing] resolve_zarn_library_candidates: " + elapsed_text(started));
    }
    result.resolved_report = selection.report;
    std::vector<stdfs::path> libraries = selection.libraries;
    if (compile && request.extra_library) {
        libraries.push_back(*request.extra_library);
    }
    // From here `open` shrinks: selection leaves these headers, the fallback roots close some, and
    // the rest steer the search of the user's libraries.
    std::vector<std::string> open = open_headers(selection.unresolved);
    const Clock::time_point fallback_started = Clock::now();

    Notes notes;
    const std::vector<stdfs::path> fallback =
        resolve_fallback_library_roots(context, open, base_key, architecture);
    // Must run before the user libraries are collected, so that a header a fallback root provides
    // no longer draws in a user library of its own.
    std::erase_if(open, [&](const std::string& header) {
        return std::any_of(fallback.begin(), fallback.end(), [&](const stdfs::path& folder) {
            return folder_provides(context, folder, header);
        });
    });
    for (const stdfs::path& folder : fallback) {
        append_unique_by_key(libraries, folder, &notes.fallback_added);
    }

    const UserLibraryRoots user =
        collect_library_roots_for_compile(context, request.toolchain_root, open, architecture, passed_over);
    const std::vector<stdfs::path> core =
        core_platform_library_dirs(request.toolchain_root, request.resolved);
    // User folders that shadow a core platform library come back as skipped and end up in the
    // notes alone; the kept ones join the list.
    auto [kept, skipped] = index_libraries_by_header(context, user.folders, core, result.headers);
    notes.shadowing_skipped = std::move(skipped);
    std::set<std::string> kept_keys;
    for (const stdfs::path& folder : kept) {
        append_unique_by_key(libraries, folder);
        kept_keys.insert(path_key(folder));
    }
    for (const std::string& line : user.report) {
        // Report lines show the folder as found; the kept folders are canonical.
        const std::optional<std::string> target = path_text::arrow_target(line);
        // A line without an arrow target is left out. The call with one path returns exactly one
        // path, even when it cannot be made canonical, so front() has an element to give.
        if (target &&
            kept_keys.contains(path_key(canonicalize_and_sort_paths({stdfs::path(*target)}).front()))) {
            result.installed_report.push_back(line);
        }
    }
    for (const std::string& header : open) {
        // Testing the kept user folders is enough, since headers met by selection or fallback have
        // already left `open`. With no folder kept, each open header is reported as unmatched.
        if (std::none_of(kept.begin(), kept.end(), [&](const stdfs::path& folder) {
                return folder_provides(context, folder, header);
            })) {
            result.unmatched_headers.push_back(header);
        }
    }

    for (const stdfs::path& folder : libraries) {
        // One folder with BusIO sources is enough to bring in the toolchain's providers. The break
        // is also required: appending can reallocate `libraries`, after which this loop's iterator
        // would no longer be valid.
        if (library_provides_busio_cached(context, folder).busio_sources > 0) {
            for (const stdfs::path& provider : detect_busio_conflicts(request.toolchain_root)) {
                append_unique_by_key(libraries, provider, &notes.busio_added);
            }
            break;
        }
    }
    if (compile) {
        log("[Timing DIAG] fallback+busio: " + elapsed_text(fallback_started));
    }

    started = Clock::now();
    // Runs after the last folder was added, so the preferred BusIO roots are weighed together with
    // the copies found earlier.
    libraries = prune_list(context, libraries, result.headers, notes);
    if (compile) {
        log("[Timing] prune & dedupe BusIO: " + elapsed_text(started));
    }
    // Has to follow the pruning, which fills three of the lists in the notes.
    write_report_lines(notes, log);

    started = Clock::now();
    libraries = prune_architecture(context, std::move(libraries), architecture, log);
    if (compile) {
        log("[Timing DIAG] arch_prune+flush: " + elapsed_text(started));
    }
    // Comes after the folders have been read, so that the caches can drop libraries that have
    // disappeared before the chain returns.
    context.settle_library_folders();
    if (compile && request.phase_markers == PhaseMarkers::on) {
        output.standard_error("[ZARNQ-PHASE] libraries-resolved");
    }
    output.standard_output("[LibShim] Final Libs passed to builder (sorted): " + debug_path_list(libraries));
    result.libraries = std::move(libraries);
    return result;
}

// A step's timing line as a reused resolution writes it: nothing of the step ran.
std::string replayed_line(const std::string& line) {
    // Matches both "[Timing] " and "[Timing DIAG] " lines. "[Timing] prune & dedupe BusIO: 12ms"
    // is cut after its last space and becomes "[Timing] prune & dedupe BusIO: 0ms"; other lines
    // pass unchanged.
    if (line.starts_with("[Timing") && line.ends_with("ms")) {
        const std::size_t value = line.find_last_of(' ');
        if (value != std::string::npos) {
            return line.substr(0, value + 1) + "0ms";
        }
    }
    return line;
}

void replay(const RecordedResolution& recorded, const LibraryOutput& output) {
    // Lines for the three sinks share one list, so they come out interleaved as they were first
    // written.
    for (const auto& [target, line] : recorded.lines) {
        const LineSink& sink = target == LineTarget::build_log         ? output.build_log
                               : target == LineTarget::standard_output ? output.standard_output
                                                                       : output.standard_error;
        sink(replayed_line(line));
    }
}

// A resolution kept with the identities of the folders it handed on.
struct KeptResolution {
    RecordedResolution recorded;
    // The state of the result's folders when it was kept. The proof covers what was read; this
    // shows whether what was handed on has changed since.
    platform::fs::TreeIdentities outputs;
};

// The shim root as the folders handed on name it; empty (sparing nothing) when there is none.
stdfs::path canonical_shim_root(const LibraryContext& context) {
    const stdfs::path& root = context.shims.shim_root;
    std::error_code error;
    // weakly_canonical accepts a root that does not exist yet, where canonical would report an
    // error; the error code keeps a failure from throwing.
    return root.empty() ? root : stdfs::weakly_canonical(root, error);
}

// Keeps a finished resolution under its proof: the memo trusts it only when every input had settled
// before the reads began and none moved while they ran (each is looked at again now; a library left out of
// the proof could not change the answer, and one that now could makes the next proof another). What it
// holds counts against the memo's bound. False when it was not kept.
bool keep_resolution(const std::string& key, std::vector<platform::fs::MemoInput> proof,
                     const std::timespec& read_started, KeptResolution kept) {
    // An estimate built from the recorded lines and the output entries, with the length of their
    // texts added to the size of each element.
    std::size_t bytes = 0;
    for (const auto& line : kept.recorded.lines) {
        bytes += sizeof(line) + line.second.size();
    }
    for (const platform::fs::EntryIdentity& entry : kept.outputs.entries()) {
        bytes += sizeof(entry) + entry.path.size();
    }
    // Taken in a statement of its own because the next one moves the proof away.
    const std::vector<std::optional<platform::fs::FileVersion>> versions = platform::fs::versions_now(proof);
    return platform::fs::file_memo().keep(key, std::move(proof), versions, read_started, std::move(kept), bytes);
}

// The resolution kept for `key` while its proof holds and the folders it handed on are as they were: from
// the process's memo (renewing the record's), else from the record an earlier process wrote (then kept in
// the memo again).
std::optional<RecordedResolution> reusable_resolution(LibraryContext& context, const std::string& key,
                                                      const std::vector<platform::fs::MemoInput>& proof,
                                                      const std::timespec& read_started) {
    if (const std::shared_ptr<const KeptResolution> kept =
            platform::fs::file_memo().find<KeptResolution>(key, proof)) {
        // The inputs can be unchanged while a resolved folder was deleted or edited, so the
        // outputs are compared with the disk as well. A difference ends the search without trying
        // the stored record, and the caller runs the chain again.
        if (kept->outputs != resolution_output_identities(kept->recorded.result->libraries)) {
            return std::nullopt;
        }
        // Used now, so the record for the next process keeps it before those used longer ago.
        context.kept_resolutions.renew(key);
        return kept->recorded;
    }
    // The record is asked for by key and by a digest of the inputs as they are now, so one written
    // for other input versions does not match.
    std::optional<StoredResolution> stored =
        find_kept_resolution(context.kept_resolutions, key, versions_digest(proof));
    if (!stored) {
        return std::nullopt;
    }
    platform::fs::TreeIdentities outputs = resolution_output_identities(stored->recorded.result->libraries);
    // A record holds just a digest of its outputs, so the identities are read afresh and digested
    // for the comparison; the fresh ones then go into the memo.
    if (versions_digest(outputs) != stored->outputs) {
        return std::nullopt;
    }
    // The recorded lines are copied here because the next statement moves them out. Whether the
    // memo accepts the entry does not matter: the resolution has been proven and is returned
    // either way.
    keep_resolution(key, proof, read_started, {stored->recorded, std::move(outputs)});
    return std::move(stored->recorded);
}

}  // namespace

LibraryResolution resolve_sketch_libraries(LibraryContext& context, const LibraryRequest& request,
                                           const LibraryOutput& output) {
    const std::set<std::string> header_set =
        collect_sketch_include_headers(request.sketch_code, request.scope_sources);
    // The set has already sorted the headers and removed repeats, so the order of a sketch's
    // includes does not change the key made from them.
    std::vector<std::string> headers(header_set.begin(), header_set.end());
    const std::vector<std::string> looked_for = headers_compiler_lacks(request, headers);
    // Without a header a library could provide, the stage reads no library folder but the candidates'
    // (whose cache proves them itself): nothing worth proving unchanged.
    if (looked_for.empty()) {
        // Nothing is recorded or kept on this path, and `seen` stays null.
        return run_resolution_chain(context, request, std::move(headers), looked_for, output);
    }
    // Read before any input: a file that changes later than this moment cannot count as settled,
    // so a resolution that may have mixed old and new content is not kept.
    const std::timespec read_started = context.reuse_clock();
    ResolutionInputs inputs = resolution_inputs(context, request, read_started);
    ResolutionProof proven = resolution_proof(inputs, looked_for, read_started, &context.kept_offers);
    // The proof has just prepared the offers, so a later prepare_library_offers on this context
    // returns at once.
    context.offers_prepared = true;
    std::vector<platform::fs::MemoInput>& proof = proven.inputs;
    // Built from all the sketch's headers, not just those looked for, and before `headers` is
    // moved into the chain.
    const std::string key = "library-resolution:" + resolution_reuse_key(context, request, headers);
    if (const std::optional<RecordedResolution> reused = reusable_resolution(context, key, proof, read_started)) {
        replay(*reused, output);
        // The kept result is shared and constant, so the caller gets a copy, to which this run's
        // own identities are attached.
        LibraryResolution result = *reused->result;
        result.seen = std::make_shared<const platform::fs::SeenIdentities>(std::move(inputs.identities));
        return result;
    }

    RecordedResolution recorded;
    // Wraps a sink so that each line is stored with its target and still written at once. The sink
    // is held by reference, which is sound because `output` outlives the chain's run.
    const auto recording = [&recorded](LineTarget target, const LineSink& sink) {
        return [&recorded, target, &sink](std::string_view line) {
            recorded.lines.emplace_back(target, std::string(line));
            sink(line);
        };
    };
    const LibraryOutput recorded_output{.build_log = recording(LineTarget::build_log, output.build_log),
                                        .standard_output =
                                            recording(LineTarget::standard_output, output.standard_output),
                                        .standard_error = recording(LineTarget::standard_error, output.standard_error)};
    LibraryResolution result =
        run_resolution_chain(context, request, std::move(headers), looked_for, recorded_output, proven.passed_over);
    // Kept only when nothing it is proven by moved while the chain read it, and everything it read had
    // settled before: the shims it made itself, whole before they were named, need not have.
    platform::fs::TreeIdentities outputs = resolution_output_identities(result.libraries);
    if (outputs.settled_before(read_started, canonical_shim_root(context))) {
        // Copied before `seen` is set below, so the kept resolution does not hold on to this run's
        // identities.
        recorded.result = std::make_shared<const LibraryResolution>(result);
        // Both digests and the copy of the recording must be made here, because the call that
        // follows moves the proof, the recording and the outputs away.
        StoredResolution stored{recorded, versions_digest(proof), versions_digest(outputs)};
        // The record for later processes is written only when the memo accepted the resolution, so
        // both rest on the same test of the inputs.
        if (keep_resolution(key, std::move(proof), read_started, {std::move(recorded), std::move(outputs)})) {
            keep_resolution_record(context.kept_resolutions, key, stored);
        }
    }
    result.seen = std::make_shared<const platform::fs::SeenIdentities>(std::move(inputs.identities));
    return result;
}

void prepare_library_offers(LibraryContext& context, const LibraryRequest& request) {
    // exchange sets the flag and returns its old value in one step, so of several callers at once
    // only the first goes on.
    if (context.offers_prepared.exchange(true)) {
        return;
    }
    // The proof is made with no header to look for and its result is discarded; the call is there
    // for the offers it stores in kept_offers.
    const std::timespec read_started = context.reuse_clock();
    (void)resolution_proof(resolution_inputs(context, request, read_started), {}, read_started,
                           &context.kept_offers);
}

void LibraryContext::settle_library_folders() {
    // A folder newly listed is what a library that came makes: the ones that went are looked for then.
    std::optional<std::vector<std::string>> flushed = header_index.flush();
    // No value means that nothing new was listed, and the check of each BusIO provider on disk is
    // saved.
    if (!flushed) {
        return;
    }
    std::vector<std::string>& gone = *flushed;
    {
        // The lock covers just the provider map and ends with this block, so it is not held while
        // the offers and the memo are cleaned.
        std::lock_guard lock(busio_provider_mutex);
        std::erase_if(busio_providers, [&gone](const auto& entry) {
            // Entries whose folder still exists stay; the others are erased and their paths join
            // those the header index reported.
            if (platform::fs::disk::is_folder(entry.first)) {
                return false;
            }
            gone.push_back(entry.first);
            return true;
        });
    }
    forget_gone_offers(kept_offers, gone);
    // A folder can be reported by both the index and the provider map. unique removes only
    // neighbours, so the sort must come first.
    std::ranges::sort(gone);
    gone.erase(std::ranges::unique(gone).begin(), gone.end());
    platform::fs::file_memo().forget_below(gone);
}

// All three writes run before a result is looked at, so a failed one does not keep the others from
// being saved. If several fail, the first in the order walks, offers, resolutions is returned.
Result<void> LibraryContext::write_kept() {
    Result<void> walks = kept_walks.write();
    Result<void> offers = kept_offers.write();
    Result<void> resolutions = kept_resolutions.write();
    return !walks ? walks : !offers ? offers : resolutions;
}

}  // namespace zarn::engine::libraries
