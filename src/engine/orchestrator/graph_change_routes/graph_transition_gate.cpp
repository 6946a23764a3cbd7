/*
 * Decides whether a certified AVR Release build can move to a new library graph without the
 * Arduino CLI, and runs that move. Control passes through eligible, then prepare, then
 * AuthenticatedTransition, which checks the dirty marker, proves the committed state and runs the
 * transaction. The dirty marker divides the work: until this run writes it, a refusal is a clean
 * miss, and once it is written a failure has to clean the build folder and is reported as dirty or
 * cancelled. Preparation and CommittedState hold the proven inputs, and the transaction gets
 * pointers into them, so both must live until it returns. The service callbacks share m_capture
 * and depend on the order in which they are called.
 */
#include "engine/orchestrator/graph_change_routes/graph_transition_gate.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/native_relink/avr/baseline_capture.hpp"
#include "engine/native_relink/avr/build_outputs.hpp"
#include "engine/native_relink/avr/command_rules.hpp"
#include "engine/native_relink/avr/direct_tool_step.hpp"
#include "engine/native_relink/avr/dirty_marker.hpp"
#include "engine/native_relink/avr/library_depfile_graph.hpp"
#include "engine/native_relink/avr/library_trees.hpp"
#include "engine/native_relink/avr/manifest_commit.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/avr/recipe_contract.hpp"
#include "engine/native_relink/avr/relink_transaction.hpp"
#include "engine/native_relink/avr/sketch_translation.hpp"
#include "engine/orchestrator/native_relink_baselines/native_relink_baselines.hpp"
#include "engine/orchestrator/relink_companion/relink_companion.hpp"
#include "engine/pipeline/avr_release_baseline/avr_release_baseline.hpp"
#include "engine/pipeline/board_preflight/board_preflight.hpp"
#include "engine/pipeline/build_output/size_report.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/graph_transition/graph_library_admission.hpp"
#include "engine/pipeline/graph_transition/next_dependency_graph.hpp"
#include "engine/pipeline/leased_properties/leased_properties.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/pipeline/native_relink_manifests/manifest_readers.hpp"
#include "engine/pipeline/release_core_seed_step/release_core_seed_step.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"

