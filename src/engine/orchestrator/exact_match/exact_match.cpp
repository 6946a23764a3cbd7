/*
 * Decides whether the last build in a folder can be returned as it stands and, if not, records why
 * and what a faster route may still use. The stored metadata and source text are parsed, then the
 * field comparison, the newest input time and the dependency evidence are worked out side by side.
 * They feed one library verdict, on which the hit and the later facts depend. A hit rechecks the
 * toolchain and returns at once; a miss fills the facts, reasons and log lines. Unusable documents
 * are a miss, while a failed toolchain check on a hit is an error.
 */
#include "engine/orchestrator/exact_match/exact_match.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/build_libraries.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/relink_evidence.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/pipeline/build_cache/cache_invalidation.hpp"
#include "engine/pipeline/build_output/artifact_manifest.hpp"
#include "engine/pipeline/build_output/size_report.hpp"
#include "engine/pipeline/build_output/sketch_text.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/library_trees/library_tree_queries.hpp"
#include "engine/pipeline/library_trees/library_tree_signature.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::orchestrator::exact_match {

namespace fs = std::filesystem;
using build_metadata::BuildMeta;
using Headers = std::set<std::string>;
using platform::fs::uint128;

namespace {

constexpr std::size_t k_fingerprint_shown_bytes = 12;
// The first size of the "large" class below: this many added headers together with a changed build
// signature rule out a Fast Relink.
constexpr std::size_t k_large_header_addition = 21;

std::string joined_or_none(const std::vector<std::string>& names) {
    return names.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(names, ", "));
}

// Relies on both sets being sorted, as std::set is, and so returns the names in order too, which
// keeps the log lines stable between runs.
std::vector<std::string> difference(const Headers& left, const Headers& right) {
    std::vector<std::string> out;
    std::ranges::set_difference(left, right, std::back_inserter(out));
    return out;
}

std::string_view flag(bool value) {
    return value ? "true" : "false";
}

std::string line(std::string_view text) {
    std::string out(text);
    if (!out.ends_with('\n')) {
        out += '\n';
    }
    return out;
}

// "small", "medium" or "large" for 1-5, 6-20 and 21-50 header names changed; none beyond.
std::optional<std::string_view> include_delta_class(std::size_t changed) {
    // Neither 0 nor 51 has a class. The Fast Relink gate handles equal headers and pure removals
    // itself, so there an empty class stops only larger changes that add names.
    if (changed >= 1 && changed <= 5) {
        return "small";
    }
    if (changed >= 6 && changed <= 20) {
        return "medium";
    }
    if (changed >= 21 && changed <= 50) {
        return "large";
    }
    return std::nullopt;
}

// The start of a trimmed fingerprint as the miss line shows it.
std::string_view fingerprint_start(std::string_view fingerprint) {
    return fingerprint.substr(0, pipeline::floor_char_boundary(fingerprint, k_fingerprint_shown_bytes));
}

// A missing text and one of white space alone both become empty, so neither counts as a
// fingerprint.
std::string_view trimmed(const std::optional<std::string_view>& text) {
    return text ? text::trim_white_space(*text) : std::string_view();
}

// Compares spelling, not the disk: "build/./core/" and "build/core" both become "build/core",
// while links are not followed. The size test keeps a lone "/" from being emptied.
bool same_folder(const fs::path& a, const fs::path& b) {
    const auto key = [](const fs::path& path) {
        std::string text = path_text::to_forward_slash_path(path.lexically_normal());
        while (text.size() > 1 && text.ends_with('/')) {
            text.pop_back();
        }
        return text;
    };
    return key(a) == key(b);
}

// The folder of an "-I" argument ("-Ifolder" or "-I" "folder"), quotes removed, against `directory`.
std::vector<fs::path> include_folders(const std::vector<std::string>& arguments, std::string_view directory) {
    std::vector<fs::path> folders;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string_view value = arguments[index];
        if (!value.starts_with("-I")) {
            continue;
        }
        value.remove_prefix(2);
        // A bare "-I" takes the next argument and skips it in the loop; as the last argument it
        // stays empty and adds no folder. With directory "/b", both "-Iinc" and "-I" "inc" give
        // "/b/inc".
        if (value.empty() && index + 1 < arguments.size()) {
            value = arguments[++index];
        }
        // Two characters are required so that a single quote mark is not taken as both the opening
        // and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (!value.empty()) {
            const fs::path folder(value);
            folders.push_back(folder.is_absolute() || directory.empty() ? folder
                                                                        : fs::path(directory) / folder);
        }
    }
    return folders;
}

