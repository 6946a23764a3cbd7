#include "app/ai/library_candidates/candidate_commands.hpp"

#include <mutex>
#include <shared_mutex>

#include "app/ai/library_candidates/candidate_files.hpp"
#include "app/libraries/library_packages.hpp"
#include "base/hash/sha256.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/owned_folder.hpp"

namespace zarn::app::ai::library_candidates {
namespace {

namespace fs = std::filesystem;

dispatch::CommandOutcome answer(Result<json::Value> result) {
    if (!result) {
        return std::unexpected(json::Value{std::move(result.error().message)});
    }
    return std::move(*result);
}

LibraryFiles library_files(const dispatch::Arguments& arguments) {
    LibraryFiles files;
    for (const json::Member& member : arguments.find("files")->as_object()) {
        files.emplace(member.key, member.value.as_string());
    }
    return files;
}

Result<json::Value> prepare_library(AiLibraryRegistry& registry, dispatch::CommandContext& context,
                                    const dispatch::Arguments& arguments) {
    const std::shared_lock gate(context.compile_accel->package_gate);
    const LibraryFiles files = library_files(arguments);
    const std::string id = ZARN_TRY(check_ai_library_file_set(files));
    const std::string& core_version = arguments.text("coreVersion");
    if (hash::sha256_hex(files.at(std::string(k_compile_check_path))) != arguments.text("sourceSha256") ||
        core_version.empty()) {
        return fail(std::string(k_source_identity_mismatch));
    }
    const fs::path data = ZARN_TRY(context.paths.data_root());
    const auto desktop = context.paths.desktop_data_root();
    const std::string& board_package_id = arguments.text("boardPackageId");
    const std::string scope = ZARN_TRY(libraries::resolve_library_install_scope(
        quality::BoardPackageRoots{desktop ? *desktop : fs::path(), data}, arguments.text("fqbn"),
        board_package_id.empty() ? std::nullopt : std::optional<std::string>(board_package_id)));
    std::error_code error;
    if (fs::symlink_status(data / "libraries" / scope / id, error).type() != fs::file_type::not_found) {
        return fail(std::string(k_library_id_exists));
    }

    std::optional<AiLibraryRegistry::Guard> slot;
    AiLibraryRegistry::Guard& candidates = *ZARN_TRY(registry.lock(slot));
    if (candidates->size() >= k_max_candidates) {
        return fail(std::string(k_too_many_candidates));
    }
    const std::string token = uuid::to_simple_text(ZARN_TRY(uuid::random_uuid_v4()));
    platform::fs::OwnedFolder folder(ai_library_drafts_dir(data) / token);
    AiLibraryCandidate candidate = ZARN_TRY(
        stage_ai_library_candidate(folder.path(), files,
                                   AiLibraryCandidate{.folder = {},
                                                      .package_id = id,
                                                      .scope = scope,
                                                      .fqbn = arguments.text("fqbn"),
                                                      .board_package_id = board_package_id,
                                                      .core_version = core_version,
                                                      .content_sha256 = {},
                                                      .source_sha256 = arguments.text("sourceSha256")}));
    folder.release();
    json::Object result;
    result.set("token", token);
    result.set("packageId", id);
    result.set("contentSha256", candidate.content_sha256);
    candidates->emplace(token, std::move(candidate));
    return json::Value{std::move(result)};
}

Result<json::Value> discard_library(AiLibraryRegistry& registry, dispatch::CommandContext& context,
                                    const dispatch::Arguments& arguments) {
    const std::unique_lock gate(context.compile_accel->package_gate);
    std::optional<AiLibraryRegistry::Guard> slot;
    AiLibraryRegistry::Guard& candidates = *ZARN_TRY(registry.lock(slot));
    const auto entry = candidates->find(arguments.text("token"));
    if (entry == candidates->end()) {
        return json::Value{};
    }
    if (entry->second.compiling) {
        return fail(std::string(k_compile_still_running));
    }
    std::error_code error;
    fs::remove_all(entry->second.folder, error);
    if (error) {
        return fail(error.message());
    }
    candidates->erase(entry);
    return json::Value{};
}

}  // namespace

dispatch::CommandBodies library_candidate_command_bodies(AiLibraryRegistry& registry) {
    using Command =
        Result<json::Value> (*)(AiLibraryRegistry&, dispatch::CommandContext&, const dispatch::Arguments&);
    const auto body = [&registry](Command command) {
        return dispatch::blocking_body([&registry, command](const dispatch::BodyInput& input) {
            return answer(command(registry, input.context, input.arguments));
        });
    };
    return {{"ai_prepare_library", body(prepare_library)}, {"ai_discard_library", body(discard_library)}};
}

}  // namespace zarn::app::ai::library_candidates
