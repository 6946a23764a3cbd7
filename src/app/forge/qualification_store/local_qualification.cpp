/*
 * Finds stored performance measurements that hold for the given board, tool versions, sketch and
 * this machine, and turns them into evidence for a fast build request. The query is checked first,
 * then folders with a certificate are listed, those naming another target are dropped, and the
 * executables are hashed only if some remain. Each remaining folder is then verified from its
 * certificate through its documents and artifacts to its own name. A folder that fails is passed
 * over, but two that prove the same selection void the whole result.
 */
#include "app/forge/qualification_store/local_qualification.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

#include "app/forge/qualification_store/artifact_sets.hpp"
#include "app/forge/qualification_store/candidate_filter.hpp"
#include "app/forge/qualification_store/document_rules.hpp"
#include "app/forge/qualification_store/host_identity.hpp"
#include "app/forge/qualification_store/probe_stages.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "app/forge/route_decision/builtin_matrix.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/running_program.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;

// Both limits bound the work one look-up can cause. Going past either gives no folders at all
// instead of a shortened list, so the result never depends on which entries came first.
constexpr std::size_t k_max_entries = 1024;
constexpr std::size_t k_max_candidates = 64;
constexpr std::string_view k_certificate_schema = "zarn.forge.local-performance-certificate";

// The exact bytes that were checked against the certificate. Parsing and later hashing use these
// copies, so a change on disk after the check cannot slip in between.
struct FolderDocuments {
    std::string candidate_bytes;
    std::string report_bytes;
    std::string manifest_bytes;
};

// Missing bytes, unreadable JSON, another schema and a version other than 2 all end the same way,
// with nothing. Folder listing uses this too, so it also decides what counts as a candidate.
std::optional<records::LocalPerformanceCertificate> certificate_of(const std::optional<std::string>& bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    auto certificate = json::read_document<records::LocalPerformanceCertificate>(*bytes);
    if (!certificate || certificate->schema_id != k_certificate_schema || certificate->schema_version != 2) {
        return std::nullopt;
    }
    return std::move(*certificate);
}

std::optional<records::LocalPerformanceCertificate> read_certificate(const fs::path& folder) {
    return certificate_of(read_file_bounded(folder / "certificate.json", k_certificate_read_limit));
}

// Checks just the form of the three digests, so a malformed certificate is turned down before the
// larger documents are read.
bool certificate_digests_valid(const records::LocalPerformanceCertificate& certificate) {
    return std::ranges::all_of(
        std::array{&certificate.candidate_sha256, &certificate.report_sha256,
                   &certificate.artifact_manifest_sha256},
        [](const std::string* digest) { return hash::is_sha256_hex(text::trim_white_space(*digest)); });
}

std::optional<FolderDocuments> read_documents(const fs::path& folder,
                                              const records::LocalPerformanceCertificate& certificate) {
    auto candidate = read_file_bounded(folder / "candidate.json", k_document_read_limit);
    auto report = read_file_bounded(folder / "report.json", k_document_read_limit);
    auto manifest = read_file_bounded(folder / "artifact-manifest.json", k_document_read_limit);
    // The first three tests must stay in front: the hashing that follows dereferences the values
    // they check.
    if (!candidate || !report || !manifest || hash::sha256_hex(*candidate) != certificate.candidate_sha256 ||
        hash::sha256_hex(*report) != certificate.report_sha256 ||
        hash::sha256_hex(*manifest) != certificate.artifact_manifest_sha256) {
        return std::nullopt;
    }
    return FolderDocuments{std::move(*candidate), std::move(*report), std::move(*manifest)};
}

// The result points into the candidate document, so that document has to outlive it. It is null
// when there are no native trials or the first one lacks the member.
const json::Value* first_native_simple_return(const json::Value& candidate) {
    const json::Array* trials = lane_trials(candidate, "native");
    return trials == nullptr || trials->empty() ? nullptr : json_member(trials->front(), "simple-return");
}

// Both lanes and the report's target must carry equal identities, so checking one of them against
// the binding covers all three. The sketch digest named there has to be that of the first probe
// stage, which means the measurements were taken on the built-in probe and not on the user's
// sketch.
bool identity_bound(const json::Value& candidate, const json::Value& report,
                    const QualificationBinding& binding) {
    const json::Value* zarn = lane_identity(candidate, "zarn");
    const json::Value* native = lane_identity(candidate, "native");
    const json::Value* target = json_member(report, "target");
    if (zarn == nullptr || native == nullptr || target == nullptr || *zarn != *native || *zarn != *target ||
        !text_member_is(*zarn, "sketchSha256", probe_stages().front().source_sha256) ||
        !identity_matches_target(*zarn, binding)) {
        return false;
    }
    return text_member_is(*zarn, "corePackage", binding.board.package) &&
           text_member_is(*zarn, "coreArchitecture", binding.board.architecture);
}