// The newest modification time of what the build's libraries and non-sketch units read: the library
// roots' sources, the headers directly in every include folder but the Core's, and every non-sketch
// source. Unreadable parts only shrink the set compared.
uint128 newest_dependency_input_millis(std::span<const fs::path> libraries, const fs::path& build_folder) {
    // Starts from the library roots, which need no compile database; a database that cannot be
    // read or parsed leaves this value as the answer.
    uint128 newest =
        pipeline::library_trees::newest_library_source_mtime_ms({libraries.begin(), libraries.end()});
    const std::optional<std::string> text = build_services::read_text_file(
        build_folder / documents::k_compile_commands_file_name, documents::k_compile_commands_max_bytes);
    if (!text) {
        return newest;
    }
    const auto rows = documents::read_compile_database<documents::CompileCommandEntry>(*text);
    if (!rows) {
        return newest;
    }
    const fs::path core_folder = build_folder / "core";
    std::set<std::string> seen;
    // Rows of one build tend to repeat the same include folders, so each path is scanned once
    // however many rows name it.
    const auto first_sight = [&](const fs::path& path) {
        return seen.insert(path_text::to_forward_slash_path(path)).second;
    };
    for (const documents::CompileCommandEntry& row : *rows) {
        for (const fs::path& folder :
             include_folders(build_services::ccdb_entry_arguments(row), row.directory)) {
            if (platform::fs::disk::is_folder(folder) && !same_folder(folder, core_folder) &&
                first_sight(folder)) {
                newest = std::max(newest, pipeline::newest_header_mtime(folder));
            }
        }
        // The include folders of a sketch row still count, but its source does not: an edited
        // sketch would otherwise look like a changed library.
        if (build_services::is_sketch_unit_entry(row)) {
            continue;
        }
        const fs::path source = build_services::resolve_entry_path(row);
        if (platform::fs::disk::exists(source) && first_sight(source)) {
            newest = std::max(newest, platform::fs::file_modified_millis(source));
        }
    }
    return newest;
}

// Everything the decision compares, computed once.
struct Comparison {
    bool success = false;
    bool fqbn_equal = false;
    bool signature_equal = false;
    bool code_match = false;
    std::string previous_canonical;
    bool canonical_match = false;
    // Both flags need non-blank fingerprints on the two sides. They shape the reasons and log
    // lines but never grant or refuse a hit.
    bool fingerprints_match = false;
    bool fingerprints_present = false;
    bool folder_is_directory = false;
    bool folder_exists = false;
    bool schema_current = false;
    bool qualification_present = false;
    bool artifacts_valid = false;
    bool core_valid = false;
    Headers previous_headers;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    // Set when the sealed ESP32 manifest is to judge the libraries in place of the generic
    // dependency signature.
    bool esp32_deferral = false;

    bool headers_equal() const { return added.empty() && removed.empty(); }
    bool integrity_refresh() const { return !artifacts_valid || !core_valid; }
    // Asks whether the old build is whole and for the same board; whether its signature, code and
    // headers still match is not part of the question.
    bool previous_build_valid() const {
        return success && fqbn_equal && schema_current && folder_is_directory && artifacts_valid &&
               core_valid && qualification_present;
    }
};

