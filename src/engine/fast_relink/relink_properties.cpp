/*
 * Resolves a board's build properties from the installed platform and keeps them in JSON documents
 * guarded by a property contract, a digest of the profile's overrides. Resolving and hashing take
 * the overrides from the same helper, so the digest stands for what the resolver was given. A
 * stored document is used after its schema, board, profile, signature and contract all match;
 * otherwise the reader returns nothing and the caller has to get the properties another way. A
 * missing ESP32 document can also be seeded from a sibling profile whose contract is identical.
 */
#include "engine/fast_relink/relink_properties.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/relink_evidence.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "engine/toolchain_identity/identity.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;

namespace {

// Hashed first into the contract, so changing this text changes the digest for all boards and
// profiles and stored documents stop matching.
constexpr std::string_view k_contract_domain = "zarn-fast-relink-property-contract-v2-command-scoped-adapter";
// A property document is a few hundred kilobytes at most; anything far larger is not ours.
constexpr std::size_t k_max_document_bytes = std::size_t{16} << 20;

// The one source of overrides for both the contract and the resolver. Using different arguments in
// one of them would let a document match although it was resolved with other overrides.
std::vector<build_services::PropertyOverride> profile_overrides(const fs::path& root,
                                                                const fqbn::BoardTarget& board,
                                                                CompileProfileKind profile) {
    return build_services::prepare_fast_build_profile(root, board, profile,
                                                      build_services::CcacheAvailability::probe);
}

// Fails on a key that is absent or blank, and on a value that still holds a placeholder from one
// of the four families below. "{build.path}" is refused, while "{object_files}" passes, as a link
// recipe keeps it until the objects are known.
Result<void> require_expanded(const PlatformPropertyMap& properties, const std::string& key) {
    const auto found = properties.find(key);
    if (found == properties.end() || text::trim_white_space(found->second).empty()) {
        return fail("direct property resolver missing " + key);
    }
    for (const std::string_view placeholder : {"{build.", "{compiler.", "{runtime.", "{recipe."}) {
        if (found->second.find(placeholder) != std::string::npos) {
            return fail("direct property resolver left required placeholders in " + key + ": " +
                        found->second);
        }
    }
    return {};
}

}  // namespace

std::string relink_property_contract(const fs::path& root, const fqbn::BoardTarget& board,
                                     CompileProfileKind profile) {
    std::vector<std::string> lines;
    for (const auto& [key, value] : profile_overrides(root, board, profile)) {
        lines.push_back(key + "=" + value);
    }
    // Makes the digest independent of the order in which the overrides are listed.
    std::ranges::sort(lines);
    hash::Sha256 digest;
    for (const std::string_view part :
         {k_contract_domain, build_services::FAST_BUILD_CONTRACT, std::string_view(board.text())}) {
        digest.update(part);
        // A zero byte closes each part, so moving characters from one part to its neighbour
        // changes the digest. The explicit length 1 is needed because a view built from the bare
        // literal would be empty.
        digest.update(std::string_view("\0", 1));
    }
    for (const std::string& line : lines) {
        // The length prefix keeps line boundaries distinct: "a=1" and "b=2" feed 3, "a=1", 3,
        // "b=2", while the single line "a=1b=2" feeds 6 and then the text. The fixed byte order
        // gives the same digest on any machine.
        digest.update_u64_le(line.size());
        digest.update(line);
    }
    return digest.finish_hex();
}

// Compares for equality throughout, so one differing field rejects the document. The caller
// supplies the contract, which lets the sibling search test a document against a contract it has
// already computed.
bool relink_props_cache_matches(const documents::FastRelinkPropsCache& document,
                                const fqbn::BoardTarget& board, std::string_view profile_id,
                                std::string_view build_signature, std::string_view contract) {
    return document.schema_version == documents::k_fast_relink_props_cache_schema_version &&
           document.fqbn == board.text() && document.profile == profile_id &&
           document.build_signature == build_signature && document.property_contract == contract;
}

