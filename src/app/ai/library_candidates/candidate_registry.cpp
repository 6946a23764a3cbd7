/*
 * Hands out compile holds on staged candidates and records their outcome. A claim checks the
 * candidate's identity and package under the lock, marks it as compiling and returns a lease with
 * a snapshot. The verdict is recorded while the lease is alive, and the lease's destructor clears
 * the mark. The path helpers at the end fix where drafts and pending records live.
 */
#include "app/ai/library_candidates/candidate_registry.hpp"

#include "app/quality/content/package_content.hpp"
#include "base/hash/sha256.hpp"

namespace zarn::app::ai::library_candidates {

namespace fs = std::filesystem;

// The source must lose its registry pointer. When a claim returns, the temporary lease is
// destroyed while the guard is still held, and a live pointer would make it release the hold and
// lock the same mutex again.
CandidateCompileLease::CandidateCompileLease(CandidateCompileLease&& other) noexcept
    : m_registry(std::exchange(other.m_registry, nullptr)),
      m_token(std::move(other.m_token)),
      m_snapshot(std::move(other.m_snapshot)) {}

CandidateCompileLease::~CandidateCompileLease() {
    if (m_registry != nullptr) {
        m_registry->release(m_token);
    }
}

// The guard lives in the caller's `slot`, and the returned pointer refers into it. The lock
// therefore lasts as long as `slot`, which must outlive each use of the pointer.
Result<AiLibraryRegistry::Guard*> AiLibraryRegistry::lock(std::optional<Guard>& slot) {
    slot.emplace(m_candidates);
    if (slot->damaged()) {
        slot.reset();
        return fail(std::string(k_state_unavailable));
    }
    return &*slot;
}

Result<CandidateCompileLease> AiLibraryRegistry::check_candidate_compile_identity(
    std::string_view token, std::string_view code, std::string_view fqbn, std::string_view board_package_id,
    std::string_view core_version) {
    std::optional<Guard> slot;
    Guard& candidates = *ZARN_TRY(lock(slot));
    const auto entry = candidates->find(std::string(token));
    if (entry == candidates->end()) {
        return fail(std::string(k_candidate_expired));
    }
    AiLibraryCandidate& candidate = entry->second;
    // A candidate already compiling is refused here, which limits it to one hold at a time.
    if (candidate.compiling || candidate.installed || hash::sha256_hex(code) != candidate.source_sha256 ||
        fqbn != candidate.fqbn || board_package_id != candidate.board_package_id ||
        core_version != candidate.core_version) {
        return fail(std::string(k_identity_mismatch));
    }
    // Runs before the flags change, so a failure leaves the candidate as it was.
    ZARN_TRY(verify_candidate_package_unchanged(candidate));
    // An earlier pass must not stand for the compile that starts now.
    candidate.verified = false;
    candidate.compiling = true;
    return CandidateCompileLease(*this, entry->first, candidate);
}

Result<void> AiLibraryRegistry::record_candidate_compile_verdict(const CandidateCompileLease& lease,
                                                                 bool passed) {
    // Reads the package before taking the lock. If the content changed during the compile,
    // `verified` stays as the claim left it, false.
    ZARN_TRY(verify_candidate_package_unchanged(lease.snapshot()));
    std::optional<Guard> slot;
    Guard& candidates = *ZARN_TRY(lock(slot));
    // A token no longer in the map drops the verdict without an error.
    if (const auto entry = candidates->find(lease.token()); entry != candidates->end()) {
        entry->second.verified = passed;
    }
    return {};
}

void AiLibraryRegistry::release(const std::string& token) {
    std::optional<Guard> slot;
    // Called from a destructor, so a failed lock has nowhere to be reported.
    if (!lock(slot)) {
        return;
    }
    if (const auto entry = (*slot)->find(token); entry != (*slot)->end()) {
        entry->second.compiling = false;
    }
}

fs::path ai_library_state_dir(const fs::path& data_root) {
    return data_root / "state" / "ai-libraries-v1";
}

fs::path ai_library_drafts_dir(const fs::path& data_root) {
    return ai_library_state_dir(data_root) / "drafts";
}

fs::path ai_library_pending_path(const fs::path& data_root, std::string_view token) {
    // The token "t" gives pending/t.json; start-up recovery looks for this folder name and
    // extension, so they must change together.
    return ai_library_state_dir(data_root) / "pending" / (std::string(token) + ".json");
}

Result<void> verify_candidate_package_unchanged(const AiLibraryCandidate& candidate) {
    const fs::path package = candidate.folder / "package";
    // Checked first, so an overgrown folder fails before its content is hashed.
    ZARN_TRY(quality::check_local_package_limits(package, quality::k_ai_candidate_limits));
    if (ZARN_TRY(quality::compute_package_content_sha256(package)) != candidate.content_sha256) {
        return fail(std::string(k_package_changed));
    }
    return {};
}

}  // namespace zarn::app::ai::library_candidates
