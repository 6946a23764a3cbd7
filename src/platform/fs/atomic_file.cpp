/*
 * Replaces files as a whole: the bytes go to a temporary file in the destination's folder, which
 * is then moved over the destination. `AtomicFile` leaves the writing and the commit to its
 * caller, the `write_file_atomically` functions do both in one call, and `PreparedFileCommit`
 * checks the path more strictly and separates the writing from the move. These first sweep
 * leftovers of dead writers to the same destination; `write_file_through_temp` does not, as its
 * caller chooses the temporary name. The marker in a name tells the two kinds of temporary files
 * apart, so each sweep takes only its own.
 */
#include "platform/fs/atomic_file.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::platform::fs {

namespace {

// These parts build the temporary names and are matched again by the sweeps, so after a change to
// one, leftovers with the old form are no longer found.
constexpr std::string_view k_write_marker = ".zarn-write-";
constexpr std::string_view k_commit_marker = ".zarn-native-relink-";
constexpr std::string_view k_temp_suffix = ".tmp";
// A fresh temporary file can only vanish when a concurrent cleaner raced its lock; a new name then wins.
constexpr int k_create_attempts = 3;

// `all_of` is true for an empty text, so emptiness is refused apart; otherwise "12-" would pass as
// a pid and a counter.
bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::string> random_uuid_text() {
    return uuid::to_hyphenated_text(ZARN_TRY(uuid::random_uuid_v4()));
}

// A test of length and alphabet only: 36 characters, each a dash or a lowercase hex digit.
// Uppercase digits do not match.
bool is_uuid_text(std::string_view text) {
    return text.size() == 36 && std::ranges::all_of(text, [](char c) {
               return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Splits at the first dash: "4711-0" passes, "12-x" does not, and neither does "1-2-3", whose
// second part "2-3" is not all digits.
bool is_pid_and_counter(std::string_view text) {
    const std::size_t dash = text.find('-');
    return dash != std::string_view::npos && is_digits(text.substr(0, dash)) &&
           is_digits(text.substr(dash + 1));
}

// Temporaries of dead writers (their lock is free) are removed here, so a crash leaves no leftover past
// the destination's next write. Failures carry the bare system text for the callers' own wording.
Result<TempFile> create_temp_beside(const Fd& folder, const std::filesystem::path& folder_path,
                                    const std::string& prefix,
                                    const std::function<Result<std::string>()>& unique_part,
                                    const std::function<bool(std::string_view)>& is_unique_part,
                                    mode_t mode) {
    remove_stale_temps(folder, prefix, k_temp_suffix, is_unique_part);
    // Starts as ENOENT so that the loop is entered. Only another ENOENT from `create` earns a
    // further attempt; any other error ends the loop and is reported below.
    SystemError error{ENOENT};
    for (int attempt = 0; attempt < k_create_attempts && error.code == ENOENT; ++attempt) {
        // Each attempt takes a new unique part, and a failure to make one returns at once.
        const std::string unique = ZARN_TRY(unique_part());
        auto temp = TempFile::create(folder, folder_path, prefix + unique + std::string(k_temp_suffix), mode);
        if (temp) {
            return std::move(*temp);
        }
        error = temp.error();
    }
    return fail(error.text());
}

// Opens the folder once, so that the sweep and the creation work in the same folder even if its
// path comes to lead elsewhere in between.
Result<TempFile> create_temp_beside(const std::filesystem::path& folder, const std::string& prefix,
                                    const std::function<Result<std::string>()>& unique_part,
                                    const std::function<bool(std::string_view)>& is_unique_part,
                                    mode_t mode) {
    auto opened = open_folder(folder);
    if (!opened) {
        return fail(opened.error().text());
    }
    return create_temp_beside(*opened, folder, prefix, unique_part, is_unique_part, mode);
}

// The destination's name is part of the prefix, which keeps the sweep away from the temporary
// files of its neighbours: for doc.zarn the prefix is ".doc.zarn.zarn-write-".
Result<TempFile> create_write_temp(const Fd& folder, const std::filesystem::path& folder_path,
                                   const std::string& name, mode_t mode) {
    return create_temp_beside(folder, folder_path, "." + name + std::string(k_write_marker), random_uuid_text,
                              is_uuid_text, mode);
}

Result<TempFile> create_write_temp(const std::filesystem::path& folder, const std::string& name,
                                   mode_t mode) {
    return create_temp_beside(folder, "." + name + std::string(k_write_marker), random_uuid_text,
                              is_uuid_text, mode);
}

// A bare name such as doc.zarn has an empty parent, which cannot be opened; "." stands for the
// current folder.
std::filesystem::path folder_of(const std::filesystem::path& destination) {
    const std::filesystem::path parent = destination.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Used for the temporary name only; the destination keeps its own. Destinations whose names are
// empty or not UTF-8 share one stem, and so one sweep within a folder.
std::string temp_stem_of(const std::filesystem::path& destination) {
    const std::string name = destination.filename().string();
    return name.empty() || !text::is_valid_utf8(name) ? std::string("project.zarn") : name;
}

// All bytes must be written before the move, which makes them visible under the destination's
// name. On an error `temp` still belongs to the caller, whose copy removes the file when it goes
// out of scope.
SystemResult<void> write_and_replace(TempFile& temp, std::string_view bytes,
                                     std::string_view destination_name,
                                     Durability durability = Durability::flushed) {
    ZARN_TRY(write_all(temp.file(), bytes));
    return temp.move_into_place(destination_name, ExistingFile::replace, durability);
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path destination, TempFile temp)
    : m_destination(std::move(destination)), m_temp(std::move(temp)) {}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& destination, mode_t mode) {
    auto temp = create_write_temp(folder_of(destination), temp_stem_of(destination), mode);
    if (!temp) {
        return fail("cannot create a temporary file beside {}: {}", destination.string(),
                    temp.error().message);
    }
    return AtomicFile(destination, std::move(*temp));
}

// A failure is not remembered, so a caller that gets one must not go on to `commit`, which would
// move the incomplete file into place.
Result<void> AtomicFile::write(std::string_view bytes) {
    if (auto written = write_all(m_temp.file(), bytes); !written) {
        return fail("cannot write {}: {}", m_temp.path().string(), written.error().text());
    }
    return {};
}

Result<void> AtomicFile::commit(ExistingFile existing) {
    // Only the file name is handed over, since the temporary file already lies in the
    // destination's folder.
    if (auto moved = m_temp.move_into_place(m_destination.filename().string(), existing); !moved) {
        return fail("cannot move {} into place at {}: {}", m_temp.path().string(), m_destination.string(),
                    moved.error().text());
    }
    return {};
}

namespace {

// "." + name + ".zarn-write-" + UUID + ".tmp", the name ending in the suffix.
std::function<bool(std::string_view)> abandoned_write_of(std::string_view name_suffix) {
    // Captures a view, so the text behind `name_suffix` must outlive the returned function. Both
    // callers use the function up within their own call.
    return [name_suffix](std::string_view middle) {
        // The sweep's prefix is just ".", so `middle` still holds the name, the marker and the
        // UUID: in "a.ino.zarn-write-" + UUID, the part "a.ino" is tested for the suffix and the
        // rest for the UUID. Searching from the end copes with a name that contains the marker
        // itself.
        const std::size_t marker = middle.rfind(k_write_marker);
        return marker != std::string_view::npos && middle.substr(0, marker).ends_with(name_suffix) &&
               is_uuid_text(middle.substr(marker + k_write_marker.size()));
    };
}

}  // namespace

void remove_abandoned_atomic_writes(const std::filesystem::path& folder, std::string_view name_suffix) {
    remove_stale_temps(folder, ".", k_temp_suffix, abandoned_write_of(name_suffix));
}

void remove_abandoned_atomic_writes(const Fd& folder, std::string_view name_suffix) {
    remove_stale_temps(folder, ".", k_temp_suffix, abandoned_write_of(name_suffix));
}

namespace {

// The replacement in the open folder `folder`, where `destination` names the file.
Result<void> write_file_atomically_in(const Fd& folder, const std::filesystem::path& destination,
                                      std::string_view bytes, Durability durability) {
    auto temp = create_write_temp(folder, folder_of(destination), temp_stem_of(destination), 0666);
    if (!temp) {
        return fail("Failed to atomically save '{}': {}", destination.string(), temp.error().message);
    }
    if (auto replaced = write_and_replace(*temp, bytes, destination.filename().string(), durability);
        !replaced) {
        return fail("Failed to atomically save '{}': {}", destination.string(), replaced.error().text());
    }
    return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& destination, std::string_view bytes,
                                   Durability durability) {
    const std::filesystem::path folder = folder_of(destination);
    struct stat status {};
    // Gives a missing folder its own message. `stat` follows links, so a link to a folder is
    // accepted here.
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return fail("Project destination directory does not exist: {}", folder.string());
    }
    // The write below works in the folder opened here, whatever the path leads to afterwards.
    auto opened = open_folder(folder);
    if (!opened) {
        return fail("Failed to atomically save '{}': {}", destination.string(), opened.error().text());
    }
    return write_file_atomically_in(*opened, destination, bytes, durability);
}

Result<void> write_file_atomically_at(const Fd& folder, const std::filesystem::path& destination,
                                      std::string_view bytes, Durability durability) {
    return write_file_atomically_in(folder, destination, bytes, durability);
}

Result<void> write_resolved_file_atomically(const std::filesystem::path& destination, std::string_view bytes) {
    // No `stat` comes first, unlike in `write_file_atomically`, since it would follow the very
    // links that are to be refused.
    auto opened = open_resolved_folder(folder_of(destination));
    if (!opened) {
        return fail("Failed to atomically save '{}': {}", destination.string(), opened.error().text());
    }
    return write_file_atomically_in(*opened, destination, bytes, Durability::flushed);
}

Result<void> write_file_through_temp(const std::filesystem::path& destination, const std::string& temp_name,
                                     std::string_view bytes) {
    // Neither swept nor retried: the name is the caller's, so an entry that already has it is an
    // error and not a leftover.
    auto temp = TempFile::create(folder_of(destination), temp_name, 0666);
    if (!temp) {
        return fail(temp.error().text());
    }
    if (auto replaced = write_and_replace(*temp, bytes, destination.filename().string()); !replaced) {
        return fail(replaced.error().text());
    }
    return {};
}

GuardResult<void> commit_file_atomically(const std::filesystem::path& destination, std::string_view bytes) {
    return ZARN_TRY(PreparedFileCommit::prepare(destination, bytes)).commit();
}

GuardResult<void> commit_file_atomically(const std::filesystem::path& destination,
                                         std::span<const std::uint8_t> bytes) {
    // The length is passed along, so zero bytes in the middle are written like any others.
    return commit_file_atomically(
        destination, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

PreparedFileCommit::PreparedFileCommit(std::filesystem::path destination, TempFile temp)
    : m_destination(std::move(destination)), m_temp(std::move(temp)) {}

GuardResult<PreparedFileCommit> PreparedFileCommit::prepare(const std::filesystem::path& destination,
                                                            std::string_view bytes) {
    const auto invalid = [](std::string message) {
        return std::unexpected(GuardError{GuardFailure::invalid_path, std::move(message)});
    };
    // True for "/" and for an empty path, neither of which names a file in a folder.
    if (destination.relative_path().empty()) {
        return invalid(fmt::format("commit path has no parent: {}", destination.string()));
    }
    const std::filesystem::path folder = ZARN_TRY(require_ordinary_directory(destination.parent_path()));
    const std::string name = destination.filename().string();
    // Comes before the safety check so that malformed bytes get a message of their own.
    if (!text::is_valid_utf8(name)) {
        return invalid("commit file name is not UTF-8");
    }
    if (!is_safe_file_name(name)) {
        return invalid("commit file name is unsafe");
    }
    struct stat status {};
    // `lstat` sees a link as a link, which the move would otherwise silently replace. When nothing
    // is there yet it fails, and the commit goes on.
    if (::lstat((folder / name).c_str(), &status) == 0 &&
        (S_ISLNK(status.st_mode) || S_ISDIR(status.st_mode))) {
        return std::unexpected(
            GuardError{GuardFailure::unsafe_filesystem_entry,
                       fmt::format("commit destination is not an ordinary file: {}", destination.string())});
    }
    // The pid separates running processes and the counter the files within one, so several commits
    // can be prepared side by side.
    const auto unique_part = []() -> Result<std::string> {
        return fmt::format("{}-{}", ::getpid(), take_native_relink_counter());
    };
    auto temp = create_temp_beside(folder, "." + name + std::string(k_commit_marker), unique_part,
                                   is_pid_and_counter, 0666);
    if (!temp) {
        return invalid(fmt::format("cannot create atomic temporary file: {}", temp.error().message));
    }
    // From here on `prepared` owns the temporary file, so the error return below removes it as
    // well.
    PreparedFileCommit prepared(destination, std::move(*temp));
    auto written = write_all(prepared.m_temp.file(), bytes);
    if (written) {
        // Flushed here and not first in `commit`, so that the slow part of several files is over
        // before the first of them is moved.
        written = prepared.m_temp.flush();
    }
    if (!written) {
        return invalid(
            fmt::format("cannot atomically commit {}: {}", destination.string(), written.error().text()));
    }
    return prepared;
}

GuardResult<void> PreparedFileCommit::commit() {
    // The checks of `prepare` are not repeated. A folder that has taken the destination's place
    // since then makes the move itself fail, reported as `invalid_path`.
    if (auto moved = m_temp.move_into_place(m_destination.filename().string(), ExistingFile::replace);
        !moved) {
        return std::unexpected(GuardError{
            GuardFailure::invalid_path,
            fmt::format("cannot atomically commit {}: {}", m_destination.string(), moved.error().text())});
    }
    return {};
}

std::uint64_t take_native_relink_counter() {
    // Shared by all threads of the process. `fetch_add` returns the value before the addition, so
    // the first caller gets 0 and concurrent callers get different numbers.
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1);
}

}  // namespace zarn::platform::fs
