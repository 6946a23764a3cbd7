#include "app/forge/qualification_store/candidate_filter.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "app/forge/qualification_store/store_files.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::forge {

std::optional<std::string_view> toolchain_content_digest(std::string_view toolchain_key) {
    const std::size_t bar = toolchain_key.rfind('|');
    if (bar == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view digest = toolchain_key.substr(bar + 1);
    return hash::is_sha256_hex(text::trim_white_space(digest)) ? std::optional(digest) : std::nullopt;
}

bool is_candidate_for_target(const std::filesystem::path& folder, const QualificationTarget& target) {
    const auto bytes = read_file_bounded(folder / "candidate.json", k_document_read_limit);
    if (!bytes) {
        return true;
    }
    const auto candidate = json::parse(*bytes);
    if (!candidate) {
        return true;
    }
    const json::Value* identity = lane_identity(*candidate, "zarn");
    const auto content_digest = toolchain_content_digest(target.toolchain_key);
    if (identity == nullptr || !content_digest) {
        return true;
    }
    const std::array<std::pair<std::string_view, std::string_view>, 7> fields{{
        {"fqbn", target.fqbn},
        {"coreVersion", target.core_version},
        {"cliVersion", target.cli_version},
        {"toolchainKey", target.toolchain_key},
        {"toolchainContentSha256", *content_digest},
        {"hostIdentitySha256", target.host_identity_sha256},
        {"sketchSha256", target.sketch_sha256},
    }};
    for (const auto& [name, expected] : fields) {
        const auto stored = json_trimmed_text(*identity, name);
        if (!stored) {
            return true;
        }
        if (*stored != expected) {
            return false;
        }
    }
    return true;
}

}  // namespace zarn::app::forge
