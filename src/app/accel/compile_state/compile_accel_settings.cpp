/*
 * Keeps the compile acceleration settings in one file under a root's state directory and works out
 * the values that depend on them. Changes run as a read, change and write sequence under a lock
 * file, while plain reads take no lock. The functions that add prewarm boards build a combined
 * list with the preferred boards in front and pass it through one normalizer, which drops what
 * exceeds the limits from the end. The job count is derived on each call and never written back.
 */
#include "app/accel/compile_state/compile_accel_settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/accel/compile_state/state_lock.hpp"
#include "base/json/codec.hpp"
#include "base/runtime/processors.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::accel {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

// Outside input is bounded even where only our own writer's 128 KiB should appear.
constexpr std::size_t k_settings_read_limit = 16 * 1024 * 1024;
// Caps the automatic count only: 32 cores give 16 jobs, while a stored number may be higher.
constexpr std::uint32_t k_automatic_jobs_max = 16;
constexpr std::uint32_t k_legacy_default_jobs = 8;

// Takes the lock file, reads the stored settings, lets `change` modify them and writes them back when
// they changed: every successful compile puts its board in front of the prewarm list, where it
// already is, and a rewrite costs two flushes.
template <class Change>
auto update_compile_accel_settings(const fs::path& root, Change change)
    -> Result<decltype(change(std::declval<CompileAccelSettings&>()))> {
    const fs::path state_dir = compile_state_dir(root);
    // The lock file lives in this directory, so the directory has to exist first. The lock is then
    // held until the function returns; if it covered only the write, two processes could read the
    // same old settings and one change would be lost.
    ZARN_TRY(create_compile_state_dir(state_dir));
    const platform::fs::Fd lock = ZARN_TRY(lock_compile_metrics(state_dir));
    // A file that cannot be read or parsed ends the update here, so stored settings that are
    // damaged are not overwritten with defaults plus one change.
    CompileAccelSettings settings = ZARN_TRY(read_compile_accel_settings_file(root));
    const CompileAccelSettings stored = settings;
    auto result = change(settings);
    // A missing file is written even when nothing changed, which puts the defaults on disk.
    if (settings != stored || !disk::exists(compile_accel_settings_path(root))) {
        ZARN_TRY(write_compile_accel_settings_file(root, settings));
    }
    return result;
}

// Ignores ASCII case and surrounding white space: " Yes " counts as true, while "2", empty text
// and invalid UTF-8 count as false.
bool is_true_text(std::string_view value) {
    if (!text::is_valid_utf8(value)) {
        return false;
    }
    const std::string lowered = text::to_ascii_lowercase(text::trim_white_space(value));
    return lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true";
}

}  // namespace

fs::path compile_accel_settings_path(const fs::path& root) {
    return compile_state_dir(root) / engine::documents::k_compile_accel_settings_file_name;
}

Result<CompileAccelSettings> read_compile_accel_settings_file(const fs::path& root) {
    const fs::path path = compile_accel_settings_path(root);
    struct stat status {};
    // Only a missing file stands for the defaults. Other errors fall through to the read below and
    // are reported there, so they are not mistaken for a first start.
    if (disk::look(path.c_str(), status) != 0 && errno == ENOENT) {
        return CompileAccelSettings{};
    }
    auto text = platform::fs::read_file_following_links_bounded(path, k_settings_read_limit);
    if (!text) {
        return fail_with_cause("read compile acceleration settings", std::move(text.error()));
    }
    if (!text::is_valid_utf8(*text)) {
        return std::unexpected(
            Error{"read compile acceleration settings", {"stream did not contain valid UTF-8"}});
    }
    auto settings = engine::documents::deserialize_compile_accel_settings(*text);
    if (!settings) {
        return fail_with_cause("parse compile acceleration settings", std::move(settings.error()));
    }
    return std::move(*settings);
}

// Gives the defaults on every failure and drops the error, so a damaged file looks like an absent
// one. Code that writes settings back needs the variant that returns the error, or it would
// replace the stored values with defaults.
CompileAccelSettings read_compile_accel_settings(const fs::path& root) {
    return read_compile_accel_settings_file(root).value_or(CompileAccelSettings{});
}