namespace zarn::engine::orchestrator::graph_change_routes {

namespace {

namespace fs = std::filesystem;
namespace avr = native_relink::avr;
using build_services::CompileProfileKind;
using native_relink::NativeRelinkGateError;
using pipeline::NativeRelinkAccessMode;
using Code = native_relink::NativeRelinkGateCode;
using Clock = std::chrono::steady_clock;

// For refusals that have only text; the empty code makes the log leave out the parenthesis.
GraphTransitionCleanMiss miss(std::string message) {
    return GraphTransitionCleanMiss{std::move(message), std::nullopt};
}

// Keeps the gate's code next to its detail, so that the log can name the kind of refusal.
GraphTransitionCleanMiss miss(const NativeRelinkGateError& error) {
    return GraphTransitionCleanMiss{error.detail, error.code};
}

// The conditions short-circuit, with the plain request fields tested before the calls that look at
// the run and the build folder. The last one requires the build folder to carry the expected Core
// identity, since the transition links the existing Core archive and does not rebuild it.
bool eligible(const GraphTransitionRequest& in) {
    const CompileRequest& request = in.request;
    return request.profile == CompileProfileKind::release && !request.locked &&
           request.native_relink_access.mode == NativeRelinkAccessMode::certified &&
           pipeline::is_avr_native_relink_candidate(
               native_relink_baselines::route_gate_input(request, in.run, in.attempt)) &&
           pipeline::core_cache::has_core_cache_identity(in.run.layout.build_folder,
                                                         in.run.flags.expected_core_identity);
}

// The board's post-compile recipes and the digest of the properties they were resolved from.
struct ReleaseRecipes {
    // A copy, not a pointer into the lease result: the size callback still reads it during the
    // transaction, long after resolve_release_recipes has returned.
    platform_config::PlatformPropertyMap properties;
    std::string properties_digest;
    std::string combine;
    std::string objcopy_eep;
    std::string objcopy_hex;
    std::string size;
    bool from_cache = false;
};

// The toolchain's view of the board, resolved under the request's lease: the recipes the transition
// links, images and sizes with must all be there.
Result<ReleaseRecipes> resolve_release_recipes(const CompileRequest& request, const RunLayout& layout) {
    const auto leased = pipeline::resolve_leased_platform_properties({request.sysroot.root,
                                                                      request.board.text(),
                                                                      layout.build_folder,
                                                                      layout.sketch_folder,
                                                                      layout.sketch_name + ".ino",
                                                                      {}},
                                                                     request.board, layout.builds_root,
                                                                     request.toolchain_lease);
    // The underlying error is attached as the cause, so the reason for the failed lookup is not
    // lost in the general message.
    if (!leased) {
        return fail_with_cause("NativeRelink graph transition cannot resolve Release properties",
                               leased.error());
    }
    // Points into the leased result and is valid only within this function, which is why the map
    // is copied into the recipes below.
    const platform_config::PlatformPropertyMap* properties = leased->properties.get();
    // The initializers follow the field order of ReleaseRecipes: map, digest, four empty recipes,
    // cache flag. A field inserted in the struct has to be inserted here at the same place.
    ReleaseRecipes recipes{
        *properties,       pipeline::native_release_properties_digest(*properties), {}, {}, {}, {},
        leased->from_cache};
    // Pairs each property key with the field it fills. The first key without a nonblank value ends
    // the loop with its name in the message, so recipes that are returned have all four patterns;
    // a blank size pattern, for instance, reports "recipe.size.pattern".
    for (const auto& [key, value] :
         {std::pair<std::string_view, std::string*>{"recipe.c.combine.pattern", &recipes.combine},
          {"recipe.objcopy.eep.pattern", &recipes.objcopy_eep},
          {"recipe.objcopy.hex.pattern", &recipes.objcopy_hex},
          {"recipe.size.pattern", &recipes.size}}) {
        auto found = pipeline::nonblank_release_property(*properties, key);
        if (!found) {
            return fail("NativeRelink graph transition property is missing: {}", key);
        }
        *value = *std::move(found);
    }
    return recipes;
}

// The folders the graphs' working directories, sources and tools must lie in; the admitted libraries
// are the next graph's.
Result<avr::ReleaseRoots> managed_roots(const CompileRequest& request, const RunLayout& layout,
                                        const fs::path& platform, const std::vector<fs::path>& admitted) {
    avr::ReleaseRoots roots;
    // Our Arduino CLI compiles in the build folder and records it as each row's directory.
    roots.directory_roots = {
        ZARN_TRY(pipeline::validate_managed_cli_cwd(layout.sketch_folder, layout.builds_root)),
        layout.build_folder};
    for (const fs::path& root : {layout.build_folder, platform}) {
        pipeline::push_unique_real_directory(roots.source_roots, root);
    }
    for (const fs::path& root : admitted) {
        pipeline::push_unique_real_directory(roots.source_roots, root);
    }
    // Kept in the admitted order, because the library entries of the next graph refer to these
    // roots by library_root_index.
    roots.library_roots = admitted;
    pipeline::push_unique_real_directory(roots.tool_roots,
                                         request.sysroot.root / "packages" / "arduino" / "tools");
    pipeline::push_unique_real_directory(roots.tool_roots, platform / "tools");
    // The build folder and the platform account for the two source roots expected even without
    // libraries. For tools, one of the two candidate folders is enough.
    if (roots.source_roots.size() < 2 || roots.tool_roots.empty()) {
        return fail("NativeRelink graph transition source/tool roots are incomplete");
    }
    return roots;
}

// Filled by prepare and then owned by AuthenticatedTransition, whose transaction and callbacks
// keep reading the roots and recipes.
struct Preparation {
    documents::NativeRelinkIncludeManifest includes;
    avr::ReleaseRoots roots;
    ReleaseRecipes recipes;
    std::vector<documents::NativeCompileCommand> next_rows;
    // A part of prepare_ms, not an addition to it: with prepare at 40 ms and properties at 25 ms,
    // the other preparation steps took 15 ms.
    std::uint64_t properties_ms = 0;
    std::uint64_t prepare_ms = 0;
};

// Everything the transition needs that can be proven without the committed state: the prior
// evidence, the new library selection, the board's recipes and roots, and the next compile graph.
Result<Preparation> prepare(const CompileRequest& request, const PreparedRun& run) {
    const auto start = Clock::now();
    const RunLayout& layout = run.layout;
    const pipeline::GraphTransitionPriorEvidence prior =
        ZARN_TRY(pipeline::read_graph_transition_prior_evidence(layout.native_relink_manifest));
    // A signature of blanks alone counts as empty. Without prior evidence there is nothing to base
    // the transition on, so the gate reports a clean miss.
    if (text::trim_white_space(prior.dependency_signature).empty()) {
        return fail("graph transition prior dependency signature is empty");
    }
    auto platform = pipeline::release_core_seed_step::resolve_installed_platform_root(request.sysroot.root,
                                                                                      request.board);
    if (!platform) {
        return fail("NativeRelink graph transition cannot resolve the AVR platform root");
    }
    // The scanned set itself: a sketch without includes must not be taken to include "arduino.h"
    // literally, or it could never leave a library graph.
    documents::NativeRelinkIncludeManifest includes =
        pipeline::current_include_manifest(run.code.dependency_probe);
    if (run.code.dependency_probe.headers.empty()) {
        includes.headers.clear();
    }
    // The admitted folders come first because both the roots and the next graph below are limited
    // to them.
    std::vector<fs::path> admitted = ZARN_TRY(pipeline::graph_transition::graph_transition_library_check(
        {*platform, run.libraries, &includes, run.code.normalized}));
    const auto properties_start = Clock::now();
    ReleaseRecipes recipes = ZARN_TRY(resolve_release_recipes(request, layout));
    const std::uint64_t properties_ms = time::elapsed_milliseconds(properties_start);
    avr::ReleaseRoots roots = ZARN_TRY(managed_roots(request, layout, *platform, admitted));
    const pipeline::graph_transition::GraphTransitionNextGraph next =
        ZARN_TRY(pipeline::graph_transition::read_graph_transition_next_graph(
            layout.build_folder, layout.native_relink_manifest, admitted));
    const fs::path& backup = layout.native_relink_source_backup;
    // Names and parents are checked here, while a refusal is still a clean miss. Later, clean()
    // takes the parent of the build folder and the backup path as given.
    if (!backup.has_filename() || !text::is_valid_utf8(backup.filename().string())) {
        return fail("NativeRelink graph-transition backup file name is invalid");
    }
    if (!layout.build_folder.has_parent_path()) {
        return fail("NativeRelink graph-transition build has no managed parent");
    }
    // The rows and the total time are filled in below; the empty list and the 0 are only
    // placeholders until then.
    Preparation prepared{std::move(includes), std::move(roots), std::move(recipes), {}, properties_ms, 0};
    // Copies the rows field by field into the document type that read_release_ccdb_graph takes,
    // keeping their order.
    for (const documents::CompileCommandEntry& row : next.rows) {
        prepared.next_rows.push_back({row.directory, row.arguments, row.command, row.file, row.output});
    }
    prepared.prepare_ms = time::elapsed_milliseconds(start);
    return prepared;
}

// The records of the admitted library roots, whose trees are still the ones admitted.
avr::GateResult<std::vector<documents::NativeRelinkLibraryRootManifest>> unchanged_library_roots(
    const avr::Paths& library_roots) {
    std::vector<documents::NativeRelinkLibraryRootManifest> records;
    // Admits the roots afresh from disk, then has the resulting records checked against the trees.
    // It only reads, which lets it run on its own thread beside the graph checks.
    for (const avr::AdmittedLibraryRoot& root : ZARN_TRY(avr::admit_explicit_library_roots(library_roots))) {
        records.push_back(root.root);
    }
    ZARN_TRY(avr::check_library_trees_unchanged(records));
    return records;
}

// What the transition starts from: the committed certified baseline, its proven graph, the next graph
// and its certified recipes, and the admitted library trees as the gate found them.
struct CommittedState {
    documents::NativeRelinkManifest manifest;
    // Digest of the manifest as read. The dirty marker is bound to it, so it is kept apart from
    // the manifest, which is moved into the transaction input.
    std::string manifest_sha256;
    fs::path build;
    avr::ReleaseCcdbGraph previous;
    avr::ReleaseCcdbGraph next;
    avr::ReleaseRecipeContract recipe;
    std::vector<documents::NativeRelinkLibraryRootManifest> library_roots;
};

// The committed certified state the transition starts from, the proof that the selected library trees
// are the ones admitted, and the transaction under the dirty marker. Only a bound dirty marker of an
// interrupted transition is removed before the marker of this one is written.
class AuthenticatedTransition {
public:
    // Keeps references to the request and its layout, so the request must outlive this object; the
    // preparation is moved in and owned.
    AuthenticatedTransition(const GraphTransitionRequest& in, Preparation prepared)
        : m_in(in), m_layout(in.run.layout), m_prepared(std::move(prepared)) {}

