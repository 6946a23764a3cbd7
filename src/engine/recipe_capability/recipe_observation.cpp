/*
 * Gathers what a finished build left on disk and turns it into a capability candidate in JSON, or
 * into one prefixed error. The steps in observe run in a fixed order and the first failure ends
 * them: contract, build folder and options, board, expanded properties, compile database, images
 * and, for some intents, the Core archive. The manifest and the capability check then judge that
 * material together. An incomplete manifest is not an error at that point; its messages become
 * blockers inside the candidate.
 */
#include "engine/recipe_capability/recipe_observation.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "engine/fast_relink/relink_properties.hpp"
#include "engine/pipeline/build_output/artifact_manifest.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "engine/recipe_capability/recipe_text.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::recipe_capability {
namespace {

using build_services::CompileProfileKind;
namespace stdfs = std::filesystem;

// Inclusive ceilings in bytes, 1 MiB for build.options.json and 16 MiB for compile_commands.json.
constexpr std::size_t k_build_options_limit = 1'048'576;
constexpr std::size_t k_ccdb_limit = 16'777'216;
constexpr std::string_view k_unavailable = "Zarn Forge recipe capability observation unavailable: ";

// Compares whole path components, so /cache/builds2 is not inside /cache/builds although the text
// begins alike. The root counts as inside itself. Both paths must already be canonical, because a
// ".." component would be compared literally.
bool is_inside(const stdfs::path& path, const stdfs::path& root) {
    const auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

// Canonicalizing requires the path to exist, so a missing folder ends up here as an error. The
// error_code overload lets that be returned as a Result instead of thrown, and `shown` is the path
// the message quotes.
Result<stdfs::path> canonical_or(const stdfs::path& path, std::string_view message,
                                 const stdfs::path& shown) {
    std::error_code error;
    stdfs::path canonical = stdfs::canonical(path, error);
    if (error) {
        return fail(fmt::format("{}{}", message, shown.string()));
    }
    return canonical;
}

Result<std::string> utf8_folder_name(const stdfs::path& folder, std::string_view message) {
    const std::string name = folder.filename().string();
    // The name is empty when the folder is the filesystem root, which has no last component.
    if (name.empty() || !text::is_valid_utf8(name)) {
        return fail(std::string(message));
    }
    return name;
}

// The resolver must have left nothing a direct run could not fill in.
Result<void> check_direct_properties(const platform_config::PlatformPropertyMap& properties) {
    for (const std::string_view key : {"build.project_name", "recipe.c.combine.pattern"}) {
        const auto found = properties.find(std::string(key));
        if (found == properties.end() || is_blank(found->second)) {
            return fail(fmt::format("direct property resolver missing {}", key));
        }
        // Only these four families of placeholder are refused. Others, such as {object_files}, may
        // remain in the combine recipe.
        for (const std::string_view marker : {"{build.", "{compiler.", "{runtime.", "{recipe."}) {
            if (found->second.find(marker) != std::string::npos) {
                return fail(fmt::format("direct property resolver left required placeholders in {}: {}", key,
                                        found->second));
            }
        }
    }
    return {};
}

// Describes the Core archive as an artifact only if the build folder holds a cache identity
// matching the toolchain, board and profile of the request. The hash is taken from that identity
// and the size from the file on disk.
Result<RecipeArtifactCandidate> authenticate_qualification_core_archive(
    const RecipeObservationRequest& request, const fqbn::BoardTarget& board) {
    const auto expected =
        pipeline::expected_core_cache_identity(request.toolchain_root, board, request.profile);
    const auto identity = pipeline::core_cache::read_core_cache_identity(request.build_path, expected);
    if (!identity) {
        return fail("qualification baseline has no authenticated Core archive identity");
    }
    const stdfs::path archive = request.build_path / "core" / "core.a";
    struct stat info {};
    if (platform::fs::disk::look(archive.c_str(), info) != 0) {
        return fail(fmt::format("authenticated Core archive is missing: {}", archive.string()));
    }
    if (!S_ISREG(info.st_mode) || info.st_size == 0) {
        return fail(
            fmt::format("authenticated Core archive is not a non-empty ordinary file: {}", archive.string()));
    }
    // The path is relative to the build folder. The archive names its producing recipe outright,
    // whereas the image artifacts added in observe leave that claim empty.
    return RecipeArtifactCandidate{.path = "core/core.a",
                                   .sha256 = identity->core_archive_sha256,
                                   .size = static_cast<std::uint64_t>(info.st_size),
                                   .producer_claim = "recipe.ar.pattern"};
}

Result<json::Value> observe(const RecipeObservationRequest& request) {
    // Comes first because it needs only the request, so an unsupported combination is refused
    // before the disk is touched.
    const RecipeCapabilityCandidateIntent intent =
        ZARN_TRY(check_recipe_capability_contract(request.profile, request.upload_ready));
    // Must stay ahead of the other reads below build_path: it proves that the folder lies inside
    // the build cache.
    const stdfs::path sketch_folder =
        ZARN_TRY(read_build_options_evidence(request.build_path, request.builds_root));
    const std::string sketch_name =
        ZARN_TRY(utf8_folder_name(sketch_folder, "invalid project directory name"));
    // The board was decoded earlier and may hold an error; it is passed on here unchanged, before
    // the target is dereferenced.
    if (!request.board.target) {
        return std::unexpected(request.board.target.error());
    }
    const fqbn::BoardTarget& board = *request.board.target;
    std::vector<std::pair<std::string, std::string>> overrides;
    // The profile's settings are handed to the resolver as extra properties, so the recipes judged
    // below are those of the requested profile and not the platform's defaults.
    for (auto& override_ : build_services::prepare_fast_build_profile(
             request.toolchain_root, board, request.profile, build_services::CcacheAvailability::probe)) {
        overrides.emplace_back(std::move(override_.key), std::move(override_.value));
    }
    platform_config::PlatformPropertyMap properties =
        ZARN_TRY(platform_config::resolve_platform_properties({.root = request.toolchain_root,
                                                               .fqbn = board.text(),
                                                               .build_path = request.build_path,
                                                               .source_path = sketch_folder,
                                                               .project_name = sketch_name + ".ino",
                                                               .extra_properties = std::move(overrides)},
                                                              board));
    // Runs before the placeholder check so that the check sees the same values the manifest and
    // the capability check receive.
    fast_relink::expand_build_opt_fqfn(properties);
    ZARN_TRY(check_direct_properties(properties));
    const std::string ccdb = ZARN_TRY(read_bounded_evidence_text(request.build_path / "compile_commands.json",
                                                                 k_ccdb_limit, "compile_commands.json"));
    auto evidence = ZARN_TRY(fast_relink::recipe_capability_ccdb_evidence(ccdb));
    const std::string project =
        ZARN_TRY(utf8_folder_name(sketch_folder, "qualification sketch directory has no UTF-8 project name"));
    const auto images = ZARN_TRY(pipeline::find_primary_sketch_artifact(request.build_path, project));
    RecipeArtifactSet set{
        .primary = images.primary_relative_path, .artifacts = {}, .schema_version = images.schema_version};
    for (const auto& image : images.artifacts) {
        set.artifacts.push_back({.path = image.relative_path,
                                 .sha256 = image.sha256,
                                 .size = image.size,
                                 .producer_claim = std::nullopt});
    }
    // The archive is required for the compile and upload_ready intents. A portable_fast
    // compile-only request maps to native_recipe_cache and goes on without it.
    if (intent != RecipeCapabilityCandidateIntent::native_recipe_cache) {
        set.artifacts.push_back(ZARN_TRY(authenticate_qualification_core_archive(request, board)));
    }
    const std::string build_text = request.build_path.string();
    // Has to be built before the capability check, which takes `properties` by move and leaves
    // nothing dependable behind.
    const RecipeArtifactManifest manifest = build_recipe_artifact_manifest(properties, ccdb, build_text, set);
    // An incomplete manifest is passed as no entries at all, so the check never judges a partial
    // list.
    const RecipeCapabilityResult result = check_recipe_capability({
        .properties = std::move(properties),
        .current_ccdb = ccdb,
        .previous_ccdb = std::nullopt,
        .artifact_entries = manifest.complete ? std::optional(manifest.entries) : std::nullopt,
        .response_files = std::move(evidence),
    });
    RecipeCapabilityCandidate candidate = recipe_capability_flags(result, manifest.complete, intent);
    if (!manifest.complete) {
        // The manifest's errors join whatever blockers the role already has. Sorting must come
        // before unique, which drops only neighbouring duplicates: b, a, b becomes a, b.
        auto& blockers = candidate.blockers[std::string(k_artifact_roles_complete)];
        blockers.insert(blockers.end(), manifest.errors.begin(), manifest.errors.end());
        std::sort(blockers.begin(), blockers.end());
        blockers.erase(std::unique(blockers.begin(), blockers.end()), blockers.end());
    }
    return candidate_json(candidate);
}

}  // namespace

// The accepted pairs are portable_fast and quick_fast without upload, and quick_fast and
// shared_fast with it. This leaves out shared_fast compile-only and portable_fast with upload.
Result<RecipeCapabilityCandidateIntent> check_recipe_capability_contract(CompileProfileKind profile,
                                                                         bool upload_ready) {
    if (profile == CompileProfileKind::portable_fast && !upload_ready) {
        return RecipeCapabilityCandidateIntent::native_recipe_cache;
    }
    if (profile == CompileProfileKind::quick_fast && !upload_ready) {
        return RecipeCapabilityCandidateIntent::compile;
    }
    if ((profile == CompileProfileKind::quick_fast || profile == CompileProfileKind::shared_fast) &&
        upload_ready) {
        return RecipeCapabilityCandidateIntent::upload_ready;
    }
    return fail(
        "recipe capability observation accepts only controlled PortableFast compile-only or "
        "QuickFast/SharedFast "
        "probe contracts");
}

// The file is examined before it is opened so that missing, special and wrongly sized files each
// get their own message.
Result<std::string> read_bounded_evidence_text(const stdfs::path& path, std::size_t limit,
                                               std::string_view label) {
    struct stat info {};
    if (platform::fs::disk::look(path.c_str(), info) != 0) {
        return fail(fmt::format("{} evidence is missing: {}", label, path.string()));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(fmt::format("{} evidence is not an ordinary file: {}", label, path.string()));
    }
    // A file of exactly `limit` bytes passes and one byte more is refused; an empty file is
    // refused as well.
    if (info.st_size == 0 || static_cast<std::uint64_t>(info.st_size) > limit) {
        return fail(
            fmt::format("{} evidence size is outside the bounded contract: {} bytes", label, info.st_size));
    }
    // The limit is passed again because the file may change between the size check and the read. A
    // failed read and invalid UTF-8 share one message.
    auto contents = platform::fs::read_regular_file_bounded(path, limit);
    if (!contents || !text::is_valid_utf8(*contents)) {
        return fail(fmt::format("{} evidence is not readable UTF-8: {}", label, path.string()));
    }
    return std::move(*contents);
}

// Two containment checks are needed: one for the build folder named by the caller and one for the
// sketch folder named inside the options file. Both work on canonical paths, so a symbolic link in
// the cache that leads outside it is refused.
Result<stdfs::path> read_build_options_evidence(const stdfs::path& build_path,
                                                const stdfs::path& builds_root) {
    // The build folder comes from the page: nothing of it is read before it is known to be a build of ours.
    const stdfs::path root =
        ZARN_TRY(canonical_or(builds_root, "Zarn build cache is missing: ", builds_root));
    const stdfs::path build =
        ZARN_TRY(canonical_or(build_path, "qualification build directory is missing: ", build_path));
    if (!is_inside(build, root)) {
        return fail("qualification baseline escaped the Zarn build cache");
    }
    const std::string options = ZARN_TRY(read_bounded_evidence_text(
        build_path / "build.options.json", k_build_options_limit, "build.options.json"));
    const auto document = json::parse(options);
    if (!document) {
        return fail("build.options.json evidence is invalid JSON");
    }
    const json::Value* location = json::find_member(*document, "sketchLocation");
    // A missing member, one that is not a string and one that is blank all become an empty view
    // and so share a single error.
    const std::string_view sketch_text = location != nullptr && location->kind() == json::Kind::string
                                             ? trim_white_space(location->as_string())
                                             : std::string_view{};
    if (sketch_text.empty()) {
        return fail("build.options.json has no sketchLocation");
    }
    const stdfs::path sketch(sketch_text);
    // Canonicalizing a relative path would resolve it against the process's current directory,
    // which has nothing to do with the build.
    if (!sketch.is_absolute()) {
        return fail("build.options.json sketchLocation is not absolute");
    }
    const stdfs::path sketch_folder =
        ZARN_TRY(canonical_or(sketch, "qualification sketch directory is missing: ", sketch));
    if (!is_inside(sketch_folder, root)) {
        return fail("qualification baseline escaped the Zarn build cache");
    }
    return sketch_folder;
}

// The one place where the prefix is added, so messages from the inner steps should not carry it. A
// build without a sketch location reads "Zarn Forge recipe capability observation unavailable:
// build.options.json has no sketchLocation".
Result<json::Value> observe_recipe_capability(const RecipeObservationRequest& request) {
    auto candidate = observe(request);
    if (!candidate) {
        return fail(fmt::format("{}{}", k_unavailable, candidate.error().message));
    }
    return candidate;
}

}  // namespace zarn::engine::recipe_capability