// Just copies and hashes; it proves nothing itself. Both equivalence flags are set to true
// unconditionally, so it may be called only after the artifact, agreement and trial checks have
// passed, as the verification below does.
records::ForgePerformanceEvidence evidence_record(const MeasuredSelection& selection,
                                                  const FreshAndRepeat& figures, std::uint32_t trials,
                                                  const QualificationBinding& binding,
                                                  const FolderDocuments& documents) {
    const StageLaneSummary& fresh = figures.fresh;
    const StageLaneSummary& repeat = figures.repeat;
    return records::ForgePerformanceEvidence{
        .operation = selection.operation,
        .candidate_profile = selection.profile,
        .host_identity_sha256 = binding.host_identity_sha256,
        .sample_set_sha256 = hash::sha256_hex(documents.candidate_bytes),
        .samples_per_lane = trials,
        .native_fresh_median_ms = fresh.native_median_ms,
        .candidate_fresh_median_ms = fresh.candidate_median_ms,
        .native_repeat_median_ms = repeat.native_median_ms,
        .candidate_repeat_median_ms = repeat.candidate_median_ms,
        .native_fresh_p95_ms = fresh.native_p95_ms,
        .candidate_fresh_p95_ms = fresh.candidate_p95_ms,
        .native_repeat_p95_ms = repeat.native_p95_ms,
        .candidate_repeat_p95_ms = repeat.candidate_p95_ms,
        .native_fresh_cv_basis_points = fresh.native_cv_basis_points,
        .candidate_fresh_cv_basis_points = fresh.candidate_cv_basis_points,
        .native_repeat_cv_basis_points = repeat.native_cv_basis_points,
        .candidate_repeat_cv_basis_points = repeat.candidate_cv_basis_points,
        .artifact_equivalent = true,
        .resource_equivalent = true,
        .evidence_sha256 = hash::sha256_hex(documents.report_bytes),
        .artifact_set_sha256 = hash::sha256_hex(documents.manifest_bytes),
    };
}

// The folder name, the key in the report and the computed key must be the same text, so a folder
// that was renamed, or copied under another name, no longer verifies.
bool key_bound(const json::Value& report, const fs::path& folder, const std::string& key) {
    const std::string name = folder.filename().string();
    return text::is_valid_utf8(name) && json_text(report, "qualificationKey") == key && name == key;
}

// The qualifications folder, open, and its canonical path.
struct QualificationsRoot {
    platform::fs::Fd folder;
    // Prefix for the listed entries and the boundary that each folder is held against before it is
    // verified.
    fs::path canonical;
};

// A real directory, not a link. It is opened once: every file below it is then found from the open
// folder, without a walk of the whole path for each. The canonical path is resolved by path, which
// costs less than asking /proc for the open folder's name.
std::optional<QualificationsRoot> open_qualifications_root(const fs::path& toolchain_root) {
    const fs::path path = toolchain_root / "state" / "qualifications";
    platform::fs::Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return QualificationsRoot{std::move(folder), std::move(canonical)};
}

// Directories below the qualifications root that carry a performance certificate; nothing when the
// folder cannot be listed or holds too many entries or candidates.
std::optional<std::vector<fs::path>> candidate_folders(const QualificationsRoot& root) {
    const auto listed = platform::fs::list_folder_entries(root.folder, root.canonical);
    if (!listed || listed->size() > k_max_entries) {
        return std::nullopt;
    }
    std::vector<fs::path> folders;
    for (const platform::fs::FolderEntry& entry : *listed) {
        // The kind is tested first, so nothing is opened below plain files and links. The
        // certificate path is relative to the open root, hence the bare file name in front of it.
        if (entry.kind != platform::fs::disk::Kind::folder ||
            !certificate_of(read_file_bounded_at(root.folder, entry.path.filename() / "certificate.json",
                                                 k_certificate_read_limit))) {
            continue;
        }
        folders.push_back(entry.path);
        // Reached with the 65th candidate; exactly 64 are still accepted.
        if (folders.size() > k_max_candidates) {
            return std::nullopt;
        }
    }
    // Gives the folders, and so the evidence built from them, an order that does not depend on how
    // the file system lists them.
    std::ranges::sort(folders);
    return folders;
}