    // Meant to be called once per object, since it moves parts of the state into the transaction.
    // The steps go from cheap checks to the marker, then to the committed state, and write nothing
    // before transact unless an interrupted build has to be cleaned.
    GraphTransitionOutcome run() {
        const auto start = Clock::now();
        const documents::NativeRelinkIncludeManifest& includes = m_prepared.includes;
        // An include list that is not marked safe for synthesis is not refused outright: the
        // scaffold check on the normalized sketch can still let it through.
        if (!includes.synthesis_safe) {
            if (auto scaffold = avr::check_mstimer2_scaffold(m_in.run.code.normalized, includes); !scaffold) {
                return miss(scaffold.error());
            }
        }
        const build_services::BuildContext context = pipeline::current_build_context(m_in.scope);
        // Reported with cleaned as false because nothing has been changed or cleaned at this
        // point.
        if (auto live = avr::native_relink_cancelled(m_cancel, context); !live) {
            return GraphTransitionCancelled{live.error().detail, false};
        }
        auto marker = avr::dirty_marker_path(m_layout.native_relink_manifest);
        if (!marker) {
            return miss(marker.error());
        }
        m_marker = *std::move(marker);
        // Three results are possible: an error means a marker exists that cannot be accepted, a
        // value means an interrupted transaction, and an empty value means the way is free.
        auto retained = avr::check_dirty_marker(m_marker, m_layout.native_relink_manifest);
        // The build folder is left alone here, because a rejected marker gives no ground for
        // deleting anything. The caller fails the compile.
        if (!retained) {
            return GraphTransitionUntrustedMarker{
                {retained.error().code,
                 fmt::format("retained dirty marker was rejected: {}", retained.error().detail)},
                m_marker};
        }
        // The cleanup runs while the result is built, and its success decides what follows: true
        // leads to one Arduino CLI rebuild, false blocks the compile. The transition itself is not
        // tried again in this request.
        if (retained->has_value()) {
            return GraphTransitionDirtyFallback{
                {Code::DirtyBuild, "an incomplete NativeRelink graph transaction was found"},
                m_marker,
                clean()};
        }
        // This step only reads, so its refusals are clean misses and the build folder stays usable
        // for the fallback.
        auto committed = check_committed_state();
        if (!committed) {
            return miss(committed.error());
        }
        return transact(*std::move(committed), start, context);
    }

private:
    // Returns whether the managed build folder was cleared. It needs m_marker, so it must not be
    // called before run() has set that field.
    bool clean() const {
        return avr::clean_managed_build_dir(m_layout.native_relink_source_backup,
                                            m_layout.native_relink_manifest, m_marker, m_layout.build_folder,
                                            m_layout.build_folder.parent_path());
    }

