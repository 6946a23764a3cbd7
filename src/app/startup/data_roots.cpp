/*
 * Settles which folders the process keeps its data in, from environment variables first and the
 * per-user base folders second. For the data root, one function gathers the inputs and another
 * chooses from them, so the choice can also be run with inputs made by hand. Without an override
 * the candidates are tried in a fixed order, each by creating, syncing and removing a real file.
 * Only the data root is cached; the desktop and product roots read their variables on each call.
 */
#include "app/startup/data_roots.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch/storage_relocation.hpp"
#include "base/log/app_logger.hpp"
#include "base/path_text/path_text.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/dirs/user_dirs.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::app::startup {
namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

constexpr std::string_view k_probe_content = "Zarn root write probe";

// The text is copied, so a later change of the environment does not reach it. A variable set to
// nothing yields an engaged, empty string; only an unset one counts as absent.
std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Drops the error text: a base folder that cannot be found just takes its candidate out of the
// search.
template <class T>
std::optional<T> value_or_none(Result<T> result) {
    return result ? std::optional<T>(std::move(*result)) : std::nullopt;
}

// Creates the candidate and proves it takes a new file; the failure reason otherwise.
std::optional<std::string> probe_candidate(const fs::path& candidate) {
    std::error_code error;
    // A folder that is already there is no error for this call, so an existing root goes on to the
    // write test below.
    fs::create_directories(candidate, error);
    if (error) {
        return fmt::format("cannot create {}: {}", candidate.string(), error.message());
    }
    if (!disk::is_folder(candidate)) {
        return fmt::format("{} is not a directory", candidate.string());
    }
    auto uuid = uuid::random_uuid_v4();
    if (!uuid) {
        return fmt::format("cannot write {}: {}", candidate.string(), uuid.error().message);
    }
    // The process id and a random UUID keep probes apart, also when two run at once in one folder.
    const fs::path probe =
        candidate / fmt::format(".zarn-write-probe-{}-{}", ::getpid(), uuid::to_hyphenated_text(*uuid));
    // O_EXCL refuses a name that already exists, so the file removed below is one this call
    // created.
    platform::fs::Fd file(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return fmt::format("cannot write {}: {}", candidate.string(),
                           platform::fs::last_system_error().error().text());
    }
    if (auto written = platform::fs::write_all(file, k_probe_content); !written) {
        return fmt::format("cannot sync {}: {}", candidate.string(), written.error().text());
    }
    // A write can succeed into the cache alone; syncing gives a delayed device error the chance to
    // show here.
    if (auto synced = platform::fs::sync(file); !synced) {
        return fmt::format("cannot sync {}: {}", candidate.string(), synced.error().text());
    }
    file.reset();
    // remove returns false without setting an error when the file is already gone, hence the text
    // supplied by hand.
    if (!fs::remove(probe, error)) {
        return fmt::format("cannot remove write probe in {}: {}", candidate.string(),
                           error ? error.message() : "No such file or directory");
    }
    return std::nullopt;
}

}  // namespace

DataRootInputs data_root_inputs_from_environment() {
    return DataRootInputs{
        .override_root = environment_value("ZARN_V91_DATA_ROOT"),
        .documents = value_or_none(platform::dirs::documents_dir()),
        .local_data = value_or_none(platform::dirs::data_home()),
        .profile = value_or_none(platform::dirs::home_dir()),
    };
}

Result<fs::path> select_writable_data_root(const std::optional<fs::path>& documents,
                                           const std::optional<fs::path>& local_data,
                                           const std::optional<fs::path>& profile) {
    std::vector<fs::path> candidates;
    if (documents) {
        candidates.push_back(*documents / "Zarn");
    }
    if (local_data) {
        candidates.push_back(*local_data / "Lumbrisk" / "Zarn");
    }
    if (profile) {
        candidates.push_back(*profile / ".zarn");
    }
    std::vector<std::string> reasons;
    for (const fs::path& candidate : candidates) {
        // Has to be asked before the probe, which creates the folder itself and would make a new
        // candidate look like an old one.
        const bool existed = disk::exists(candidate);
        auto reason = probe_candidate(candidate);
        if (!reason) {
            return candidate;
        }
        if (existed) {
            return fail("existing Zarn data root is not writable: {}", *reason);
        }
        reasons.push_back(std::move(*reason));
    }
    // Each candidate tried either ends the function or leaves a reason, so an empty list means
    // that no base folder was known at all.
    if (reasons.empty()) {
        return fail("no persistent writable Zarn data root is available");
    }
    return fail("no persistent writable Zarn data root is available: {}", fmt::join(reasons, "; "));
}

Result<fs::path> compute_data_root(const DataRootInputs& inputs) {
    // An empty override still counts as set: its path is not absolute, so it is refused below
    // instead of falling back to the per-user folders.
    if (inputs.override_root) {
        const fs::path root(*inputs.override_root);
        if (!root.is_absolute()) {
            return fail("V9.1 asset store must be an absolute path");
        }
        // The launcher passes the root its storage configuration names: never the system's folders.
        ZARN_TRY(dispatch::check_data_folder(root));
        std::error_code error;
        fs::create_directories(root, error);
        if (error) {
            return fail(error.message());
        }
        log::info("[ZARN_ROOT] V9.1 selected user asset store: {}", path_text::quoted_path_text(root));
        return root;
    }
    fs::path root = ZARN_TRY(select_writable_data_root(inputs.documents, inputs.local_data, inputs.profile));
    log::info("[ZARN_ROOT] Using per-user data root: {}", path_text::quoted_path_text(root));
    return root;
}

Result<fs::path> try_data_root() {
    // The language runs this initializer once, and threads that arrive during the first call wait
    // for its result.
    static const Result<fs::path> root = compute_data_root(data_root_inputs_from_environment());
    return root;
}

Result<fs::path> resolve_desktop_data_root(const std::string& identifier) {
    if (auto value = environment_value("ZARN_V91_DESKTOP_DATA_ROOT")) {
        fs::path root(*value);
        if (!root.is_absolute()) {
            return fail("桌面数据目录无效");
        }
        return root;
    }
    fs::path config = ZARN_TRY(platform::dirs::config_home());
    return config / identifier;
}

Result<fs::path> resolve_product_root() {
    if (auto value = environment_value("ZARN_V91_PRODUCT_ROOT")) {
        return fs::path(*value);
    }
    auto data = platform::dirs::data_home();
    if (!data) {
        return fail("无法定位数据目录");
    }
    return *data / "ZarnBuildEngineV91";
}

}  // namespace zarn::app::startup
