#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"

// The AI library candidates of this run: libraries the assistant drafted, staged below the data root
// and named by a token the UI holds until it discards them. Nothing of the registry survives a restart.
namespace zarn::app::ai::library_candidates {

inline constexpr std::string_view k_state_unavailable = "Library state unavailable";
inline constexpr std::string_view k_candidate_expired = "库候选授权已失效，请重新生成";
inline constexpr std::string_view k_identity_mismatch = "库候选编译身份不匹配或正在使用";
inline constexpr std::string_view k_package_changed = "库候选内容已经变化，请重新校验编译";
inline constexpr std::size_t k_max_candidates = 12;

struct AiLibraryCandidate {
    std::filesystem::path folder;
    std::string package_id;
    std::string scope;
    std::string fqbn;
    std::string board_package_id;
    std::string core_version;
    std::string content_sha256;
    std::string source_sha256;
    bool verified = false;
    bool compiling = false;
    bool installed = false;
};

// Candidates by token, in token order.
using CandidateMap = std::map<std::string, AiLibraryCandidate>;

class AiLibraryRegistry;

// A compile's hold on one candidate: the candidate as it stood when the compile claimed it. Dropping it
// ends the hold, on every way out of the compile.
class CandidateCompileLease {
public:
    CandidateCompileLease(AiLibraryRegistry& registry, std::string token, AiLibraryCandidate snapshot)
        : m_registry(&registry), m_token(std::move(token)), m_snapshot(std::move(snapshot)) {}
    CandidateCompileLease(CandidateCompileLease&& other) noexcept;
    CandidateCompileLease& operator=(CandidateCompileLease&&) = delete;
    ~CandidateCompileLease();

    const std::string& token() const { return m_token; }
    const AiLibraryCandidate& snapshot() const { return m_snapshot; }
    // The staged library, the compile's extra library folder.
    std::filesystem::path package_folder() const { return m_snapshot.folder / "package"; }

private:
    AiLibraryRegistry* m_registry;
    std::string m_token;
    AiLibraryCandidate m_snapshot;
};

// The process's one candidate registry behind one lock; a holder that failed leaves it unusable.
class AiLibraryRegistry {
public:
    using Guard = runtime::PoisonMutex<CandidateMap>::Guard;

    // The registry for the caller alone, or "Library state unavailable".
    Result<Guard*> lock(std::optional<Guard>& slot);

    // Claims the candidate of `token` for a compile of `code` for this board and Core.
    Result<CandidateCompileLease> check_candidate_compile_identity(std::string_view token,
                                                                   std::string_view code,
                                                                   std::string_view fqbn,
                                                                   std::string_view board_package_id,
                                                                   std::string_view core_version);

    // Records whether the leased compile succeeded, once the staged package proved unchanged.
    Result<void> record_candidate_compile_verdict(const CandidateCompileLease& lease, bool passed);

private:
    friend class CandidateCompileLease;
    void release(const std::string& token);

    runtime::PoisonMutex<CandidateMap> m_candidates;
};

// <data root>/state/ai-libraries-v1 and the paths below it.
std::filesystem::path ai_library_state_dir(const std::filesystem::path& data_root);
std::filesystem::path ai_library_drafts_dir(const std::filesystem::path& data_root);
std::filesystem::path ai_library_pending_path(const std::filesystem::path& data_root, std::string_view token);

// Fails unless the candidate's package folder is within its limits and holds what was staged.
Result<void> verify_candidate_package_unchanged(const AiLibraryCandidate& candidate);

}  // namespace zarn::app::ai::library_candidates