// Runs on its own thread, so it only reads its arguments and returns everything by value; the
// caller must not change them until the result is collected.
Comparison compare(const ExactMatchInput& input, const BuildMeta& meta, std::string_view previous_code,
                   const PreprocessorDependencyScan& previous_probe) {
    Comparison c;
    c.success = meta.success;
    c.fqbn_equal = meta.fqbn == input.board.text();
    c.signature_equal = meta.build_signature == input.build_signature;
    // This raw match is what a hit requires. The canonical one below only appears in the log, so a
    // sketch equal in canonical form alone is still a miss.
    c.code_match = pipeline::text_equal_ignoring_crlf(previous_code, input.code);
    c.previous_canonical = pipeline::semantic_source_form(previous_code);
    c.canonical_match = c.previous_canonical == input.canonical_code;

    const std::string_view current_fingerprint = trimmed(input.workspace_fingerprint);
    const std::string_view previous_fingerprint = trimmed(meta.workspace_fingerprint);
    c.fingerprints_present = !current_fingerprint.empty() && !previous_fingerprint.empty();
    c.fingerprints_match = c.fingerprints_present && current_fingerprint == previous_fingerprint;

    c.previous_headers = previous_probe.headers;
    c.added = difference(input.probe->headers, previous_probe.headers);
    c.removed = difference(previous_probe.headers, input.probe->headers);

    c.folder_is_directory = platform::fs::disk::is_folder(input.build_folder);
    c.folder_exists = platform::fs::disk::entry(input.build_folder, platform::fs::disk::Links::own).exists();
    c.schema_current = meta.schema_version == documents::k_build_meta_schema_version;
    c.qualification_present = pipeline::build_cache::qualification_reuse_evidence_present(
        input.workspace_fingerprint, meta.summary_lines, meta.warning_count.has_value());
    // The manifest is compared only under the current schema, so metadata of another schema
    // version fails the artifact test too. The reasons for such a build therefore include both
    // legacy_build_meta and artifact_identity_invalid.
    c.artifacts_valid = c.schema_current && meta.artifact_manifest &&
                        pipeline::artifact_manifest_still_matches(input.build_folder, input.sketch_name,
                                                                  *meta.artifact_manifest);
    // Needs the folder as well, so a valid Core implies that the build folder is a directory;
    // later tests lean on this.
    c.core_valid = c.folder_is_directory &&
                   pipeline::core_cache::has_core_cache_identity(input.build_folder, *input.expected_core);
    // Deferral requires changed code while a hit requires equal code, so a comparison that skipped
    // the generic signature cannot end as a hit.
    c.esp32_deferral = input.esp32_library_probe && c.previous_build_valid() && !c.code_match &&
                       meta.esp32_library_relink_manifest_sha256 &&
                       hash::is_sha256_hex(*meta.esp32_library_relink_manifest_sha256);
    return c;
}

pipeline::RouteGateInput gate_input(const ExactMatchInput& input) {
    return {.profile = input.profile,
            .locked_build = input.locked,
            .intent = input.intent,
            .board = input.board,
            .attempt = input.attempt,
            .force_rebuild_pending = input.force_requested,
            .library_count = input.libraries.size(),
            .includes = input.probe};
}

bool library_sources_changed(const ExactMatchInput& input, const BuildMeta& meta, const Comparison& c,
                             const std::optional<std::string>& signature,
                             std::future<uint128>& newest_input) {
    // A signature absent on either side counts as a change rather than as equal. With ESP32
    // deferral this test is skipped, since the signature may not have been computed, and the tree
    // signature and the file times are left to decide.
    if (!c.esp32_deferral && (!meta.dependency_content_signature || !signature ||
                              *meta.dependency_content_signature != *signature)) {
        return true;
    }
    const std::vector<fs::path> roots(input.libraries.begin(), input.libraries.end());
    if (pipeline::library_trees::extra_library_tree_signature(roots) != meta.library_tree_signature) {
        return true;
    }
    // Collects the background scan. Inputs as old as the metadata file pass, and one millisecond
    // newer counts as a change: metadata written at 5000 accepts a header from 5000 and refuses
    // one from 5001.
    return newest_input.get() > platform::fs::file_modified_millis(input.meta_file);
}

std::vector<std::string_view> miss_reasons(const Comparison& c, const AttemptFacts& facts,
                                           bool reuse_disabled) {
    // Several rows can apply at once, and the reasons keep the table's order. A missing build
    // folder gives at least build_path_missing and core_identity_invalid, and a changed workspace
    // fingerprint is listed only beside changed code. No row covers an unavailable managed CLI, so
    // an otherwise exact build can miss with an empty list.
    const std::pair<bool, std::string_view> table[] = {
        {reuse_disabled, "zarn_exact_reuse_disabled"},
        {!c.success, "previous_build_not_success"},
        {!c.fqbn_equal, "fqbn_changed"},
        {!c.signature_equal, "build_signature_changed"},
        {!c.code_match, "code_changed"},
        {!c.code_match && c.fingerprints_present && !c.fingerprints_match, "workspace_fingerprint_changed"},
        {!c.folder_is_directory, "build_path_missing"},
        {!c.schema_current, "legacy_build_meta"},
        {!c.artifacts_valid, "artifact_identity_invalid"},
        {!c.core_valid, "core_identity_invalid"},
        {!c.headers_equal(), "include_headers_changed"},
        {facts.preprocessor_dependency_changed, "preprocessor_dependency_changed"},
        {facts.library_sources_changed, "library_sources_changed"},
        {!c.qualification_present, "qualification_evidence_missing"},
    };
    std::vector<std::string_view> reasons;
    for (const auto& [applies, reason] : table) {
        if (applies) {
            reasons.push_back(reason);
        }
    }
    return reasons;
}

