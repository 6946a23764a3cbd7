#include "app/forge/qualification_store/native_relink_folders.hpp"

#include <system_error>
#include <vector>

#include "app/forge/qualification_store/document_rules.hpp"
#include "app/forge/qualification_store/native_relink_binding.hpp"
#include "app/forge/qualification_store/store_files.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_portable_selection_limit = 512;
constexpr std::size_t k_local_selection_limit = 1024;

// A real directory directly below the canonical root: its canonical path.
std::optional<fs::path> plain_child_folder(const fs::directory_entry& entry, const fs::path& canonical_root) {
    std::error_code error;
    if (entry.symlink_status(error).type() != fs::file_type::directory || error) {
        return std::nullopt;
    }
    fs::path canonical = fs::canonical(entry.path(), error);
    if (error || canonical.parent_path() != canonical_root) {
        return std::nullopt;
    }
    return canonical;
}

bool qualifies(const fs::directory_entry& entry, const fs::path& canonical_root,
               const NativeRelinkTarget& target, const NativeRelinkAdapter& adapter) {
    const auto folder = plain_child_folder(entry, canonical_root);
    return folder && has_native_relink_local_qualification(*folder, target, adapter);
}

}  // namespace

bool has_native_relink_local_qualification(const fs::path& folder, const NativeRelinkTarget& target,
                                           const NativeRelinkAdapter& adapter) {
    if (!read_native_relink_certificate(folder)) {
        return false;
    }
    const auto report = read_json_file_bounded(folder / "report.json", k_document_read_limit);
    const json::Value* report_target = report ? json_member(*report, "target") : nullptr;
    const json::Value* policy = report ? json_member(*report, "policy") : nullptr;
    if (report_target == nullptr || policy == nullptr) {
        return false;
    }
    return text_member_is(*report, "schemaId", "zarn.forge.native-relink-local-qualification-report") &&
           text_member_is(*report, "operation", "compile") &&
           text_member_is(*report, "candidateProfile", "native-relink-compile-only") &&
           text_member_is(*policy, "id", "zarn-forge-portable-edit-performance-v3") &&
           text_member_is(*report, "nativeRelinkAdapterId", adapter.adapter_id) &&
           text_member_is(*report, "nativeRelinkContractId", adapter.engine_contract_id) &&
           text_member_is(*report, "artifactEquivalencePolicyId", adapter.artifact_equivalence_policy_id) &&
           text_member_is(*report_target, "fqbn", target.fqbn) &&
           text_member_is(*report_target, "coreVersion", target.core_version) &&
           text_member_is(*report_target, "cliVersion", target.cli_version) &&
           text_member_is(*report_target, "toolchainKey", target.toolchain_key);
}

NativeRelinkRootStatus probe_native_relink_qualification_root(const fs::path& root,
                                                              const fs::path& canonical_root,
                                                              const NativeRelinkTarget& target,
                                                              const NativeRelinkAdapter& adapter,
                                                              std::size_t entry_limit) {
    std::error_code error;
    fs::directory_iterator listing(root, error);
    if (error) {
        return NativeRelinkRootStatus::unreadable;
    }
    // Every entry is collected before any is judged: a crowded root does not decide, whatever it holds.
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
        if (error) {
            return NativeRelinkRootStatus::unreadable;
        }
        if (entries.size() == entry_limit) {
            return NativeRelinkRootStatus::too_many_entries;
        }
        entries.push_back(*listing);
    }
    for (const fs::directory_entry& entry : entries) {
        if (qualifies(entry, canonical_root, target, adapter)) {
            return NativeRelinkRootStatus::qualified;
        }
    }
    return NativeRelinkRootStatus::absent;
}

std::optional<fs::path> resolve_native_relink_qualification_folder(
    const std::optional<fs::path>& named_folder, const fs::path& root, const fs::path& canonical_root,
    const NativeRelinkTarget& target, const NativeRelinkAdapter& adapter, bool portable) {
    if (named_folder) {
        return named_folder;
    }
    const std::size_t limit = portable ? k_portable_selection_limit : k_local_selection_limit;
    std::error_code error;
    fs::directory_iterator listing(root, error);
    std::size_t count = 0;
    for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
        if (++count > limit) {
            return std::nullopt;
        }
        if (qualifies(*listing, canonical_root, target, adapter)) {
            return plain_child_folder(*listing, canonical_root);
        }
    }
    return std::nullopt;
}

}  // namespace zarn::app::forge
