/*
 * Installs the tools shipped in the resource folder into the data root, and finds the paths that
 * depend on them. Activation hashes the source, stages a copy beside the target, flushes and
 * checks it, then swaps it in by two renames, with the former file kept aside until the new one is
 * verified. The Arduino CLI is also authenticated, and its path is then stored in a process-wide
 * cache behind a mutex, which later path lookups consult first. A separate line scanner reads the
 * user folder from a CLI configuration file.
 */
#include "app/startup/bundled_resources.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/forge/qualification_store/cli_identity.hpp"
#include "base/log/app_logger.hpp"
#include "base/path_text/path_text.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/running_program.hpp"

namespace zarn::app::startup {
namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// An existing path that is not a folder, links followed.
bool is_file_entry(const fs::path& path) {
    const disk::Kind kind = disk::kind(path);
    return kind != disk::Kind::missing && kind != disk::Kind::folder;
}

// The error_code overload keeps a failed cleanup from throwing or from replacing the error that
// the caller is about to report.
void remove_ignoring_errors(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
}

void rename_ignoring_errors(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
}

// Opening for writing without truncation and flushing proves the staged bytes reached the disk.
std::optional<std::string> sync_file(const fs::path& path) {
    platform::fs::Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!file.valid()) {
        return platform::fs::last_system_error().error().text();
    }
    if (auto synced = platform::fs::sync(file); !synced) {
        return synced.error().text();
    }
    // The descriptor is taken out of its wrapper so that the result of close can be checked, since
    // a write error may surface only there.
    if (::close(file.release()) != 0) {
        return platform::fs::SystemError{errno}.text();
    }
    return std::nullopt;
}

// Moves the former copy back after a failed replacement, when there was one.
void restore_previous(bool had_target, const fs::path& previous, const fs::path& target) {
    if (had_target && is_file_entry(previous)) {
        rename_ignoring_errors(previous, target);
    }
}

// The Arduino CLI copy that activation proved, once it has.
runtime::PoisonMutex<std::optional<fs::path>>& activated_cli_cache() {
    // Built on first use and shared by the whole process; callers reach the path only through the
    // lock.
    static runtime::PoisonMutex<std::optional<fs::path>> cache;
    return cache;
}

Result<fs::path> resolve_in_resources(const Result<fs::path>& resources, std::string_view relative,
                                      std::string_view failure) {
    // The caller passes in the outcome of finding the folder, so a failure there is reported under
    // the tool's own prefix, as in "Failed to resolve bundled ccache: no folder".
    if (!resources) {
        return fail("{}{}", failure, resources.error().message);
    }
    return path_text::strip_verbatim_path_prefix(fs::path(*resources / relative));
}

}  // namespace

// A folder opens for reading without complaint and fails at the first read, so it is reported as
// "Failed to read", while a missing file gives "Failed to open".
Result<std::string> resource_file_sha256(const fs::path& path) {
    platform::fs::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return fail("Failed to open {}: {}", path.string(), platform::fs::last_system_error().error().text());
    }
    auto digest = platform::fs::sha256_of_open_file(file);
    if (!digest) {
        return fail("Failed to read {}: {}", path.string(), digest.error().system.text());
    }
    return std::move(*digest);
}

Result<fs::path> staging_sibling_path(const fs::path& target, std::string_view suffix) {
    // A path such as "/data/bin/" ends in an empty name; without this check the suffix alone would
    // become a file name inside that folder.
    if (!target.has_filename()) {
        return fail("Bundled resource target has no file name: {}", target.string());
    }
    fs::path sibling = target;
    // The sibling stays in the target's folder, which lets the later renames swap files without
    // copying data across file systems.
    sibling.replace_filename(target.filename().string() + std::string(suffix));
    return sibling;
}