Result<ExactMatchHit> take_hit(const ExactMatchInput& input, const BuildMeta& meta,
                               std::vector<std::string>& lines) {
    // The toolchain may have changed since the comparison began, so it is checked right before the
    // return. A failure here is passed up as an error, not turned into a miss.
    if (Result<void> safe = require_safe_managed_cli(*input.lease, input.toolchain_root, input.board);
        !safe) {
        return fail_with_cause("Exact cache return revoked because its request identity is stale",
                               std::move(safe).error());
    }
    if (!meta.summary_lines.empty()) {
        lines.emplace_back("[INFO] Reusing cached memory/size summary:\n");
        for (const std::string& summary : meta.summary_lines) {
            lines.push_back(line(summary));
        }
    }
    if (meta.warning_count) {
        lines.push_back(fmt::format("[DIAG] Compile evidence: warning_count={}\n", *meta.warning_count));
    }
    // The hit's log and the decision's lines are separate texts, so the usage tables below have to
    // be added to both.
    std::string log = pipeline::render_exact_match_summary(meta.summary_lines, meta.warning_count);
    // No Arduino CLI ran to print which libraries and platform the build used: its documents tell.
    if (const auto tables = build_services::read_build_usage_tables(input.build_folder, input.board)) {
        lines.push_back("\n" + *tables);
        log += "\n" + *tables;
    }
    return ExactMatchHit{input.build_folder, std::move(log)};
}

// The Fast Relink gate's first value and its lines.
void decide_fast_relink_gate(const ExactMatchInput& input, const Comparison& c, AttemptFacts& facts,
                             std::vector<std::string>& lines) {
    const bool fast_profile =
        input.profile == CompileProfileKind::quick_fast || input.profile == CompileProfileKind::shared_fast;
    // The code or the libraries must have changed, the profile must be a fast one, and the old
    // build must still authenticate. Because a valid Core implies a directory, folder_exists alone
    // does not let a plain file through.
    const bool probe_eligible = c.success && c.fqbn_equal && c.folder_exists &&
                                !facts.integrity_refresh_required && !facts.qualification_refresh_required &&
                                fast_profile && (facts.library_sources_changed || !c.code_match);
    const bool removed_only = !c.removed.empty() && c.added.empty();
    const bool added_with_signature_change = !c.added.empty() && !c.signature_equal;
    // With a changed signature, 21 added headers stop the probe and 20 alone do not; with an equal
    // signature, 21 to 50 changed names still pass as "large".
    const bool large_addition = c.added.size() >= k_large_header_addition && !c.signature_equal;
    const std::optional<std::string_view> delta_class =
        c.headers_equal() ? std::nullopt : include_delta_class(c.added.size() + c.removed.size());
    // Removals alone pass at any count, even 60, although they have no class then. Thirty added
    // and thirty removed also make 60 without a class, and there the probe is refused.
    const bool header_change_acceptable = c.headers_equal() || removed_only || delta_class.has_value();
    facts.fast_relink_probe_allowed = probe_eligible && header_change_acceptable && !large_addition;

    if (large_addition && probe_eligible) {
        lines.emplace_back(
            "[INFO] Fast Relink skipped: include headers added and build signature changed (likely new "
            "library "
            "search path).\n");
    }
    if (!facts.fast_relink_probe_allowed) {
        return;
    }
    // An addition with a changed signature also has a size class, so it must be tested before the
    // last branch. Equal headers with an equal signature match no branch and log nothing.
    if (removed_only) {
        lines.push_back(
            fmt::format("[INFO] Fast Relink dependency change: include headers removed [{}], build signature "
                        "{}; clean CCDB "
                        "refresh required.\n",
                        fmt::join(c.removed, ", "), c.signature_equal ? "unchanged" : "changed"));
    } else if (added_with_signature_change) {
        lines.push_back(
            fmt::format("[INFO] Fast Relink probe: include headers added [{}] with build signature change. "
                        "Refreshing compile "
                        "DB; fallback to full compile on failure.\n",
                        fmt::join(c.added, ", ")));
    } else if (c.headers_equal() && !c.signature_equal) {
        lines.emplace_back(
            "[INFO] Fast Relink probe: include headers unchanged but build signature changed. Fallback to "
            "full "
            "compile on failure.\n");
    } else if (delta_class) {
        lines.push_back(
            fmt::format("[INFO] Fast Relink probe: {} include delta (added=[{}], removed=[{}]). Fallback to "
                        "full compile on "
                        "failure.\n",
                        *delta_class, joined_or_none(c.added), joined_or_none(c.removed)));
    }
}

