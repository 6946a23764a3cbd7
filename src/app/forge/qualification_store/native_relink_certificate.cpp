/*
 * Decides whether stored evidence proves a compile target and returns the SHA-256 of that
 * evidence, or nothing as soon as a step fails. A query built from the board and versions is tried
 * against the toolchain root's own folder, then against the portable roots, and at last once more
 * as the 3.3.6 core for a recognised esp32 mirror. One evaluation handles each root, going from
 * text checks over a probe and the identities of this installation to the folder's documents.
 * Callers get the same empty result for an absent certificate and for a rejected one.
 */
#include "app/forge/qualification_store/native_relink_certificate.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <vector>

#include "app/forge/qualification_store/cli_identity.hpp"
#include "app/forge/qualification_store/document_rules.hpp"
#include "app/forge/qualification_store/host_identity.hpp"
#include "app/forge/qualification_store/local_qualification.hpp"
#include "app/forge/qualification_store/native_ab_run.hpp"
#include "app/forge/qualification_store/native_relink_binding.hpp"
#include "app/forge/qualification_store/native_relink_folders.hpp"
#include "app/forge/qualification_store/portable_roots.hpp"
#include "app/forge/qualification_store/portable_toolchain_migration.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "app/forge/route_decision/native_relink_adapter.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

// Bounds handed to the root probe. A portable root, which gathers qualifications of other
// machines, gets 512 where the toolchain's own root gets 64.
constexpr std::size_t k_portable_probe_limit = 512;
constexpr std::size_t k_local_probe_limit = 64;

// Equal spelling is enough, so "/a/b/../c" and "/a/c" match even when neither exists. Otherwise
// both must resolve on disk; a path that cannot be resolved counts as different, and the caller
// then simply evaluates that root.
bool same_folder(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) {
        return true;
    }
    // Two codes are needed: a successful second call clears the code it is given and would hide a
    // failure of the first.
    std::error_code first;
    std::error_code second;
    const fs::path left = fs::canonical(a, first);
    const fs::path right = fs::canonical(b, second);
    return !first && !second && left == right;
}

// The canonical path of a qualifications root that is a real directory, not a link.
std::optional<fs::path> canonical_root_folder(const fs::path& root) {
    std::error_code error;
    if (!disk::is_folder(root, disk::Links::own)) {
        return std::nullopt;
    }
    // The folder can vanish after the check above. With an error code that ends in an empty result
    // instead of an exception.
    fs::path canonical = fs::canonical(root, error);
    return error ? std::nullopt : std::optional(std::move(canonical));
}

// Compares the target written in the report partly with the compile target and partly with the
// evidence summary. The host and production executable hashes come from the summary, so report and
// evidence must name the same pair even in a portable root, where the host may be another machine.
bool target_matches(const json::Value& target, const NativeAbRunSummary& summary,
                    const NativeRelinkTarget& compile_target, const std::string& sequence_sha256) {
    return text_member_is(target, "fqbn", summary.canonical_fqbn) &&
           text_member_is(target, "coreVersion", compile_target.core_version) &&
           text_member_is(target, "toolchainKey", compile_target.toolchain_key) &&
           text_member_is(target, "cliVersion", compile_target.cli_version) &&
           text_member_is(target, "cliExecutableSha256", summary.cli_executable_sha256) &&
           text_member_is(target, "hostIdentitySha256", summary.host_identity_sha256) &&
           text_member_is(target, "productionExecutableSha256", summary.production_executable_sha256) &&
           text_member_is(target, "sequenceSha256", sequence_sha256);
}

// Position counts as well as content: a report listing "medium" before "complex" fails at index 0,
// even if all its stages are qualified.
bool report_stages_qualified(const json::Array& stages) {
    constexpr std::array<std::string_view, 3> k_timed{"complex", "medium", "simple-return"};
    // Keeps the indexing below in range and refuses a fourth stage, which the loop would never
    // look at.
    if (stages.size() != k_timed.size()) {
        return false;
    }
    for (std::size_t index = 0; index < k_timed.size(); ++index) {
        if (!text_member_is(stages[index], "id", k_timed[index]) ||
            !bool_member_is(stages[index], "qualified", true)) {
            return false;
        }
    }
    return true;
}