Result<ActivationResult> activate_bundled_resource(const fs::path& source, const fs::path& target) {
    if (!is_file_entry(source)) {
        return fail("Bundled resource is missing: {}", source.string());
    }
    // A bare name such as "tool" has an empty parent and is refused before anything is created.
    const fs::path parent = target.parent_path();
    if (parent.empty()) {
        return fail("Bundled resource target has no parent: {}", target.string());
    }
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
        return fail("Failed to create {}: {}", parent.string(), error.message());
    }
    const fs::path incoming = ZARN_TRY(staging_sibling_path(target, k_incoming_suffix));
    const fs::path previous = ZARN_TRY(staging_sibling_path(target, k_previous_suffix));

    // An activation that died after moving the old copy aside left only the previous copy.
    if (!disk::exists(target) && is_file_entry(previous)) {
        fs::rename(previous, target, error);
        if (error) {
            return fail("Failed to restore previous bundled resource {}: {}", target.string(),
                        error.message());
        }
    }
    // The former copy is dropped only when a target file is present, so the last remaining copy is
    // never deleted here. A failed removal is ignored; if the leftover blocks the later rename,
    // that step reports it.
    if (is_file_entry(target) && disk::exists(previous)) {
        remove_ignoring_errors(previous);
    }
    if (disk::exists(incoming)) {
        remove_ignoring_errors(incoming);
    }

    // Hashing comes after the recovery above, so a former copy that was just put back can already
    // match and end the work here. This digest is the reference for the two checks further down.
    const std::string source_sha256 = ZARN_TRY(resource_file_sha256(source));
    if (is_file_entry(target)) {
        const std::string target_sha256 = ZARN_TRY(resource_file_sha256(target));
        if (target_sha256 == source_sha256) {
            return ActivationResult{.updated = false, .sha256 = source_sha256};
        }
    }

    // The copy takes over the source's permissions, which is what keeps an activated program
    // executable.
    fs::copy_file(source, incoming, fs::copy_options::overwrite_existing, error);
    if (error) {
        return fail("Failed to stage bundled resource {}: {}", target.string(), error.message());
    }
    // The bytes are flushed before a rename gives them the target's name; otherwise a power loss
    // could leave the name pointing at incomplete content.
    if (auto sync_error = sync_file(incoming)) {
        remove_ignoring_errors(incoming);
        return fail("Failed to sync bundled resource {}: {}", target.string(), *sync_error);
    }
    // Reading the staged file back catches a short copy, and also a source that changed after it
    // was hashed, while the old target is still in place.
    const std::string incoming_sha256 = ZARN_TRY(resource_file_sha256(incoming));
    if (incoming_sha256 != source_sha256) {
        remove_ignoring_errors(incoming);
        return fail("Bundled resource staging hash mismatch: {}", target.string());
    }

    // A folder at the target does not count as a former copy: it is not moved aside, and the
    // rename of the staged file onto it then fails. Between the two renames the target name does
    // not exist; a process that stops there leaves the state that the recovery at the start of
    // this function repairs.
    const bool had_target = is_file_entry(target);
    if (had_target) {
        fs::rename(target, previous, error);
        if (error) {
            remove_ignoring_errors(incoming);
            return fail("Failed to preserve previous bundled resource {}: {}", target.string(),
                        error.message());
        }
    }
    fs::rename(incoming, target, error);
    if (error) {
        restore_previous(had_target, previous, target);
        remove_ignoring_errors(incoming);
        return fail("Failed to activate bundled resource {}: {}", target.string(), error.message());
    }
    // The file is hashed once more under its final name. On a mismatch it is removed before the
    // former copy is renamed back.
    const std::string target_sha256 = ZARN_TRY(resource_file_sha256(target));
    if (target_sha256 != source_sha256) {
        remove_ignoring_errors(target);
        restore_previous(had_target, previous, target);
        return fail("Activated bundled resource hash mismatch: {}", target.string());
    }
    if (disk::exists(previous)) {
        fs::remove(previous, error);
        if (error) {
            return fail("Failed to remove previous bundled resource {}: {}", previous.string(),
                        error.message());
        }
    }
    return ActivationResult{.updated = true, .sha256 = source_sha256};
}

namespace {

// The folder a "user:" line names, before it is placed relative to the configuration file.
std::optional<std::string_view> user_line_value(std::string_view line) {
    constexpr std::string_view key = "user:";
    std::string_view text = text::trim_white_space(line);
    if (!text.starts_with(key)) {
        return std::nullopt;
    }
    // Directly repeated keys are all stripped, so "user:user: /twice" gives "/twice". With a space
    // between them the second key stays in the value.
    while (text.starts_with(key)) {
        text.remove_prefix(key.size());
    }
    // Double quotes go first, then single quotes, then any space they enclosed. What is left may
    // be empty, and the result is then none, so that the caller goes on to the next line.
    text = text::trim_byte(text::trim_byte(text::trim_white_space(text), '"'), '\'');
    text = text::trim_white_space(text);
    return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
}

}  // namespace