    // The outputs add their extension to the full name: the sketch "Blink" gives "Blink.ino" and
    // then "Blink.ino.elf".
    std::string project_name() const { return m_layout.sketch_name + ".ino"; }

    // The certified link, image and size recipes of the next graph: they read its planned library
    // objects, the sketch object and the unchanged Core archive.
    avr::GateResult<avr::ReleaseRecipeContract> check_recipe_contract(
        const fs::path& build, const avr::ReleaseCcdbGraph& next) const {
        // The arguments of the sketch's own compile row go into the contract, so that the recipes
        // are checked against the options this graph really compiles with.
        const avr::Arguments sketch_arguments =
            ZARN_TRY(avr::require_phase1_arguments(next.rows[next.sketch_index]));
        // Taken in the order of the graph's library entries. These are planned object paths; the
        // objects need not exist yet.
        std::vector<fs::path> library_objects;
        for (const avr::ReleaseLibraryEntry& entry : next.library_entries) {
            library_objects.push_back(entry.unit.object);
        }
        const ReleaseRecipes& recipes = m_prepared.recipes;
        const std::string project = project_name();
        return avr::check_release_recipe_contract(avr::ReleaseRecipeInputs{
            recipes.properties_digest, recipes.combine, recipes.objcopy_eep, recipes.objcopy_hex,
            recipes.size, build, build / (project + ".elf"), build / (project + ".eep"),
            build / (project + ".hex"), build / "core" / "core.a", next.sketch_object,
            std::move(library_objects), m_prepared.roots.tool_roots, sketch_arguments,
            avr::ReleaseCcdbGraphMode::graph_transition});
    }