void report_miss_details(const ExactMatchInput& input, const BuildMeta& meta, std::string_view previous_code,
                         const Comparison& c, const std::vector<std::string_view>& reasons,
                         std::vector<std::string>& lines) {
    if (reasons.empty()) {
        return;
    }
    lines.push_back(fmt::format("[Timing DIAG] Exact-match cache MISS: {}\n", fmt::join(reasons, ", ")));
    // The reason names double as keys for the detail lines, so renaming one in the table silently
    // drops its details here.
    const auto has = [&](std::string_view reason) {
        return std::ranges::find(reasons, reason) != reasons.end();
    };
    if (has("code_changed")) {
        lines.push_back(fmt::format("[DIAG] code hash raw prev={} cur={} | canonical prev={} cur={}\n",
                                    pipeline::fnv1a64_hex(previous_code), pipeline::fnv1a64_hex(input.code),
                                    pipeline::fnv1a64_hex(c.previous_canonical),
                                    pipeline::fnv1a64_hex(input.canonical_code)));
    }
    if (has("workspace_fingerprint_changed")) {
        lines.push_back(fmt::format("[DIAG] workspace fp prev={} cur={}\n",
                                    fingerprint_start(trimmed(meta.workspace_fingerprint)),
                                    fingerprint_start(trimmed(input.workspace_fingerprint))));
    }
    if (has("include_headers_changed")) {
        const std::vector<std::string> previous(c.previous_headers.begin(), c.previous_headers.end());
        const std::vector<std::string> current(input.probe->headers.begin(), input.probe->headers.end());
        lines.push_back(fmt::format("[DIAG] include headers prev=[{}] cur=[{}]\n", joined_or_none(previous),
                                    joined_or_none(current)));
        lines.push_back(fmt::format("[DIAG] include headers delta: added=[{}] removed=[{}]\n",
                                    joined_or_none(c.added), joined_or_none(c.removed)));
    }
}

// Reads the documents; none with the skip line when either cannot be used.
std::optional<std::pair<BuildMeta, std::string>> usable_documents(
    const build_metadata::BuildDocuments& documents, std::vector<std::string>& lines) {
    // The case of both missing is tested first so that one line can carry both errors; a first
    // build in a new folder ends here.
    if (!documents.meta && !documents.backup) {
        lines.push_back(fmt::format("[DIAG] Exact Match Skipped: metaread={}, coderead={}\n",
                                    documents.meta.error().message, documents.backup.error().message));
        return std::nullopt;
    }
    if (!documents.meta) {
        lines.push_back(fmt::format("[DIAG] Exact Match Skipped: missing meta file ({})\n",
                                    documents.meta.error().message));
        return std::nullopt;
    }
    if (!documents.backup) {
        lines.push_back(fmt::format("[DIAG] Exact Match Skipped: missing backup code file ({})\n",
                                    documents.backup.error().message));
        return std::nullopt;
    }
    Result<BuildMeta> meta = build_metadata::parse_build_meta(*documents.meta);
    if (!meta) {
        lines.push_back(fmt::format("[DIAG] Exact Match Skipped: JSON Parse Error in BuildMeta ({})\n",
                                    meta.error().message));
        return std::nullopt;
    }
    // The stored text may have other line endings than the request, so it is normalized before the
    // dependency probe and the canonical form are taken from it.
    return std::pair{std::move(*meta), pipeline::normalize_line_endings(*documents.backup)};
}

Result<void> require_managed_cli_still_safe(const toolchain_identity::ToolchainIdentityLease& lease,
                                            const fs::path& toolchain_root) {
    if (!pipeline::managed_cli_still_safe(lease, toolchain_root)) {
        return fail(
            "Exact cache return requires a safe managed Arduino CLI; ordinary Release compilation may still "
            "use "
            "PATH");
    }
    return {};
}

}  // namespace

