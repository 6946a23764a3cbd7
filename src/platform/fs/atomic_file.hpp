#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error/error.hpp"
#include "platform/fs/path_guard.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::platform::fs {

// The replacement of one file: bytes go to a temporary file beside the destination, which `commit`
// flushes and moves into place before flushing the folder. Until then the destination is untouched;
// without a commit the temporary file is removed on destruction.
class AtomicFile {
public:
    // Leftover temporary files of this destination from writers that died are removed first.
    static Result<AtomicFile> create(const std::filesystem::path& destination, mode_t mode = 0666);

    Result<void> write(std::string_view bytes);

    // With `ExistingFile::keep` an existing destination makes the commit fail and stays as it is.
    Result<void> commit(ExistingFile existing = ExistingFile::replace);

    const std::filesystem::path& destination() const { return m_destination; }

private:
    AtomicFile(std::filesystem::path destination, TempFile temp);

    std::filesystem::path m_destination;
    TempFile m_temp;
};

// Replaces (or creates) the file at `destination` with `bytes` through a temporary file
// "." + name + ".zarn-write-" + UUID + ".tmp" beside it. The destination holds its old or its new
// content at every moment. Errors: "Project destination directory does not exist: " + folder, or
// "Failed to atomically save '<destination>': <system error>".
Result<void> write_file_atomically(const std::filesystem::path& destination, std::string_view bytes,
                                   Durability durability = Durability::flushed);

// `write_file_atomically` at a path resolved earlier: its folder is reached with no link anywhere on the
// way, as any link there was put in place since; one is refused with "Failed to atomically save
// '<destination>': <system error>", and nothing is written.
Result<void> write_resolved_file_atomically(const std::filesystem::path& destination, std::string_view bytes);

// `write_file_atomically` in the open folder `folder`, for a folder that must stay the one opened:
// `destination` names the file in messages, its last component is the name written in `folder`.
Result<void> write_file_atomically_at(const Fd& folder, const std::filesystem::path& destination,
                                      std::string_view bytes, Durability durability);

// Removes the temporary files `write_file_atomically` left in `folder` when its writer died, for every
// destination whose name ends in `name_suffix`: a store that writes each file once under a new name
// never writes that destination again, so its next write cannot sweep them.
void remove_abandoned_atomic_writes(const std::filesystem::path& folder, std::string_view name_suffix);
// The same in a folder already open.
void remove_abandoned_atomic_writes(const Fd& folder, std::string_view name_suffix);

// Writes `bytes` to `destination` through the temporary file `temp_name` in the same folder: created
// exclusively (an existing entry of that name fails), flushed, renamed onto the destination
// (replacing it) and the folder flushed. On failure the temporary file is removed; the error is the
// system's bare text.
Result<void> write_file_through_temp(const std::filesystem::path& destination, const std::string& temp_name,
                                     std::string_view bytes);

// The guarded replacement used for build state: the folder must be an ordinary directory, the name a
// safe UTF-8 file name, an existing destination an ordinary file; the temporary file is
// "." + name + ".zarn-native-relink-" + pid + "-" + counter + ".tmp".
GuardResult<void> commit_file_atomically(const std::filesystem::path& destination, std::string_view bytes);
GuardResult<void> commit_file_atomically(const std::filesystem::path& destination,
                                         std::span<const std::uint8_t> bytes);

// `commit_file_atomically` in two steps, for replacements whose order matters but whose writing does
// not: `prepare` makes the same checks, writes the bytes to the temporary file and flushes it; `commit`
// moves it into place and flushes the folder. Several can be written at once and committed in the order
// their durability needs. Without a commit the temporary file is removed; the refusals are those of
// `commit_file_atomically`.
class PreparedFileCommit {
public:
    static GuardResult<PreparedFileCommit> prepare(const std::filesystem::path& destination,
                                                   std::string_view bytes);

    GuardResult<void> commit();

private:
    PreparedFileCommit(std::filesystem::path destination, TempFile temp);

    std::filesystem::path m_destination;
    TempFile m_temp;
};

// Takes the next value of the process-wide counter that numbers build-state temporary files and runs.
std::uint64_t take_native_relink_counter();

}  // namespace zarn::platform::fs