    avr::GateResult<CommittedState> check_committed_state() const {
        auto [manifest, digest] = ZARN_TRY(avr::read_native_relink_manifest(m_layout.native_relink_manifest));
        // eligible looked at the access mode of the request; this looks at the mode the stored
        // baseline was made with. Both must be certified.
        if (manifest.access_mode != "certified") {
            return avr::refuse(Code::InvalidManifest,
                               "dependency transitions require a certified prior NativeRelink baseline");
        }
        ZARN_TRY(avr::check_compile_only_outputs(manifest));
        const std::string backup =
            ZARN_TRY(avr::read_committed_source_backup(m_layout.native_relink_source_backup));
        // The backup must be the source the manifest records, and the new code must differ from
        // it. If the manifest holds the hash of A, backup A with code B passes, backup A with code
        // A is refused as unchanged, and backup C is refused as invalid.
        if (hash::sha256_hex(backup) != manifest.last_source.raw_sha256 ||
            hash::sha256_hex(m_in.request.code) == manifest.last_source.raw_sha256) {
            return avr::refuse(Code::InvalidManifest,
                               "graph transition source backup is invalid or source is unchanged");
        }
        fs::path build = ZARN_TRY(avr::require_ordinary_directory(m_layout.build_folder));
        const avr::ReleaseRoots& roots = m_prepared.roots;
        // The retained graph and the library trees are proven while the next graph is read; all three
        // only read, and their refusals are reported in the order the proofs are listed.
        const documents::NativeRelinkManifest& committed = manifest;
        // The tasks use build, roots and the manifest by reference. A future from std::async waits
        // for its task when destroyed, and both futures are declared after those locals, so an
        // early return still waits before they go away. Keep that order of declaration.
        std::future<avr::GateResult<avr::ReleaseCcdbGraph>> retained = std::async(
            std::launch::async, [&] { return avr::verify_retained_release_ccdb(committed, build, roots); });
        std::future<avr::GateResult<std::vector<documents::NativeRelinkLibraryRootManifest>>> trees =
            std::async(std::launch::async, [&roots] { return unchanged_library_roots(roots.library_roots); });
        // Runs on this thread while the two tasks work. Its result is stored without being
        // examined, so that a refusal of the retained graph is reported first.
        avr::GateResult<avr::ReleaseCcdbGraph> read_next = avr::read_release_ccdb_graph(
            m_prepared.next_rows, build, roots, avr::ReleaseCcdbGraphMode::graph_transition);
        avr::ReleaseCcdbGraph previous = ZARN_TRY(retained.get());
        avr::ReleaseCcdbGraph next = ZARN_TRY(std::move(read_next));
        // Only the library graph may move: the certified Core archive is linked unchanged.
        if (next.core_command_graph_sha256 != previous.core_command_graph_sha256 ||
            next.core_entries != previous.core_entries) {
            return avr::refuse(
                Code::InvalidManifest,
                "the next dependency graph does not preserve the exact certified Core command graph");
        }
        // Pairs each selected source with the index of its root, so that the check below can tell
        // which admitted tree it must come from.
        std::vector<avr::SelectedLibraryUnit> units;
        for (const avr::ReleaseLibraryEntry& entry : next.library_entries) {
            units.push_back({entry.unit.source, entry.library_root_index});
        }
        ZARN_TRY(avr::check_selected_library_trees(roots.library_roots, units));
        avr::ReleaseRecipeContract recipe = ZARN_TRY(check_recipe_contract(build, next));
        // Collected last, so a changed tree is reported only if the checks above have passed.
        std::vector<documents::NativeRelinkLibraryRootManifest> records = ZARN_TRY(trees.get());
        // The moves are sound only because both tasks have finished: get() was called on each, and
        // no thread still reads the manifest or the build path.
        return CommittedState{std::move(manifest), std::move(digest), std::move(build),  std::move(previous),
                              std::move(next),     std::move(recipe), std::move(records)};
    }

