#include "app/update/helper/update_apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/records/app_update.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/archive/archive_extract.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::update {

namespace disk = platform::fs::disk;

namespace {

constexpr std::size_t k_request_size_limit = 1024 * 1024;

// An installed tree unpacks to a few hundred MiB at most.
constexpr platform::archive::ExtractLimits k_tree_limits{
    .max_total_bytes = 8ull * 1024 * 1024 * 1024, .max_entries = 200000, .max_expansion = 50};

Result<records::UpdateInstallRequest> read_request(const std::filesystem::path& path) {
    const std::string text = ZARN_TRY(platform::fs::read_regular_file_bounded(path, k_request_size_limit));
    Result<records::UpdateInstallRequest> request =
        json::read_document<records::UpdateInstallRequest>(text, json::Utf8Check::strings_taken);
    if (!request) {
        return fail_with_cause("The update request cannot be read", request.error());
    }
    if (request->schema != records::k_update_install_request_schema) {
        return fail("The update request has schema {}, not {}", request->schema,
                    records::k_update_install_request_schema);
    }
    return request;
}

// The folder holding the installed trees, when `install_root` is the tree its "current" link names.
Result<std::filesystem::path> installation_home(const std::filesystem::path& install_root) {
    const std::filesystem::path home = install_root.parent_path();
    std::error_code error;
    const bool linked = disk::is_link(home / k_current_link) &&
                        std::filesystem::equivalent(home / k_current_link, install_root, error) && !error;
    if (!linked) {
        return fail("{} is not the tree that {} names", install_root.string(),
                    (home / k_current_link).string());
    }
    return home;
}

// A name for the new tree that nothing uses yet: the version, with a unique tail when taken.
Result<std::filesystem::path> fresh_tree_path(const std::filesystem::path& home, std::string_view version) {
    std::filesystem::path path = home / version;
    if (!disk::exists(path, disk::Links::own)) {
        return path;
    }
    const uuid::Uuid unique = ZARN_TRY(uuid::random_uuid_v4());
    return home / fmt::format("{}-{}", version, uuid::to_simple_text(unique).substr(0, 8));
}

// The first program a started tree needs that `tree` lacks: the launcher starts through the link and
// runs the program beside it.
std::optional<std::string_view> missing_program(const std::filesystem::path& tree) {
    for (const std::string_view program : {"bin/zarn-lab", "bin/corvane"}) {
        const Result<struct stat> status = platform::fs::stat_no_follow(tree / program);
        if (!status || !S_ISREG(status->st_mode)) {
            return program;
        }
    }
    return std::nullopt;
}

// Points the "current" link at `tree` (a sibling) by renaming a new link over it, then makes the
// change durable.
Result<void> switch_current_link(const std::filesystem::path& home, const std::filesystem::path& tree) {
    const uuid::Uuid unique = ZARN_TRY(uuid::random_uuid_v4());
    const std::filesystem::path staged =
        home / fmt::format(".{}.{}", k_current_link, uuid::to_simple_text(unique));
    std::error_code error;
    std::filesystem::create_symlink(tree.filename(), staged, error);
    if (error) {
        return fail("Cannot create {}: {}", staged.string(), error.message());
    }
    std::filesystem::rename(staged, home / k_current_link, error);
    if (error) {
        std::filesystem::remove(staged, error);
        return fail("Cannot switch {}: {}", (home / k_current_link).string(), error.message());
    }
    const platform::fs::Fd folder(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        static_cast<void>(::fsync(folder.get()));
    }
    return {};
}

}  // namespace

Result<VerifiedUpdate> verify_update_request(const std::filesystem::path& request_path,
                                             const update_protocol::Channel& channel,
                                             std::string_view installed_version) {
    records::UpdateInstallRequest request = ZARN_TRY(read_request(request_path));
    update_protocol::Manifest manifest =
        ZARN_TRY(update_protocol::verify_signed_manifest(request.envelope, channel));
    // The request's own claim of the running version is never trusted: a request that claims an old
    // one must not install an older signed release over the tree.
    if (!ZARN_TRY(update_protocol::is_newer_version(manifest, installed_version))) {
        return fail("Version {} is not newer than the installed {}", manifest.version, installed_version);
    }
    const std::filesystem::path installer = request.installer;
    platform::fs::Fd file = ZARN_TRY(update_protocol::open_installer(installer));
    ZARN_TRY(update_protocol::verify_installer(file, manifest));
    return VerifiedUpdate{std::move(manifest), std::move(request.install_root), installer, std::move(file)};
}

Result<std::filesystem::path> install_verified_update(const VerifiedUpdate& update) {
    const std::filesystem::path home = ZARN_TRY(installation_home(update.install_root));
    // An extraction killed on its way left its staging folder in the home; a running one keeps its own.
    platform::archive::remove_abandoned_extractions(home);
    const std::string& version = update.manifest.version;
    const std::filesystem::path tree = ZARN_TRY(fresh_tree_path(home, version));
    ZARN_TRY(platform::archive::extract_open_archive(
        update.installer_file,
        platform::archive::ExtractRequest{update.installer, tree, platform::archive::RootFolder::strip,
                                          k_tree_limits}));
    const auto refuse = [&tree](std::unexpected<Error> refusal) -> Result<std::filesystem::path> {
        std::error_code ignored;
        std::filesystem::remove_all(tree, ignored);
        return refusal;
    };
    if (std::optional<std::string_view> missing = missing_program(tree)) {
        return refuse(fail("The installer of {} holds no {}", version, *missing));
    }
    if (Result<void> switched = switch_current_link(home, tree); !switched) {
        return refuse(std::unexpected(switched.error()));
    }
    return tree;
}

Result<std::filesystem::path> apply_update_request(const std::filesystem::path& request_path,
                                                   const update_protocol::Channel& channel,
                                                   std::string_view installed_version) {
    return install_verified_update(ZARN_TRY(verify_update_request(request_path, channel, installed_version)));
}

}  // namespace zarn::app::update