// Checks the report against fixed claims and against the summary computed from the evidence.
// Evidence hash, folder name and trial count tie it to one run, so a report taken from another run
// does not pass.
bool report_passes(const json::Value& report, const records::LocalNativeRelinkCertificate& certificate,
                   const NativeAbRunSummary& summary, std::string_view folder_name,
                   const NativeRelinkTarget& target, const std::string& sequence_sha256) {
    const json::Value* report_target = json_member(report, "target");
    const json::Value* policy = json_member(report, "policy");
    const json::Value* stages = json_member(report, "stages");
    // Both pointers are dereferenced in the long condition below, and the stages are read as an
    // array there, so presence and kind are settled first.
    if (report_target == nullptr || policy == nullptr || stages == nullptr ||
        stages->kind() != json::Kind::array) {
        return false;
    }
    return text_member_is(report, "schemaId", "zarn.forge.native-relink-local-qualification-report") &&
           integer_member(report, "schemaVersion") == 1U &&
           text_member_is(report, "evidenceSha256", certificate.evidence_sha256) &&
           text_member_is(report, "qualificationKey", folder_name) &&
           text_member_is(report, "operation", "compile") &&
           text_member_is(report, "candidateProfile", "native-relink-compile-only") &&
           text_member_is(report, "status", "qualified-native-relink") &&
           text_member_is(report, "recommendedRoute", "native-relink-compile-only") &&
           bool_member_is(report, "qualified", true) &&
           bool_member_is(report, "coldSimpleRequiredToWin", false) &&
           integer_member(report, "trialCountPerLane") == summary.trial_count &&
           text_member_is(report, "zarnContractId", forge_engine_descriptor().contract_id) &&
           text_member_is(report, "nativeRelinkContractId", summary.engine_contract_id) &&
           text_member_is(report, "nativeRelinkAdapterId", summary.adapter_id) &&
           text_member_is(report, "artifactEquivalencePolicyId", summary.artifact_equivalence_policy_id) &&
           text_member_is(*policy, "id", "zarn-forge-portable-edit-performance-v3") &&
           target_matches(*report_target, summary, target, sequence_sha256) &&
           report_stages_qualified(stages->as_array());
}

// Ties the measured run to its folder and to the present target. Only the host comparison is
// dropped for portable roots; the CLI hash, contracts, adapter and stage sequence must agree
// everywhere. A run of four trials fails, one of five passes this check.
bool summary_describes(const NativeAbRunSummary& summary, const fs::path& folder,
                       const NativeRelinkTarget& target, const NativeRelinkAdapter& adapter,
                       const std::string& cli_identity, const std::string& host_identity,
                       const std::string& sequence_sha256, bool portable) {
    return folder.filename().string() == summary.binding_digest && summary.canonical_fqbn == target.fqbn &&
           summary.core_version == target.core_version && summary.cli_version == target.cli_version &&
           summary.toolchain_key == target.toolchain_key && summary.cli_executable_sha256 == cli_identity &&
           (portable || summary.host_identity_sha256 == host_identity) &&
           summary.sequence_sha256 == sequence_sha256 &&
           summary.contract_id == forge_engine_descriptor().contract_id &&
           summary.adapter_id == adapter.adapter_id &&
           summary.engine_contract_id == adapter.engine_contract_id &&
           summary.artifact_equivalence_policy_id == adapter.artifact_equivalence_policy_id &&
           summary.trial_count >= 5;
}

// Portable evidence may still be recorded under the key an earlier rule computed for this toolchain.
std::vector<std::string> migrated_toolchain_keys(const NativeRelinkCertificateQuery& query) {
    // The alias is spelled out before the lookup, so a query for "arduino:avr:nano" asks for the
    // keys of "arduino:avr:nano:cpu=atmega328".
    return evidence_toolchain_keys_for(normalize_forge_fqbn_alias(query.fqbn).canonical, query.core_version,
                                       query.toolchain_key);
}

}  // namespace

// Only the whole trimmed text is matched, so a board that already names a processor comes back
// unchanged, and applying this twice gives the same result as once. The canonical text goes into
// the binding digest, where both spellings of one board have to agree.
engine::fqbn::ForgeBoardText normalize_forge_fqbn_alias(const engine::fqbn::ForgeBoardText& board) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> k_aliases{{
        {"arduino:avr:nano", "arduino:avr:nano:cpu=atmega328"},
        {"arduino:avr:mega", "arduino:avr:mega:cpu=atmega2560"},
        {"arduino:avr:diecimila", "arduino:avr:diecimila:cpu=atmega328"},
    }};
    for (const auto& [alias, spelled_out] : k_aliases) {
        if (board.trimmed == alias) {
            // The result is dereferenced without a test, so each spelled-out form in the table
            // must be text the reader accepts.
            return *engine::fqbn::read_forge_board_text(spelled_out);
        }
    }
    return board;
}