    // The next baseline is captured from the committed build folder as a full build's capture would
    // be, so that the next compile-only edit compares like with like.
    avr::TransactionServices services() {
        // The callbacks capture this object and the request by reference, so they may run only
        // while both are alive, which the call in transact ensures.
        const CompileRequest& request = m_in.request;
        return {
            .size_summary =
                [this](std::string_view text) {
                    return pipeline::evaluate_size_recipe_output(m_prepared.recipes.properties, text);
                },
            .dependency_signature = [this, &request]() -> avr::GateResult<std::string> {
                // Has to run before capture_next and sign_next, which dereference m_capture
                // without testing it. The evidence is read anew because the transition has changed
                // the dependencies since the old baseline.
                auto prepared = pipeline::prepare_avr_baseline_capture(
                    native_relink_baselines::avr_baseline_capture_input(request, m_in.run, {}));
                if (!prepared) {
                    // By now the marker is written, so this refusal makes transact clean the
                    // folder and report a dirty fallback, not a clean miss.
                    return avr::refuse(
                        Code::InvalidManifest,
                        fmt::format(
                            "cannot refresh graph-transition dependency signature: dependency evidence "
                            "is incomplete after graph transition: {}",
                            prepared.error().message));
                }
                m_capture = std::move(prepared->request);
                return m_capture->dependency_content_signature;
            },
            .capture_next =
                [this](std::vector<std::string> summary) {
                    // The summary is known only after the size step, so it is added to the
                    // prepared request just before the capture.
                    m_capture->size_summary = std::move(summary);
                    return avr::capture_unsigned_avr_release_baseline(*m_capture);
                },
            .sign_next =
                [this](std::string signature, avr::GateResult<avr::AvrReleaseBaseline> next) {
                    // Replaces the signature stored at preparation with the one the transaction
                    // passes in, so that the baseline is signed with that value.
                    m_capture->dependency_content_signature = std::move(signature);
                    return avr::sign_avr_release_baseline(*m_capture, std::move(next));
                },
            .identity_check =
                [this, &request] {
                    return relink_companion::check_final_target_identity(
                        request, m_in.run, "Core cache identity changed before graph-transition commit");
                },
        };
    }