Result<void> require_safe_managed_cli(const toolchain_identity::ToolchainIdentityLease& lease,
                                      const fs::path& toolchain_root, const fqbn::BoardTarget& board) {
    // The CLI is tested before the lease, so a CLI that fails its check is reported with its own
    // message rather than as a stale lease.
    ZARN_TRY(require_managed_cli_still_safe(lease, toolchain_root));
    return pipeline::check_toolchain_identity_lease(lease, toolchain_root, board);
}

Result<ExactMatchDecision> decide_exact_match(const ExactMatchInput& input,
                                              const build_metadata::BuildDocuments& documents) {
    ExactMatchDecision decision;
    std::vector<std::string>& lines = decision.lines;
    auto usable = usable_documents(documents, lines);
    // Unusable documents are an ordinary miss: no hit, untouched facts, no reasons, only the skip
    // line.
    if (!usable) {
        return decision;
    }
    const auto& [meta, previous_code] = *usable;
    const PreprocessorDependencyScan previous_probe =
        build_services::preprocessor_dependency_probe(previous_code);
    AttemptFacts& facts = decision.facts;
    // Compared and read while the dependency evidence is captured: all three only read the build
    // folder, and the newest input counts whenever the signatures agree, as they do for a sketch-only
    // change.
    std::future<Comparison> comparison =
        std::async(std::launch::async, [&] { return compare(input, meta, previous_code, previous_probe); });
    // Both tasks hold references to objects that live in this function or its caller. A future
    // from std::async waits in its destructor, so even an early return cannot leave them running
    // on dead objects; replacing them with detached threads would break that.
    std::future<uint128> newest_input = std::async(std::launch::async, [&input] {
        return newest_dependency_input_millis(input.libraries, input.build_folder);
    });
    const bool native_relink_candidate =
        input.native_relink_host_matched && pipeline::is_avr_native_relink_candidate(gate_input(input));
    // Only builds the AVR gate accepts have evidence captured; the others leave it empty and take
    // a different branch for the signature.
    if (native_relink_candidate) {
        facts.dependency_evidence = pipeline::capture_native_relink_dependency_evidence(
            input.build_folder, input.toolchain_root, input.kept_digests, input.native_relink_manifest,
            input.probe->preprocessor_fingerprint);
    }
    // Waits for the comparison. `facts` and `lines` belong to this thread alone, which is why the
    // task returns its result instead of writing to them.
    const Comparison c = comparison.get();
    facts.added_include_headers = c.added;
    facts.include_headers_removed = !c.removed.empty();
    facts.preprocessor_dependency_changed =
        input.probe->preprocessor_fingerprint != previous_probe.preprocessor_fingerprint;

    // Captured evidence already contains the signature and is passed on as trusted; without it the
    // helper is told the value is untrusted. In the deferred ESP32 branch the signature stays
    // empty, which library_sources_changed expects and does not treat as a change.
    std::optional<std::string> signature;
    if (native_relink_candidate) {
        signature = build_metadata::dependency_signature_or_compute(
            facts.dependency_evidence
                ? std::optional<std::string>(facts.dependency_evidence->dependency_content_signature)
                : std::nullopt,
            facts.dependency_evidence ? build_metadata::SignatureTrust::trusted
                                      : build_metadata::SignatureTrust::untrusted,
            input.build_folder, input.toolchain_root, input.kept_digests, input.library_identities, std::nullopt,
            input.kept_signatures);
    } else if (c.esp32_deferral) {
        lines.emplace_back(
            "[INFO] ESP32 library qualification probe: generic dependency scan deferred to the sealed "
            "manifest "
            "gate.\n");
    } else {
        signature = pipeline::build_dependency_content_signature(input.build_folder, input.toolchain_root,
                                                                 input.kept_digests, input.library_identities,
                                                                 std::nullopt, input.kept_signatures);
    }
    facts.library_sources_changed = library_sources_changed(input, meta, c, signature, newest_input);

    // Everything a hit needs from the old build except equal code, so that an edited sketch can be
    // told from a stale build.
    facts.reusable_except_code = c.success && c.fqbn_equal && c.signature_equal && c.schema_current &&
                                 c.artifacts_valid && c.core_valid && c.qualification_present &&
                                 !facts.library_sources_changed;
    // The schema is not named here because valid artifacts already imply the current one.
    const bool exact_conditions = c.success && c.fqbn_equal && c.signature_equal && c.core_valid &&
                                  c.artifacts_valid && c.code_match && c.folder_is_directory &&
                                  c.qualification_present;
    if (exact_conditions && !facts.library_sources_changed && !input.compatibility_route &&
        input.managed_cli_available) {
        decision.hit = ZARN_TRY(take_hit(input, meta, lines));
        return decision;
    }

    const bool reuse_disabled =
        exact_conditions && input.compatibility_route && !facts.library_sources_changed;
    if (reuse_disabled) {
        lines.emplace_back(
            "[INFO] Zarn Exact reuse disabled by compatibility route; invoking Arduino CLI with the stable "
            "build "
            "directory.\n");
    } else if (facts.library_sources_changed) {
        lines.emplace_back(
            "[DIAG] Exact Match invalidated: library source/header files changed since last build\n");
    }
    // These checks are separate ifs because one build can fail several of them, and each gets its
    // line.
    if (!c.qualification_present) {
        lines.emplace_back(
            "[DIAG] Exact Match invalidated: board qualification cache lacks size or warning evidence\n");
    }
    if (!c.artifacts_valid) {
        lines.emplace_back(
            "[DIAG] Exact Match invalidated: build artifact manifest is missing, stale, empty, or "
            "hash-mismatched\n");
    }
    if (!c.core_valid) {
        lines.emplace_back(
            "[DIAG] Exact Match invalidated: Core cache identity v6 is missing or does not authenticate "
            "core/core.a\n");
    }
    lines.push_back(
        fmt::format("[DIAG] Exact Match failed: success={}, fqbn={}, sig={}, code={}, path={}, "
                    "artifacts={}, core={}\n",
                    flag(c.success), flag(c.fqbn_equal), flag(c.signature_equal), flag(c.code_match),
                    flag(c.folder_is_directory), flag(c.artifacts_valid), flag(c.core_valid)));
    if (!c.code_match) {
        lines.push_back(
            fmt::format("[DIAG] Code match details: raw={}, canonical={}, workspace_fp_match={}\n",
                        flag(c.code_match), flag(c.canonical_match), flag(c.fingerprints_match)));
    }

    // Set before the Fast Relink gate runs, because the gate reads both flags to refuse a build
    // that does not authenticate or lacks evidence.
    facts.integrity_refresh_required = c.integrity_refresh();
    facts.qualification_refresh_required = !c.qualification_present;
    decision.miss_reasons = miss_reasons(c, facts, reuse_disabled);

    // The signature, the header names, the preprocessor fingerprint and the libraries must all
    // agree; one newly included header in the sketch already makes this false.
    facts.dependency_inputs_unchanged = c.signature_equal && c.headers_equal() &&
                                        !facts.preprocessor_dependency_changed &&
                                        !facts.library_sources_changed;
    decide_fast_relink_gate(input, c, facts, lines);
    // Stricter than reusable_except_code: the code must really differ, and the headers and
    // preprocessor inputs must be the same.
    const bool changed_code_on_sound_build =
        c.success && c.fqbn_equal && c.folder_is_directory && !facts.integrity_refresh_required &&
        !facts.qualification_refresh_required && facts.dependency_inputs_unchanged && !c.code_match;
    facts.code_only_change = changed_code_on_sound_build;
    // Sealed only says that a successful build for the same board left a well-formed manifest
    // digest. It holds even if libraries changed, which lets the ESP32 route explain why the
    // baseline is not replayed; the digest is carried forward only when the sketch alone changed.
    facts.esp32_library_baseline_sealed = input.esp32_library_probe && c.success && c.fqbn_equal &&
                                          meta.esp32_library_relink_manifest_sha256 &&
                                          hash::is_sha256_hex(*meta.esp32_library_relink_manifest_sha256);
    if (facts.esp32_library_baseline_sealed && changed_code_on_sound_build) {
        facts.esp32_manifest_carried = true;
        facts.carried_esp32_manifest_sha256 = meta.esp32_library_relink_manifest_sha256;
    }
    report_miss_details(input, meta, previous_code, c, decision.miss_reasons, lines);
    return decision;
}

}  // namespace zarn::engine::orchestrator::exact_match
