/*
 * Carries an AI-drafted library from a set of file texts to an installed or exported package.
 * Preparing stages the files in a drafts folder and registers a candidate under a random token, by
 * which install, finish, export and discard find it again. Install writes a pending record before
 * it puts the library in place; finish then confirms the library by deleting that record, or rolls
 * it back. Commands that need both locks take the package gate first and the registry second, and
 * hold them until they return. Install and export require the candidate's verified flag, which
 * these commands only read.
 */
#include "app/ai/library_candidates/candidate_commands.hpp"

#include <functional>
#include <mutex>
#include <shared_mutex>

#include "app/ai/library_candidates/candidate_files.hpp"
#include "app/ai/library_candidates/candidate_install.hpp"
#include "app/ai/library_candidates/library_source.hpp"
#include "app/libraries/library_packages.hpp"
#include "app/quality/content/package_content.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::app::ai::library_candidates {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

// A failure leaves as a bare JSON string holding the message, so the message constants are the
// text the caller receives.
dispatch::CommandOutcome answer(Result<json::Value> result) {
    if (!result) {
        return std::unexpected(json::Value{std::move(result.error().message)});
    }
    return std::move(*result);
}

// Expects "files" to be present as an object whose values are strings; the pointer from find is
// used without a test.
LibraryFiles library_files(const dispatch::Arguments& arguments) {
    LibraryFiles files;
    for (const json::Member& member : arguments.find("files")->as_object()) {
        files.emplace(member.key, member.value.as_string());
    }
    return files;
}

// Anything but an absent entry: one that cannot be looked at may be something.
bool anything_at(const fs::path& path) {
    const disk::Entry entry = disk::entry(path, disk::Links::own);
    return entry.exists() || entry.error != 0;
}

// The library scope folder of the call's `fqbn` and `boardPackageId`.
Result<std::string> library_scope(const dispatch::CommandContext& context, const fs::path& data,
                                  const dispatch::Arguments& arguments) {
    // A missing desktop root is no error here: an empty path stands in for it, and the data folder
    // is still passed along. An empty "boardPackageId" likewise counts as not given.
    const auto desktop = context.paths.desktop_data_root();
    const std::string& board_package_id = arguments.text("boardPackageId");
    return libraries::resolve_library_install_scope(
        quality::BoardPackageRoots{desktop ? *desktop : fs::path(), data}, arguments.text("fqbn"),
        board_package_id.empty() ? std::nullopt : std::optional<std::string>(board_package_id));
}

// Checks everything that needs no disk writes first, then stages and registers, so a refused draft
// leaves no folder and no registry entry.
Result<json::Value> prepare_library(AiLibraryRegistry& registry, dispatch::CommandContext& context,
                                    const dispatch::Arguments& arguments) {
    // Shared, so several prepares and source reads may overlap, while install, finish and discard
    // take the gate exclusively and cannot move libraries under them.
    const std::shared_lock gate(context.compile_accel->package_gate);
    const LibraryFiles files = library_files(arguments);
    const std::string id = ZARN_TRY(check_ai_library_file_set(files));
    const std::string& core_version = arguments.text("coreVersion");
    // Ties the draft to the sketch the caller means to compile: the hash of the compile-check file
    // has to equal "sourceSha256" character for character. It runs after the file set check
    // because at() throws for a path that is not in the map. An empty core version is refused with
    // the same message.
    if (hash::sha256_hex(files.at(std::string(k_compile_check_path))) != arguments.text("sourceSha256") ||
        core_version.empty()) {
        return fail(std::string(k_source_identity_mismatch));
    }
    const fs::path data = ZARN_TRY(context.paths.data_root());
    const std::string& board_package_id = arguments.text("boardPackageId");
    const std::string scope = ZARN_TRY(library_scope(context, data, arguments));
    // Looks only in the resolved scope, so the same id under another scope folder does not block
    // the draft. Install looks again, since the place may be taken in between.
    if (anything_at(data / "libraries" / scope / id)) {
        return fail(std::string(k_library_id_exists));
    }

    // The guard lives in this local, so the registry stays locked until the function returns. That
    // keeps the count below true up to the emplace; the shared gate alone would let two prepares
    // both see the last free place.
    std::optional<AiLibraryRegistry::Guard> slot;
    AiLibraryRegistry::Guard& candidates = *ZARN_TRY(registry.lock(slot));
    if (candidates->size() >= k_max_candidates) {
        return fail(std::string(k_too_many_candidates));
    }
    const std::string token = uuid::to_simple_text(ZARN_TRY(uuid::random_uuid_v4()));
    // The folder object keeps ownership until staging has succeeded; a failed ZARN_TRY returns
    // before release() and so never hands the folder to a candidate.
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
    // The answer is filled before the candidate is moved into the registry, because content_sha256
    // must not be read from it afterwards.
    json::Object result;
    result.set("token", token);
    result.set("packageId", id);
    result.set("contentSha256", candidate.content_sha256);
    candidates->emplace(token, std::move(candidate));
    return json::Value{std::move(result)};
}