    GraphTransitionOutcome transact(CommittedState state, Clock::time_point start,
                                    const build_services::BuildContext& context) {
        // Covers the work of run() up to this point. Preparation happened before start and is
        // reported separately.
        const std::uint64_t eligibility = time::elapsed_milliseconds(start);
        // The same id names the marker and the transaction folder, which ties the two to one run.
        const std::string run_id = avr::new_native_relink_run_id();
        const std::string project = project_name();
        // Started before the marker is written. The input below holds only a raw pointer to it, so
        // this owner must stay in scope until the transaction returns.
        auto unit = avr::start_sketch_translation_unit(
            m_in.request.code, m_layout.sketch_folder / project,
            pipeline::current_include_manifest(m_in.run.code.dependency_probe),
            !m_prepared.roots.library_roots.empty());
        const auto marker = avr::prepared_dirty_marker(run_id, state.manifest_sha256);
        // A marker that cannot be written is still a clean miss, as the transaction has not
        // started. From here on, a failure has to go through clean().
        if (auto written = avr::write_dirty_marker(m_marker, marker); !written) {
            return miss(written.error());
        }
        // The graph and recipe are pointers into state, so state must not be moved as a whole
        // before the transaction ends. Only its manifest, and below its library records, are moved
        // out. The transaction folder lies inside the build folder: run id "r1" gives
        // ".zarn-native-relink-r1.txn".
        const avr::TransactionInput input{
            .build_dir = state.build,
            .transaction_dir = state.build / fmt::format(".zarn-native-relink-{}.txn", run_id),
            .graph = &state.next,
            .recipe = &state.recipe,
            .project_name = project,
            .eep_output = state.build / (project + ".eep"),
            .marker_path = m_marker,
            .marker = marker,
            .roots = m_prepared.roots,
            .source = m_in.request.code,
            .sketch_unit = unit.get(),
            .previous = std::move(state.manifest),
            .manifest_path = m_layout.native_relink_manifest,
            .source_backup_path = m_layout.native_relink_source_backup,
            .eligibility_ms = eligibility,
            .route_start = start,
        };
        // Gives the transaction the old graph next to the new one in the input, so both sides of
        // the change are at hand. It points into state as well.
        const avr::GraphTransitionPlan plan{&state.previous, std::move(state.library_roots)};
        auto result = avr::run_avr_graph_transition_transaction(input, plan, services(), m_cancel, context);
        if (result) {
            return GraphTransitionCompleted{*std::move(result), m_prepared.prepare_ms,
                                            m_prepared.properties_ms, m_prepared.recipes.from_cache};
        }
        // Cleans before the error is sorted, so that a cancellation and a failure both report
        // whether the folder was cleared.
        const bool cleaned = clean();
        // Kept apart from other errors because the caller treats it differently: a cancelled run
        // fails the compile, while a cleaned failure goes on with the Arduino CLI.
        if (result.error().code == Code::Cancelled) {
            return GraphTransitionCancelled{result.error().detail, cleaned};
        }
        return GraphTransitionDirtyFallback{result.error(), m_marker, cleaned};
    }

    const GraphTransitionRequest& m_in;
    const RunLayout& m_layout;
    Preparation m_prepared;
    const std::atomic<bool> m_cancel{false};
    // Empty until run() has derived it from the manifest path; clean() and the dirty and untrusted
    // outcomes use it afterwards.
    fs::path m_marker;
    std::optional<avr::AvrReleaseBaselineRequest> m_capture;  // prepared once the outputs are committed
};

}  // namespace

GraphTransitionOutcome gate_avr_graph_transition(const GraphTransitionRequest& input) {
    // Skipped is not a miss: the caller logs nothing and goes on to the seed route.
    if (!eligible(input)) {
        return GraphTransitionSkipped{};
    }
    auto prepared = prepare(input.request, input.run);
    if (!prepared) {
        // Errors from prepare have a message but no gate code, so the miss is built from the text
        // alone. Nothing in the build folder needs cleaning at this stage.
        return miss(prepared.error().message);
    }
    // The temporary lives until run() has returned, which covers the callbacks and pointers used
    // inside the transaction.
    return AuthenticatedTransition(input, *std::move(prepared)).run();
}

}  // namespace zarn::engine::orchestrator::graph_change_routes