// Runs the whole proof for one root. The steps build on each other: the summary needs the
// documents, and the report can only be judged against the summary.
std::optional<std::string> evaluate_portable_qualification(const NativeRelinkCertificateQuery& query,
                                                           const fs::path& qualifications_root,
                                                           bool portable) {
    const engine::fqbn::ForgeBoardText board = normalize_forge_fqbn_alias(query.fqbn);
    // The trimmed copy is used for every later comparison and for the digest, so " 1.8.6 " and
    // "1.8.6" lead to the same folder.
    const NativeRelinkTarget target{board.canonical, std::string(text::trim_white_space(query.core_version)),
                                    std::string(text::trim_white_space(query.cli_version)),
                                    std::string(text::trim_white_space(query.toolchain_key))};
    // The core version must parse as a semantic version, while the CLI version and the toolchain
    // key only have to be non-empty after trimming.
    if (!text::is_semantic_version(target.core_version) || target.cli_version.empty() ||
        target.toolchain_key.empty()) {
        return std::nullopt;
    }
    const auto canonical_root = canonical_root_folder(qualifications_root);
    // Looked up only when the root resolved, so the one test below covers both, and the canonical
    // root has a value from there on.
    const auto adapter = canonical_root ? find_native_relink_adapter(board) : std::nullopt;
    if (!adapter) {
        return std::nullopt;
    }
    const NativeRelinkRootStatus status =
        probe_native_relink_qualification_root(qualifications_root, *canonical_root, target, *adapter,
                                               portable ? k_portable_probe_limit : k_local_probe_limit);
    // These two statuses end the evaluation before any identity is computed; any other status goes
    // on to the full check.
    if (status == NativeRelinkRootStatus::absent || status == NativeRelinkRootStatus::unreadable) {
        return std::nullopt;
    }
    // Host and CLI identities are taken from the query's toolchain root for portable roots too, so
    // evidence from another machine counts only if it was measured with a CLI executable of the
    // same hash.
    const std::string host_identity = compute_forge_host_identity(query.toolchain_root);
    const auto cli_identity = compute_cached_cli_identity(query.toolchain_root / "bin" / "arduino-cli");
    const auto& production = current_production_executable_sha256();
    if (!cli_identity || !production) {
        return std::nullopt;
    }
    const std::string sequence_sha256 = compute_stage_sequence_digest();
    // Binds the target, the executables, the host, the stage sequence and both contracts into the
    // one name under which evidence of exactly this setup is sought.
    const std::string binding_digest = compute_native_relink_local_binding_digest(NativeRelinkBinding{
        .fqbn = target.fqbn,
        .core_version = target.core_version,
        .toolchain_key = target.toolchain_key,
        .cli_version = target.cli_version,
        .cli_executable_sha256 = *cli_identity,
        .host_identity_sha256 = host_identity,
        .production_executable_sha256 = *production,
        .sequence_sha256 = sequence_sha256,
        .zarn_contract_id = forge_engine_descriptor().contract_id,
        .native_relink_contract_id = std::string(adapter->engine_contract_id),
    });
    // The digest holds this machine's host identity, whereas a portable folder is named after the
    // digest of its own recorded run. The resolver therefore also gets the root, target and
    // adapter, not just the folder opened by name.
    const auto folder = resolve_native_relink_qualification_folder(
        open_native_relink_binding_folder(qualifications_root, *canonical_root, binding_digest),
        qualifications_root, *canonical_root, target, *adapter, portable);
    const auto documents = folder ? read_native_relink_certified_documents(*folder) : std::nullopt;
    if (!documents) {
        return std::nullopt;
    }
    // The summary is worked out from the measured evidence and the hash in the certificate, so a
    // report that merely claims success cannot carry the decision.
    const auto evidence = json::parse(documents->evidence_bytes);
    const auto summary =
        evidence ? evaluate_native_ab_run(*evidence, documents->certificate.evidence_sha256) : std::nullopt;
    // The folder has a value here, because documents are only read from a resolved folder.
    if (!summary || !summary_describes(*summary, *folder, target, *adapter, *cli_identity, host_identity,
                                       sequence_sha256, portable)) {
        return std::nullopt;
    }
    const auto report = json::parse(documents->report_bytes);
    if (!report || !report_passes(*report, documents->certificate, *summary, folder->filename().string(),
                                  target, sequence_sha256)) {
        return std::nullopt;
    }
    return documents->certificate.evidence_sha256;
}