// The candidate of `token` in the registry locked into `slot`, or "Library authorization expired".
Result<AiLibraryCandidate*> registered(AiLibraryRegistry& registry,
                                       std::optional<AiLibraryRegistry::Guard>& slot,
                                       const std::string& token) {
    AiLibraryRegistry::Guard& candidates = *ZARN_TRY(registry.lock(slot));
    const auto entry = candidates->find(token);
    if (entry == candidates->end()) {
        return fail(std::string(k_authorization_expired));
    }
    return &entry->second;
}

// Leaves the library in place but unconfirmed: the pending record stays on disk until finish or
// discard deals with it.
Result<json::Value> install_library(AiLibraryRegistry& registry, dispatch::CommandContext& context,
                                    const dispatch::Arguments& arguments) {
    const std::unique_lock gate(context.compile_accel->package_gate);
    std::optional<AiLibraryRegistry::Guard> slot;
    const std::string& token = arguments.text("token");
    AiLibraryCandidate& candidate = *ZARN_TRY(registered(registry, slot, token));
    // The installed flag stops a second install under the same token; a rollback in finish clears
    // it, after which the install may be tried again.
    if (!candidate.verified || candidate.compiling || candidate.installed) {
        return fail(std::string(k_not_installable));
    }
    // The staged files may have changed on disk since they were hashed, so they are checked before
    // the archive is made from them.
    ZARN_TRY(verify_candidate_package_unchanged(candidate));
    const fs::path data = ZARN_TRY(context.paths.data_root());
    if (anything_at(data / "libraries" / candidate.scope / candidate.package_id)) {
        return fail(std::string(k_same_library_exists));
    }
    // The archive sits beside "package", not in it, so it does not become part of the content it
    // packs.
    const fs::path archive = candidate.folder / "library.zip";
    ZARN_TRY(write_candidate_package_zip(candidate.folder / "package", archive));
    const fs::path record = ai_library_pending_path(data, token);
    std::error_code error;
    fs::create_directories(record.parent_path(), error);
    if (error) {
        return fail(error.message());
    }
    // The record has to exist before the installer touches the libraries folder: rollback is given
    // only the data folder and this path, and takes the rest from the record.
    ZARN_TRY(write_pending_record(record, PendingRecord{.id = candidate.package_id,
                                                        .scope = candidate.scope,
                                                        .content = candidate.content_sha256}));
    const Result<std::string> installed = libraries::install_library_package(
        archive, candidate.scope, std::nullopt, libraries::PackageSource::local, data / "libraries");
    if (!installed) {
        // If the rollback fails too, its error is returned in place of the install error.
        // Otherwise the caller gets the install error and installed stays false.
        ZARN_TRY(rollback_ai_library_install(data, record));
        return std::unexpected(installed.error());
    }
    candidate.installed = true;
    return json::Value{};
}