// Reads the whole file into memory before hashing; nothing comes back if the bounded read fails.
std::optional<std::string> file_sha256(const fs::path& path, std::size_t limit) {
    const auto bytes = read_file_bounded(path, limit);
    return bytes ? std::optional(hash::sha256_hex(*bytes)) : std::nullopt;
}

}  // namespace

const std::optional<std::string>& current_production_executable_sha256() {
    // Read through the kernel's link: the running program even when its file was replaced meanwhile.
    static const std::optional<std::string> digest = []() -> std::optional<std::string> {
        // Runs once per process, at the first call. A failure is kept as well, so later calls
        // return nothing without trying again.
        const platform::fs::Fd file(::open(platform::fs::k_running_program_link, O_RDONLY | O_CLOEXEC));
        if (!file.valid()) {
            return std::nullopt;
        }
        auto sha256 = platform::fs::sha256_of_open_file(file, k_executable_read_limit);
        return sha256 ? std::optional(std::move(*sha256)) : std::nullopt;
    }();
    return digest;
}

// Goes from cheap checks to costly ones, and each step relies on those before it: certificate,
// document digests, artifact set, agreement of the documents, trials, figures and finally the key.
// The binding must already hold the executable and configuration digests. On success the key comes
// back with the evidence; failures give nothing and no reason.
std::optional<std::pair<std::string, records::ForgePerformanceEvidence>> verify_local_performance_certificate(
    const fs::path& folder, const QualificationBinding& binding) {
    const auto certificate = read_certificate(folder);
    if (!certificate || !certificate_digests_valid(*certificate)) {
        return std::nullopt;
    }
    const auto documents = read_documents(folder, *certificate);
    const auto stored =
        documents ? verify_qualification_artifact_set(folder, documents->manifest_bytes) : std::nullopt;
    if (!stored || stored->manifest_sha256 != certificate->artifact_manifest_sha256) {
        return std::nullopt;
    }
    const auto candidate = json::parse(documents->candidate_bytes);
    const auto report = json::parse(documents->report_bytes);
    // The kind is checked here because as_object() is called on the candidate just below.
    if (!candidate || !report || candidate->kind() != json::Kind::object) {
        return std::nullopt;
    }
    // The operation and profile are taken from the candidate itself, and the pair decides which
    // equivalence policy is expected of it.
    const auto pair = records::forge_candidate_pair(candidate->as_object());
    const auto policy =
        pair ? expected_artifact_equivalence_policy(*candidate, pair->first, pair->second) : std::nullopt;
    const json::Value* bound_record = first_native_simple_return(*candidate);
    const auto bound_artifacts =
        bound_record == nullptr ? std::nullopt : stage_artifact_multiset(*bound_record);
    // Ties the stored artifact files to the measurements: what the first native trial recorded for
    // "simple-return" must match the set verified on disk. Otherwise a sound artifact set could
    // stand beside figures from another build.
    if (!policy || bound_artifacts != stored->artifacts) {
        return std::nullopt;
    }
    const MeasuredSelection selection{pair->first, pair->second, *policy};
    // The certificate's candidate digest was proven against the file's bytes above, so the report
    // is compared with a digest known to be right.
    if (!candidate_and_report_agree(*candidate, *report, certificate->candidate_sha256,
                                    binding.host_identity_sha256, *policy) ||
        !identity_bound(*candidate, *report, binding)) {
        return std::nullopt;
    }
    // The verified number of trials becomes the samples per lane in the evidence.
    const auto trials = verify_lane_trials(*candidate, *report, selection);
    const auto figures = trials ? fresh_and_repeat_figures(*candidate) : std::nullopt;
    if (!figures) {
        return std::nullopt;
    }
    records::ForgePerformanceEvidence evidence =
        evidence_record(selection, *figures, *trials, binding, *documents);
    // Computed from the candidate's content instead of being read from a document, so the folder
    // name and the report are both held against an independent value.
    const auto key = compute_qualification_key(*candidate);
    if (!is_valid_forge_performance_evidence(evidence) || !key || !key_bound(*report, folder, *key)) {
        return std::nullopt;
    }
    return std::pair{*key, std::move(evidence)};
}

std::optional<LocalPerformanceQualification> evaluate_local_performance_qualification(
    const LocalQualificationQuery& query) {
    // Binds the evidence to the program that is running now; the overload below takes that digest
    // as an argument.
    return evaluate_local_performance_qualification(query, current_production_executable_sha256());
}