std::optional<fs::path> read_cli_user_directory(const fs::path& config_file) {
    constexpr std::size_t k_config_limit = 16 * 1024 * 1024;
    // Links are followed: the configuration may live elsewhere.
    const platform::fs::Fd file(::open(config_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    auto content = platform::fs::read_bounded(file, k_config_limit, config_file);
    // One invalid UTF-8 sequence anywhere rejects the whole file, not just the line that holds it.
    if (!content || !text::is_valid_utf8(*content)) {
        return std::nullopt;
    }
    // This is a scan by line, not a YAML parse: indentation and the enclosing key play no part,
    // and the first line with a usable value wins.
    std::string_view rest = *content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // Without a final newline `end` is npos, which makes this take all the remaining text; the
        // next statement then empties `rest` and ends the loop.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const auto value = user_line_value(line);
        if (!value) {
            continue;
        }
        const fs::path folder(*value);
        if (folder.is_absolute()) {
            return folder;
        }
        // The value "books" in /cfg/arduino-cli.yaml gives /cfg/books. If the configuration path
        // is a bare file name there is no folder to join, and the scan goes on.
        if (config_file.has_parent_path()) {
            return config_file.parent_path() / folder;
        }
    }
    return std::nullopt;
}

Result<fs::path> running_executable() {
    auto program = platform::fs::running_program();
    if (!program) {
        return fail("cannot locate the running program: {}", program.error().message());
    }
    return std::move(*program);
}

// A program at /opt/lab/app gives /opt/lab/resources; the folder is not checked for existence
// here.
Result<fs::path> resource_folder() {
    return ZARN_TRY(running_executable()).parent_path() / "resources";
}

Result<void> resolve_bundled_arduino_cli(const Result<fs::path>& resources, const fs::path& data_root) {
    const fs::path source =
        ZARN_TRY(resolve_in_resources(resources, fmt::format("bin/{}", k_arduino_cli_file_name),
                                      "Failed to resolve bundled Arduino CLI: "));
    const fs::path target = data_root / "bin" / k_arduino_cli_file_name;
    const ActivationResult activation = ZARN_TRY(activate_bundled_resource(source, target));
    // The copy is authenticated against the digest that activation returned, and the cache is
    // written only after that, so a failed step never records its path.
    ZARN_TRY(forge::lock_and_authenticate_managed_arduino_cli(target, activation.sha256));
    auto cache = activated_cli_cache().lock();
    if (cache.damaged()) {
        return fail("Bundled Arduino CLI cache lock is poisoned");
    }
    *cache = target;
    log::info("[CLI] Bundled Arduino CLI ready at {}; updated={}; sha256={}",
              path_text::quoted_path_text(target), activation.updated, activation.sha256);
    return {};
}

Result<void> resolve_bundled_ccache(const Result<fs::path>& resources, const fs::path& data_root) {
    const fs::path source = ZARN_TRY(resolve_in_resources(
        resources, fmt::format("bin/{}", k_managed_ccache_file_name), "Failed to resolve bundled ccache: "));
    const ActivationResult tools =
        ZARN_TRY(activate_bundled_resource(source, data_root / "tools" / k_managed_ccache_file_name));
    const ActivationResult bin =
        ZARN_TRY(activate_bundled_resource(source, data_root / "bin" / k_managed_ccache_file_name));
    // Each activation hashes the source for itself, so differing digests mean that the source
    // changed between the two copies.
    if (tools.sha256 != bin.sha256) {
        return fail("Bundled ccache copies have inconsistent SHA-256 values");
    }
    log::info("[CCACHE] Bundled ccache ready; tools_updated={}; bin_updated={}; sha256={}", tools.updated,
              bin.updated, tools.sha256);
    return {};
}

std::optional<fs::path> activated_arduino_cli() {
    auto cache = activated_cli_cache().lock();
    // A damaged cache reads as empty here, whereas activation reports it as an error.
    return cache.damaged() ? std::nullopt : *cache;
}

void forget_activated_arduino_cli() {
    auto cache = activated_cli_cache().lock();
    if (!cache.damaged()) {
        cache->reset();
    }
}

fs::path bundled_arduino_cli_path(const fs::path& resources) {
    {
        // A remembered copy that has vanished is passed over but not forgotten, so it is used
        // again if the file returns. The scope ends the lock before the fallback path is built.
        auto cache = activated_cli_cache().lock();
        if (!cache.damaged() && cache->has_value() && disk::exists(**cache)) {
            return **cache;
        }
    }
    return path_text::strip_verbatim_path_prefix(fs::path(resources / "bin" / k_arduino_cli_file_name));
}

}  // namespace zarn::app::startup