// Ends an install according to "loaded": true confirms the library, false takes it out again. Both
// need a candidate whose installed flag is set.
Result<json::Value> finish_library(AiLibraryRegistry& registry, dispatch::CommandContext& context,
                                   const dispatch::Arguments& arguments) {
    const std::unique_lock gate(context.compile_accel->package_gate);
    std::optional<AiLibraryRegistry::Guard> slot;
    const std::string& token = arguments.text("token");
    AiLibraryCandidate& candidate = *ZARN_TRY(registered(registry, slot, token));
    if (!candidate.installed) {
        return fail(std::string(k_not_awaiting_activation));
    }
    const fs::path data = ZARN_TRY(context.paths.data_root());
    const fs::path record = ai_library_pending_path(data, token);
    if (arguments.find("loaded")->as_bool()) {
        const std::string digest = ZARN_TRY(quality::compute_package_content_sha256(
            data / "libraries" / candidate.scope / candidate.package_id));
        // On a mismatch the record and the installed flag both stay, so a later call with "loaded"
        // false can still roll the library back.
        if (digest != candidate.content_sha256) {
            return fail(std::string(k_installed_content_changed));
        }
        std::error_code error;
        // remove() returns false without an error when the file is not there. A second
        // confirmation therefore ends here: installed is still true, the record is gone, and the
        // answer is k_not_awaiting_activation.
        if (!fs::remove(record, error) || error) {
            return fail(error ? error.message() : std::string(k_not_awaiting_activation));
        }
        return json::Value{};
    }
    ZARN_TRY(rollback_ai_library_install(data, record));
    // Cleared only after the rollback succeeded, so a failed one can be repeated with the same
    // token.
    candidate.installed = false;
    return json::Value{};
}

// Publishes `bytes` as the new file `destination`: written beside it under a temporary name and moved
// into place only if nothing took the name meanwhile, so no half archive shows and no file is replaced.
Result<void> publish_new_file(const fs::path& destination, std::string_view bytes) {
    // For "led.zip" the name is ".led.zip.zarn-export-", then a random id, then ".tmp". The random
    // part keeps two exports to the same destination from sharing a temporary file.
    const std::string temp_name = "." + destination.filename().string() + ".zarn-export-" +
                                  uuid::to_simple_text(ZARN_TRY(uuid::random_uuid_v4())) + ".tmp";
    // The destination is a path the page's scope resolved: its folder is reached with no link on the way.
    auto temp = platform::fs::TempFile::create_in_resolved(destination.parent_path(), temp_name, 0644);
    if (!temp) {
        return fail(temp.error().text());
    }
    if (auto written = platform::fs::write_all(temp->file(), bytes); !written) {
        return fail(written.error().text());
    }
    // EEXIST means something took the name after export_library had found it free; it gets the
    // same message as a destination that was taken from the start.
    if (auto moved = temp->move_into_place(destination.filename().string(), platform::fs::ExistingFile::keep);
        !moved) {
        return fail(moved.error().code == EEXIST ? std::string(k_export_destination_taken)
                                                 : moved.error().text());
    }
    return {};
}

// Takes the registry lock but not the package gate, as it reads the candidate's own folder and
// leaves the libraries folder alone. An installed candidate can be exported as well, since only
// verified and compiling are tested.
Result<json::Value> export_library(AiLibraryRegistry& registry, const dispatch::Arguments& arguments) {
    std::optional<AiLibraryRegistry::Guard> slot;
    AiLibraryRegistry::Guard& candidates = *ZARN_TRY(registry.lock(slot));
    const auto entry = candidates->find(arguments.text("token"));
    if (entry == candidates->end()) {
        return fail(std::string(k_export_session_expired));
    }
    const AiLibraryCandidate& candidate = entry->second;
    if (!candidate.verified || candidate.compiling) {
        return fail(std::string(k_not_verified));
    }
    ZARN_TRY(verify_candidate_package_unchanged(candidate));
    const fs::path destination(arguments.text("destination"));
    // The extension is compared in lower case, so "Led.ZIP" passes and "led.zip.txt" does not. A
    // file named just ".zip" is refused too, because std::filesystem gives it an empty extension.
    if (text::to_ascii_lowercase(destination.extension().string()) != ".zip" || anything_at(destination)) {
        return fail(std::string(k_export_destination_taken));
    }
    const fs::path archive = candidate.folder / "export.zip";
    ZARN_TRY(write_candidate_package_zip(candidate.folder / "package", archive));
    // The archive is read back whole, with twice the limit on a candidate's total bytes as the
    // ceiling.
    ZARN_TRY(
        publish_new_file(destination, ZARN_TRY(platform::fs::read_regular_file_bounded(
                                          archive, quality::k_ai_candidate_limits.max_total_bytes * 2))));
    return json::Value{};
}