std::optional<LocalPerformanceQualification> evaluate_local_performance_qualification(
    const LocalQualificationQuery& query, const std::optional<std::string>& production_executable_sha256) {
    const engine::fqbn::ForgeBoardText& fqbn = query.fqbn;
    const std::string core_version(text::trim_white_space(query.core_version));
    const std::string cli_version(text::trim_white_space(query.cli_version));
    const std::string toolchain_key(text::trim_white_space(query.toolchain_key));
    // Versions and key are used in trimmed form from here on. A core version that is not semantic,
    // an empty CLI version or toolchain key, or a malformed sketch digest ends the query before
    // the disk is touched.
    if (!text::is_semantic_version(core_version) || cli_version.empty() || toolchain_key.empty() ||
        !hash::is_sha256_hex(text::trim_white_space(query.sketch_sha256))) {
        return std::nullopt;
    }
    const auto root = open_qualifications_root(query.toolchain_root);
    const auto folders = root ? candidate_folders(*root) : std::nullopt;
    // With no candidates there is nothing to prove, so the host's facts are not read either.
    if (!folders || folders->empty()) {
        return std::nullopt;
    }
    // The three digests of executable and configuration are still missing here; they are filled in
    // further down, once a folder is left that needs them.
    QualificationBinding binding{fqbn,
                                 core_version,
                                 cli_version,
                                 toolchain_key,
                                 compute_forge_host_identity(query.toolchain_root),
                                 query.sketch_sha256};
    const QualificationTarget target{
        fqbn.canonical,     core_version, cli_version, toolchain_key, binding.host_identity_sha256,
        query.sketch_sha256};
    std::vector<fs::path> remaining;
    // This filter can keep a folder that later fails, so passing it proves nothing yet.
    std::ranges::copy_if(*folders, std::back_inserter(remaining), [&target](const fs::path& folder) {
        return is_candidate_for_target(folder, target);
    });
    if (remaining.empty()) {
        return std::nullopt;
    }
    // Hashed once for the whole query and shared by the folders verified in the loop. Both files
    // are found by fixed names below the toolchain root.
    const auto cli = file_sha256(query.toolchain_root / "bin" / "arduino-cli", k_executable_read_limit);
    const auto config = file_sha256(query.toolchain_root / "arduino-cli-fast.yaml", k_document_read_limit);
    // Without each of the three digests the binding would be incomplete, so no folder could be
    // tied to the programs in use.
    if (!cli || !config || !production_executable_sha256) {
        return std::nullopt;
    }
    binding.cli_executable_sha256 = *cli;
    binding.cli_config_sha256 = *config;
    binding.production_executable_sha256 = *production_executable_sha256;

    LocalPerformanceQualification result{
        fqbn.canonical, core_version, cli_version, toolchain_key, forge_engine_descriptor().contract_id, {},
        false};
    // The pairs of operation and profile already proven in this query.
    std::set<std::pair<records::ForgePerformanceOperation, records::ForgePerformanceProfile>> selections;
    for (const fs::path& folder : remaining) {
        std::error_code error;
        const fs::path canonical = fs::canonical(folder, error);
        // Resolved again because the folder may have been replaced since it was listed; one that
        // now leads outside the root is passed over.
        if (error || !path_lies_inside(canonical, root->canonical)) {
            continue;
        }
        auto verified = verify_local_performance_certificate(canonical, binding);
        // One stale or damaged folder does not spoil the others.
        if (!verified) {
            continue;
        }
        // Two valid certificates for one operation and profile leave no rule for choosing between
        // them. If the first was already added and the second verifies too, the function returns
        // nothing and the evidence collected so far is dropped.
        if (!selections.emplace(verified->second.operation, verified->second.candidate_profile).second) {
            return std::nullopt;
        }
        result.evidence.push_back(std::move(verified->second));
    }
    // A result always carries at least one piece of evidence, so callers need not handle an empty
    // list.
    if (result.evidence.empty()) {
        return std::nullopt;
    }
    return result;
}

FastBuildContractRequest local_fast_build_contract_request(
    const fs::path& toolchain_root, const std::optional<engine::fqbn::ForgeBoardText>& fqbn,
    const std::optional<std::string>& core_version, const std::string& cli_version,
    const std::string& toolchain_key, std::string_view sketch_code) {
    // The host identity is filled in even when there is no board or core version, while the local
    // qualification starts out absent.
    FastBuildContractRequest request{
        fqbn,        core_version, cli_version, toolchain_key, compute_forge_host_identity(toolchain_root),
        std::nullopt};
    // The query needs both values. If either is missing, the qualification stays absent and the
    // request is still returned, just as when the evaluation finds nothing.
    if (fqbn && core_version) {
        request.local_qualification =
            evaluate_local_performance_qualification({toolchain_root, *fqbn, *core_version, cli_version,
                                                      toolchain_key, hash::sha256_hex(sketch_code)});
    }
    return request;
}

}  // namespace zarn::app::forge
