/*
 * Answers three identity questions for route decisions: which engine is deciding, whether a CLI
 * version text names the qualified CLI, and whether an installed mirror core may stand for 3.3.6.
 * The CLI check cuts a candidate out of the text, requires a Semantic Version and compares it with
 * the matrix's version. The mirror check needs platform, version, archive size and checksum to
 * agree, and any miss gives nothing.
 */
#include "app/forge/route_decision/contract_identity.hpp"

#include "app/forge/route_decision/builtin_matrix.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/toolchain_identity/mirror_core.hpp"

namespace zarn::app::forge {
namespace {

// Serves twice: as the one bare text accepted without a label, and as the expected version when
// the matrix is null.
constexpr std::string_view k_default_cli_version = "1.4.1";

bool is_kept_edge(char c) {
    return text::is_ascii_alphanumeric(c) || c == '-' || c == '.';
}

// The word after the first "version" word ("Version:" and "Version::" too), its edges cleaned.
std::optional<std::string_view> version_after_label(std::string_view line) {
    // Empty pieces are dropped, so repeated spaces or tabs between label and number make no
    // difference.
    std::vector<std::string_view> words;
    for (const std::string_view word : text::split_all(line, ' ')) {
        for (const std::string_view piece : text::split_all(word, '\t')) {
            if (!piece.empty()) {
                words.push_back(piece);
            }
        }
    }
    for (std::size_t index = 0; index + 1 < words.size(); ++index) {
        std::string_view label = words[index];
        while (!label.empty() && label.back() == ':') {
            label.remove_suffix(1);
        }
        if (text::to_ascii_lowercase(label) != "version") {
            continue;
        }
        // Only the edges are cleaned: "(1.4.1)," becomes "1.4.1". A word with no kept character
        // ends up empty and is left to the caller's Semantic Version check.
        std::string_view candidate = words[index + 1];
        while (!candidate.empty() && !is_kept_edge(candidate.front())) {
            candidate.remove_prefix(1);
        }
        while (!candidate.empty() && !is_kept_edge(candidate.back())) {
            candidate.remove_suffix(1);
        }
        return candidate;
    }
    return std::nullopt;
}

}  // namespace

ForgeEngineDescriptor forge_engine_descriptor() {
    return {"zarn-forge", "1", std::string(engine::build_services::FAST_BUILD_CONTRACT), 1};
}

bool matches_builtin_cli_version(std::string_view cli_version) {
    const std::string_view trimmed = text::trim_white_space(cli_version);
    std::optional<std::string_view> candidate =
        trimmed == k_default_cli_version ? std::optional(trimmed) : version_after_label(trimmed);
    if (!candidate || !text::is_semantic_version(*candidate)) {
        return false;
    }
    const BuiltinQualificationManifest* matrix = builtin_qualification_matrix();
    const std::string_view expected = matrix != nullptr ? matrix->arduino_cli_version : k_default_cli_version;
    // Valid Semantic Versions are equal in every part exactly when their texts are equal.
    return text::is_semantic_version(expected) && *candidate == expected;
}

std::optional<std::string> match_known_esp32_toolchain_identity(
    std::string_view platform, std::string_view core_version,
    const std::optional<InstalledCoreArchiveIdentity>& archive) {
    const auto& known = engine::toolchain_identity::k_esp32_cn_core_archive;
    // The size is compared before the checksum text is looked at, and a missing archive record
    // ends the match here.
    if (platform != "esp32:esp32" || core_version != "3.3.6-cn" || !archive || archive->size != known.size) {
        return std::nullopt;
    }
    const std::string_view checksum = text::trim_white_space(archive->checksum);
    if (checksum.size() != 64 || checksum != known.sha256) {
        return std::nullopt;
    }
    return "3.3.6";
}

}  // namespace zarn::app::forge