Result<json::Value> read_source(dispatch::CommandContext& context, const dispatch::Arguments& arguments) {
    const std::shared_lock gate(context.compile_accel->package_gate);
    const fs::path data = ZARN_TRY(context.paths.data_root());
    const json::Value* path = arguments.find("path");
    const json::Value* offset = arguments.find("offset");
    const json::Value* bundle = arguments.find("bundle");
    // The scope is passed as a callable, so it is worked out only if read_library_source asks for
    // it. The callable refers to locals of this function and must not be kept after the call.
    // Optional arguments fall back to no path, offset 0 and no bundle.
    return read_library_source(
        data / "libraries", [&] { return library_scope(context, data, arguments); },
        LibrarySourceRequest{.package_id = arguments.text("packageId"),
                             .content_sha256 = arguments.text("contentSha256"),
                             .path = path ? std::optional<std::string>(path->as_string()) : std::nullopt,
                             .offset = offset ? offset->as_u64() : 0,
                             .bundle = bundle && bundle->as_bool()});
}

Result<json::Value> discard_library(AiLibraryRegistry& registry, dispatch::CommandContext& context,
                                    const dispatch::Arguments& arguments) {
    const std::unique_lock gate(context.compile_accel->package_gate);
    std::optional<AiLibraryRegistry::Guard> slot;
    AiLibraryRegistry::Guard& candidates = *ZARN_TRY(registry.lock(slot));
    const auto entry = candidates->find(arguments.text("token"));
    // An unknown token counts as already discarded, so repeating the command succeeds.
    if (entry == candidates->end()) {
        return json::Value{};
    }
    if (entry->second.compiling) {
        return fail(std::string(k_compile_still_running));
    }
    const fs::path data = ZARN_TRY(context.paths.data_root());
    // A record still on disk marks an install that was never confirmed, and its library is rolled
    // back. After a confirming finish there is no record, so discarding drops the draft and leaves
    // the library installed.
    if (const fs::path record = ai_library_pending_path(data, entry->first); anything_at(record)) {
        ZARN_TRY(rollback_ai_library_install(data, record));
    }
    std::error_code error;
    // A folder that is already gone is no error for remove_all, so the entry can still be dropped.
    fs::remove_all(entry->second.folder, error);
    if (error) {
        return fail(error.message());
    }
    // The entry goes last: if the rollback or the folder removal fails, the token stays valid and
    // the discard can be repeated.
    candidates->erase(entry);
    return json::Value{};
}

}  // namespace

dispatch::CommandBodies library_candidate_command_bodies(AiLibraryRegistry& registry,
                                                         std::function<void()> libraries_changed) {
    using Command =
        Result<json::Value> (*)(AiLibraryRegistry&, dispatch::CommandContext&, const dispatch::Arguments&);
    // A command that changed the installed libraries leaves no compile a stale resolution.
    const auto body = [&registry, libraries_changed](Command command, bool changes_libraries = false) {
        return dispatch::blocking_body(
            [&registry, libraries_changed, command, changes_libraries](const dispatch::BodyInput& input) {
                Result<json::Value> result = command(registry, input.context, input.arguments);
                // Runs after the command has returned and its guards are gone, so the callback is
                // called with neither the gate nor the registry lock held by this body. A failed
                // command does not call it.
                if (result && changes_libraries) {
                    libraries_changed();
                }
                return answer(std::move(result));
            });
    };
    return {{"ai_prepare_library", body(prepare_library)},
            {"ai_install_library", body(install_library, true)},
            {"ai_finish_library", body(finish_library, true)},
            {"ai_discard_library", body(discard_library)},
            {"ai_read_library_source", dispatch::blocking_body([](const dispatch::BodyInput& input) {
                 return answer(read_source(input.context, input.arguments));
             })},
            {"ai_export_library", [&registry](const dispatch::BodyInput& input) {
                 return answer(export_library(registry, input.arguments));
             }}};
}

}  // namespace zarn::app::ai::library_candidates