CompileAccelSettings load_compile_accel_settings(const fs::path& root) {
    CompileAccelSettings settings = read_compile_accel_settings(root);
    // Only a missing file is created; one that exists but cannot be read stays as it is. A failed
    // write is ignored because the caller has its settings either way.
    if (!disk::exists(compile_accel_settings_path(root))) {
        (void)write_compile_accel_settings_locked(root, settings);
    }
    return settings;
}

// Expects the caller to hold the lock file and to have created the state directory. The size is
// checked before any file is touched, so refused settings leave the stored ones in place.
Result<void> write_compile_accel_settings_file(const fs::path& root, const CompileAccelSettings& settings) {
    const std::string text = json::serialize(settings, json::Layout::pretty);
    if (text.size() > k_compile_accel_settings_max_bytes) {
        return fail("refusing to write oversized compile acceleration settings");
    }
    const fs::path state_dir = compile_state_dir(root);
    return replace_state_file(state_dir, next_state_temp_name("compile_accel.json.tmp-"),
                              compile_accel_settings_path(root), text, "create settings temp ",
                              "replace settings ");
}

// For callers that do not hold the lock yet. It writes without comparing, unlike an update, which
// skips the write when nothing changed.
Result<void> write_compile_accel_settings_locked(const fs::path& root, const CompileAccelSettings& settings) {
    const fs::path state_dir = compile_state_dir(root);
    ZARN_TRY(create_compile_state_dir(state_dir));
    const platform::fs::Fd lock = ZARN_TRY(lock_compile_metrics(state_dir));
    return write_compile_accel_settings_file(root, settings);
}

Result<void> save_compile_accel_settings(const fs::path& root, const CompileAccelSettings& settings) {
    auto saved = update_compile_accel_settings(root, [&](CompileAccelSettings& stored) {
        stored = settings;
        // The update hands back whatever the change returns and stores it in a variable, so the
        // lambda needs some value; it is dropped below.
        return true;
    });
    if (!saved) {
        return std::unexpected(std::move(saved.error()));
    }
    return {};
}

Result<std::vector<std::string>> sync_prewarm_boards_with_installed(const fs::path& root,
                                                                    const std::vector<std::string>& boards) {
    return update_compile_accel_settings(root, [&](CompileAccelSettings& stored) {
        // The given boards go first because the normalizer keeps the earliest entries: when the
        // list is full, stored boards are the ones to fall out.
        std::vector<std::string> combined = boards;
        combined.insert(combined.end(), stored.prewarm_boards.begin(), stored.prewarm_boards.end());
        stored.prewarm_boards = normalize_prewarm_boards(combined);
        return stored.prewarm_boards;
    });
}

Result<std::vector<std::string>> merge_recent_prewarm_boards(const fs::path& root,
                                                             const std::vector<std::string>& recent,
                                                             const std::set<std::string>& installed) {
    return update_compile_accel_settings(root, [&](CompileAccelSettings& stored) {
        stored.prewarm_boards = merge_prewarm_boards(stored.prewarm_boards, recent, installed);
        return stored.prewarm_boards;
    });
}

// Moves the board to the front, whether it is new or already listed, and returns true only if it
// was not listed. `fqbn` must already be normalized, because it is compared with normalized
// entries.
Result<bool> add_prewarm_target(const fs::path& root, const std::string& fqbn) {
    return update_compile_accel_settings(root, [&](CompileAccelSettings& stored) {
        const bool added = std::none_of(
            stored.prewarm_boards.begin(), stored.prewarm_boards.end(),
            [&](const std::string& entry) { return engine::fqbn::normalize_fqbn(entry) == fqbn; });
        std::vector<std::string> combined{fqbn};
        combined.insert(combined.end(), stored.prewarm_boards.begin(), stored.prewarm_boards.end());
        stored.prewarm_boards = normalize_prewarm_boards(combined);
        return added;
    });
}

// The colon has to follow the platform directly: "arduino:avr" matches "arduino:avr:uno" but not
// "arduino:avrx:uno". The size check comes first and keeps the index within the text.
bool is_board_of_platform(std::string_view fqbn, std::string_view platform) {
    return !platform.empty() && fqbn.size() > platform.size() && fqbn.starts_with(platform) &&
           fqbn[platform.size()] == ':';
}

