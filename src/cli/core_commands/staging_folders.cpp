/*
 * Names staging folders after their kind, the process that creates them and a random part, and
 * later reads such names back to delete folders whose process is gone. The name is the only record
 * of the owner, so the code that writes it and the code that parses it must change together.
 */
#include "cli/core_commands/staging_folders.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/hex/hex.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::cli {

namespace fs = std::filesystem;

namespace {

// The sweep recognises only these kinds; a folder named with another one would stay behind.
constexpr std::string_view k_kinds[] = {"package", "uninstall"};
constexpr std::string_view k_extract_marker = ".zarn-extract-";
// Must equal the length of the text that uuid::to_simple_text returns.
constexpr size_t k_random_digits = 32;

bool is_random_part(std::string_view text) {
    return text.size() == k_random_digits &&
           std::ranges::all_of(text, [](char c) { return hex::digit_value(c) >= 0; });
}

// The process id a staging name carries; 0 for the names of earlier versions, which carry none.
// None when the name is not one of ours.
std::optional<pid_t> staging_owner(std::string_view name) {
    // The extractor's own folder beside its destination: ".<staging name>.zarn-extract-<hex>".
    if (name.starts_with('.')) {
        const size_t marker = name.rfind(k_extract_marker);
        if (marker == std::string_view::npos ||
            !is_random_part(name.substr(marker + k_extract_marker.size()))) {
            return std::nullopt;
        }
        name = name.substr(1, marker - 1);
    }
    const auto kind = std::ranges::find_if(k_kinds, [&](std::string_view k) {
        return name.starts_with(k) && name.size() > k.size() && name[k.size()] == '-';
    });
    if (kind == std::end(k_kinds)) {
        return std::nullopt;
    }
    // For "package-4711-" and 32 hex digits, the kind goes first, then the digits, then the dash,
    // which leaves "4711".
    name.remove_prefix(kind->size() + 1);
    if (name.size() < k_random_digits || !is_random_part(name.substr(name.size() - k_random_digits))) {
        return std::nullopt;
    }
    name.remove_suffix(k_random_digits);
    if (name.empty()) {
        return 0;  // earlier versions named no process
    }
    if (!name.ends_with('-')) {
        return std::nullopt;
    }
    name.remove_suffix(1);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Parsing stops at the first non-digit, so "12x" is refused by the end check. Zero is refused
    // because it stands for names without a process.
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// Signal 0 delivers nothing and only tests whether the process exists; EPERM means it does, under
// another user. An owner of 0 counts as not running, so folders without a process id are swept.
bool process_is_running(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

Result<std::string> staging_folder_name(std::string_view kind) {
    const uuid::Uuid unique = ZARN_TRY(uuid::random_uuid_v4());
    return fmt::format("{}-{}-{}", kind, ::getpid(), uuid::to_simple_text(unique));
}

void sweep_abandoned_staging(const fs::path& tmp) {
    // A folder that cannot be listed counts as empty.
    for (const platform::fs::FolderEntry& entry :
         platform::fs::folder_entries(tmp).value_or(std::vector<platform::fs::FolderEntry>{})) {
        const auto owner = staging_owner(entry.path.filename().native());
        if (!owner || process_is_running(*owner) || entry.kind != platform::fs::disk::Kind::folder) {
            continue;
        }
        // A failed removal does not stop the loop; what remains is tried again at the next sweep.
        std::error_code ignored;
        fs::remove_all(entry.path, ignored);
    }
}

}  // namespace zarn::cli