// An unreadable, unparsable or outdated document gives the same empty result, so callers can't
// tell these cases apart and need just one fallback.
std::optional<PlatformPropertyMap> read_relink_props_cache(const fs::path& root, const fs::path& document,
                                                           const fqbn::BoardTarget& board,
                                                           std::string_view build_signature,
                                                           CompileProfileKind profile) {
    const std::optional<std::string> text = build_services::read_text_file(document, k_max_document_bytes);
    if (!text) {
        return std::nullopt;
    }
    auto parsed = documents::deserialize_fast_relink_props_cache(*text);
    // The contract is computed here from the current overrides, after parsing has succeeded, so a
    // malformed document doesn't cost a probe of the profile.
    if (!parsed ||
        !relink_props_cache_matches(*parsed, board, build_services::profile_folder_name(profile),
                                    build_signature, relink_property_contract(root, board, profile))) {
        return std::nullopt;
    }
    return PlatformPropertyMap(parsed->props.begin(), parsed->props.end());
}

void store_relink_props_cache(const fs::path& root, const fs::path& document, const fqbn::BoardTarget& board,
                              std::string_view build_signature, const PlatformPropertyMap& properties,
                              CompileProfileKind profile) {
    // Fills the same five fields that relink_props_cache_matches compares. The profile is stored
    // as its folder name, the form the reader passes in; storing another form would make each
    // later read miss.
    const documents::FastRelinkPropsCache record{
        .schema_version = documents::k_fast_relink_props_cache_schema_version,
        .fqbn = board.text(),
        .profile = std::string(build_services::profile_folder_name(profile)),
        .build_signature = std::string(build_signature),
        .property_contract = relink_property_contract(root, board, profile),
        .props = {properties.begin(), properties.end()},
    };
    // Replaced whole, so a reader never parses half a document.
    (void)platform::fs::write_file_atomically(document, json::serialize(record));
}

std::optional<std::string> load_relink_props_cache(const fs::path& root, const fs::path& metadata_folder,
                                                   const fqbn::BoardTarget& board, std::string_view key,
                                                   std::string_view build_signature, const fs::path& target,
                                                   CompileProfileKind profile) {
    std::error_code error;
    // An existing target is left alone even if its contents are outdated, since seeding is for a
    // missing document.
    if (platform::fs::disk::exists(target) || error || !board.is_esp32()) {
        return std::nullopt;
    }
    const std::string current = relink_property_contract(root, board, profile);
    const std::string_view current_id = build_services::profile_folder_name(profile);
    for (const CompileProfileKind candidate :
         {CompileProfileKind::quick_fast, CompileProfileKind::shared_fast}) {
        const std::string_view id = build_services::profile_folder_name(candidate);
        // The current profile's own document is the one being seeded, so it can't serve as a
        // source.
        if (id == current_id) {
            continue;
        }
        const fs::path path =
            metadata_folder /
            fmt::format("{}{}_{}.json", documents::k_fast_relink_props_cache_prefix, key, id);
        const std::optional<std::string> text = build_services::read_text_file(path, k_max_document_bytes);
        if (!text) {
            continue;
        }
        // The stored contract is compared with the current profile's, and then the sibling's
        // freshly computed contract has to equal it too. Seeding therefore happens just when both
        // profiles have the same overrides now. The two required keys are the ones
        // resolve_direct_build_properties insists on.
        auto parsed = documents::deserialize_fast_relink_props_cache(*text);
        // The sibling's own contract, the costly check, only for a document that passes the others.
        if (!parsed || !relink_props_cache_matches(*parsed, board, id, build_signature, current) ||
            !parsed->props.contains("build.project_name") ||
            !parsed->props.contains("recipe.c.combine.pattern") ||
            relink_property_contract(root, board, candidate) != current) {
            continue;
        }
        // The stored values can contain the sibling's build folder name; left as they are,
        // commands built from them would point into the sibling's folder.
        const std::string from = pipeline::build_cache::build_folder_name(key, id);
        const std::string to = pipeline::build_cache::build_folder_name(key, current_id);
        documents::FastRelinkPropsCache seeded = std::move(*parsed);
        // Signature and contract stay as they are because both were just matched against the
        // current ones. With the profile id changed, the seeded document passes
        // read_relink_props_cache for this profile.
        seeded.profile = std::string(current_id);
        for (auto& [name, value] : seeded.props) {
            value = text::replace_all(std::move(value), from, to);
        }
        // A failed write moves on to the next sibling, so a returned id means the target was
        // written.
        if (platform::fs::write_file_atomically(target, json::serialize(seeded))) {
            return std::string(id);
        }
    }
    return std::nullopt;
}