Result<std::vector<std::string>> remove_platform_prewarm_targets(const fs::path& root,
                                                                 std::string_view platform) {
    return update_compile_accel_settings(root, [&](CompileAccelSettings& stored) {
        std::erase_if(stored.prewarm_boards,
                      [&](const std::string& entry) { return is_board_of_platform(entry, platform); });
        return stored.prewarm_boards;
    });
}

// Order decides who stays: the first of several equal entries is kept, and later ones give way
// once the list or their base is full. Names that do not normalize are skipped and use up no
// place.
std::vector<std::string> normalize_prewarm_boards(const std::vector<std::string>& boards) {
    std::vector<std::string> kept;
    std::map<std::string, std::size_t> per_base;
    for (const std::string& entry : boards) {
        if (kept.size() >= k_prewarm_boards_max) {
            break;
        }
        std::optional<std::string> normalized = engine::fqbn::normalize_fqbn(entry);
        if (!normalized || std::find(kept.begin(), kept.end(), *normalized) != kept.end()) {
            continue;
        }
        const std::optional<std::string> base = engine::fqbn::base_fqbn(*normalized);
        // A base seen for the first time starts at 0 through the map's index operator.
        if (!base || per_base[*base] >= k_prewarm_boards_per_base_max) {
            continue;
        }
        ++per_base[*base];
        kept.push_back(std::move(*normalized));
    }
    return kept;
}

std::vector<std::string> merge_prewarm_boards(const std::vector<std::string>& existing,
                                              const std::vector<std::string>& recent,
                                              const std::set<std::string>& installed) {
    std::vector<std::string> combined;
    // Looks a board up by its base but keeps the entry as written; entries without a base are
    // dropped.
    const auto take_installed = [&](const std::vector<std::string>& boards) {
        for (const std::string& entry : boards) {
            const std::optional<std::string> base = engine::fqbn::base_fqbn(entry);
            if (base && installed.contains(*base)) {
                combined.push_back(entry);
            }
        }
    };
    // Recent boards must come before existing ones, so that they survive the limits and head the
    // list.
    take_installed(recent);
    take_installed(existing);
    return normalize_prewarm_boards(combined);
}

// Raises values that are too low: a concurrency of 0 becomes 1 and a debounce of 50 ms becomes
// 200. `max_jobs` passes unchanged, since 0 is a valid choice there.
CompileAccelSettings normalize_submitted_settings(CompileAccelSettings settings) {
    settings.prewarm_concurrency = std::max<std::uint32_t>(settings.prewarm_concurrency, 1);
    settings.prewarm_debounce_ms = std::max<std::uint64_t>(settings.prewarm_debounce_ms, 200);
    settings.prewarm_boards = normalize_prewarm_boards(settings.prewarm_boards);
    return settings;
}

std::uint32_t effective_max_jobs(const CompileAccelSettings& settings, std::uint32_t cores,
                                 std::optional<std::string_view> respect_max_jobs) {
    const std::uint32_t automatic = std::min(std::max(cores, 1u), k_automatic_jobs_max);
    if (settings.max_jobs == 0) {
        return automatic;
    }
    // A stored 8 is treated as automatic on larger machines: 12 cores give 12 jobs and 32 give 16.
    // With 8 cores or fewer, or when the caller passes a true text, it stays 8.
    if (settings.max_jobs == k_legacy_default_jobs && cores > k_legacy_default_jobs &&
        !(respect_max_jobs && is_true_text(*respect_max_jobs))) {
        return automatic;
    }
    return settings.max_jobs;
}

std::uint32_t effective_max_jobs(const CompileAccelSettings& settings) {
    const char* respect = std::getenv("ZARN_RESPECT_MAX_JOBS");
    // An unset variable must not reach the string view as a null pointer; it counts the same as a
    // value that is not true.
    return effective_max_jobs(settings, runtime::available_processors(),
                              respect != nullptr ? std::optional<std::string_view>(respect) : std::nullopt);
}

}  // namespace zarn::app::accel