// The first proof found wins. The toolchain's own root is tried with the computed key only; each
// portable root is tried with that key and then with the migrated ones before the next root has
// its turn.
std::optional<std::string> find_portable_qualification(const NativeRelinkCertificateQuery& query) {
    const fs::path local_root = query.toolchain_root / "state" / "qualifications";
    if (auto found = evaluate_portable_qualification(query, local_root, false)) {
        return found;
    }
    const std::vector<std::string> migrated_keys = migrated_toolchain_keys(query);
    for (const fs::path& root : portable_qualification_search_roots()) {
        // The local root may also be among the search roots. Evaluating it as portable would skip
        // the host comparison and let in a folder that was refused above.
        if (same_folder(root, local_root)) {
            continue;
        }
        if (auto found = evaluate_portable_qualification(query, root, true)) {
            return found;
        }
        // Only the key changes in this copy. The toolchain root stays, so the CLI hash is still
        // that of the present installation.
        NativeRelinkCertificateQuery migrated = query;
        for (const std::string& key : migrated_keys) {
            // This key was tried on the same root just above.
            if (key == query.toolchain_key) {
                continue;
            }
            migrated.toolchain_key = key;
            if (auto found = evaluate_portable_qualification(migrated, root, true)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// Evidence for the version as queried comes first. Only after a miss may a mirror core borrow the
// 3.3.6 evidence, and then only if its archive identity is recognised and a key was supplied.
std::optional<std::string> resolve_portable_native_relink_certificate(
    const NativeRelinkCertificateQuery& query, const std::optional<InstalledCoreArchiveIdentity>& archive,
    const std::optional<std::string>& mirror_toolchain_key) {
    if (auto found = find_portable_qualification(query)) {
        return found;
    }
    if (!match_known_esp32_toolchain_identity(query.fqbn.platform, text::trim_white_space(query.core_version),
                                              archive)) {
        return std::nullopt;
    }
    // A missing key and a blank one both become an empty view and end the search.
    const std::string_view mirror_key =
        mirror_toolchain_key ? text::trim_white_space(*mirror_toolchain_key) : std::string_view{};
    if (mirror_key.empty()) {
        return std::nullopt;
    }
    // Version and key are replaced together, since the evaluation compares both with the evidence.
    // A query for "3.3.6-cn" is repeated as "3.3.6" under the mirror key, with board, CLI version
    // and toolchain root as before.
    NativeRelinkCertificateQuery mirror = query;
    mirror.core_version = "3.3.6";
    mirror.toolchain_key = std::string(mirror_key);
    return find_portable_qualification(mirror);
}

std::optional<std::string> esp32_mirror_toolchain_key(const engine::fqbn::BoardTarget& board,
                                                      const std::optional<std::string>& core_version,
                                                      bool archive_identity_read,
                                                      std::string_view toolchain_identity) {
    constexpr std::string_view k_mirror_prefix = "esp32|esp32|3.3.6|";
    // The prefix has 18 characters, so only a text of 82 fits. The length is tested first because
    // substr throws when its start lies beyond the end. Digits of either case are accepted.
    const bool key_form = toolchain_identity.size() == k_mirror_prefix.size() + 64 &&
                          toolchain_identity.starts_with(k_mirror_prefix) &&
                          std::ranges::all_of(toolchain_identity.substr(k_mirror_prefix.size()), [](char c) {
                              // isxdigit is undefined for negative values, which a plain char can
                              // hold.
                              return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                          });
    // An empty core version compares unequal to the text and is refused too. The comparison is
    // exact, without trimming.
    if (!board.is_esp32() || core_version != "3.3.6-cn" || !archive_identity_read || !key_form) {
        return std::nullopt;
    }
    return std::string(toolchain_identity);
}

std::optional<std::string> build_native_relink_certificate_context(
    const fs::path& toolchain_root, const engine::fqbn::BoardTarget& board,
    const std::optional<std::string>& core_version, std::string_view cli_version,
    std::string_view toolchain_identity, const std::optional<InstalledCoreArchiveIdentity>& archive,
    const std::optional<std::string>& mirror_toolchain_key) {
    auto fqbn = engine::fqbn::forge_board_text(board);
    // A missing core version or a board without Forge text ends here, before any folder is
    // touched.
    if (!core_version || !fqbn) {
        return std::nullopt;
    }
    return resolve_portable_native_relink_certificate(
        NativeRelinkCertificateQuery{toolchain_root, std::move(*fqbn), *core_version,
                                     std::string(cli_version), std::string(toolchain_identity)},
        archive, mirror_toolchain_key);
}

}  // namespace zarn::app::forge