// With build.opt.path set to "/b/build_opt.h" and no build.opt.fqfn, the value "@{build.opt.fqfn}"
// becomes "@/b/build_opt.h". When neither key exists, or the chosen value is blank, the map is
// left unchanged, placeholders included.
void expand_build_opt_fqfn(PlatformPropertyMap& properties) {
    const auto fqfn = properties.find("build.opt.fqfn");
    const auto source = fqfn != properties.end() ? fqfn : properties.find("build.opt.path");
    if (source == properties.end()) {
        return;
    }
    // An owned copy, because the loop below may rewrite the very entry it came from.
    const std::string value(text::trim_white_space(source->second));
    if (value.empty()) {
        return;
    }
    // Adds the key when the value came from build.opt.path; an existing build.opt.fqfn entry is
    // kept.
    properties.try_emplace("build.opt.fqfn", value);
    for (auto& [key, text] : properties) {
        if (text.find("{build.opt.fqfn}") != std::string::npos) {
            text = text::replace_all(text, "{build.opt.fqfn}", value);
        }
    }
}

PlatformPropertyMap parse_show_properties_lines(std::string_view text) {
    PlatformPropertyMap properties;
    for (const std::string_view raw : text::split_lines(text)) {
        const std::string_view line = text::trim_white_space(raw);
        // Splits at the first '=', so "x.flags=-DA=1" gives the key "x.flags" and the value
        // "-DA=1".
        const std::size_t equals = line.find('=');
        if (line.empty() || line.starts_with("Error:") || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = text::trim_white_space(line.substr(0, equals));
        if (!key.empty()) {
            // A later duplicate replaces the earlier value. The line was trimmed as a whole but
            // the value is not trimmed again: "a = b " gives the key "a" and the value " b".
            properties.insert_or_assign(std::string(key), std::string(line.substr(equals + 1)));
        }
    }
    return properties;
}

Result<PlatformPropertyMap> resolve_direct_build_properties(const fqbn::BoardTarget& board,
                                                            const fs::path& build_folder,
                                                            const fs::path& sketch_folder,
                                                            const fs::path& root,
                                                            CompileProfileKind profile) {
    // A path ending in a separator has an empty filename and is refused below; the name is needed
    // to form the sketch file's name, "Blink" giving "Blink.ino".
    const std::string name = sketch_folder.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) {
        return fail("invalid project directory name");
    }
    platform_config::PropertyResolutionRequest request{root,          board.text(),  build_folder,
                                                       sketch_folder, name + ".ino", {}};
    // The overrides are this call's own temporary list, which lives until the loop ends, so its
    // strings can be moved out.
    for (auto& [key, value] : profile_overrides(root, board, profile)) {
        request.extra_properties.emplace_back(std::move(key), std::move(value));
    }
    PlatformPropertyMap properties = ZARN_TRY(platform_config::resolve_platform_properties(request, board));
    // Has to run before the checks: "{build.opt.fqfn}" starts with "{build.", so a link recipe
    // still holding it would be rejected as unexpanded.
    expand_build_opt_fqfn(properties);
    ZARN_TRY(require_expanded(properties, "build.project_name"));
    ZARN_TRY(require_expanded(properties, "recipe.c.combine.pattern"));
    return properties;
}

std::string fast_build_overrides_for_board(const fs::path& root, const fqbn::BoardTarget& board,
                                           CompileProfileKind profile,
                                           std::optional<std::string_view> toolchain_identity) {
    // The identity is computed just when the caller passes none. One that is passed goes into the
    // signature unchecked against the root, so it has to belong to the same root and board.
    return build_services::core_cache_signature(
        root, board, profile,
        toolchain_identity ? std::string(*toolchain_identity)
                           : toolchain_identity::compute_toolchain_identity(root, board).text);
}

}  // namespace zarn::engine::fast_relink
