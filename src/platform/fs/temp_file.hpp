#pragma once

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fs/fd.hpp"

namespace zarn::platform::fs {

// Whether a move may replace an existing destination.
enum class ExistingFile { replace, keep };

// Whether a replaced file must survive a power loss (`flushed`: the file and its folder reach the disk),
// or only ever be whole (`rebuildable`: build caches, whose content is checked on reuse and made again
// when it is not there).
enum class Durability { flushed, rebuildable };

// A file created for this process alone and removed on destruction unless released.
// It holds an exclusive flock for its whole life, so a leftover whose lock is free belongs to a writer
// that died, and `remove_stale_temps` may delete it.
class TempFile {
public:
    // Creates `name` in `folder`, exclusively (never an existing entry or link), opened for writing.
    static SystemResult<TempFile> create(const std::filesystem::path& folder, std::string name,
                                         mode_t mode = 0666);
    // The same in the open folder `folder`, whose path `folder_path` names the file in messages.
    static SystemResult<TempFile> create(const Fd& folder, const std::filesystem::path& folder_path,
                                         std::string name, mode_t mode = 0666);
    // The same in the folder of a path resolved earlier, reached with no link on the way (a link there
    // was put in place since): see `open_resolved_folder`.
    static SystemResult<TempFile> create_in_resolved(const std::filesystem::path& folder, std::string name,
                                                     mode_t mode = 0666);

    TempFile(TempFile&&) noexcept = default;
    TempFile& operator=(TempFile&&) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const Fd& file() const { return m_file; }
    const Fd& folder() const { return m_folder; }
    const std::string& name() const { return m_name; }
    std::filesystem::path path() const { return m_folder_path / m_name; }

    // The name is no longer ours (it was moved into place): it is not removed. The file stays open.
    void release() { m_owned = false; }

    // Flushes the file's bytes to the storage device ahead of the move, which then skips that flush.
    SystemResult<void> flush();

    // Flushes the file, moves it onto `destination_name` in the same folder and flushes the folder
    // (without the flushes for `Durability::rebuildable`). On a failed move the file keeps its temporary
    // name and stays owned.
    SystemResult<void> move_into_place(std::string_view destination_name, ExistingFile existing,
                                       Durability durability = Durability::flushed);

private:
    TempFile(std::filesystem::path folder_path, Fd folder, std::string name, Fd file);
    void remove();
    SystemResult<void> exchange_into_place(const std::string& destination);

    std::filesystem::path m_folder_path;
    Fd m_folder;
    std::string m_name;
    Fd m_file;
    bool m_owned = true;
    bool m_flushed = false;
};

// A folder as its path names it, links followed.
SystemResult<Fd> open_folder(const std::filesystem::path& folder);

// Flushes a folder to the storage device, which makes the moves into it durable: one flush after several
// moves into the same folder stands for one after each.
SystemResult<void> sync_folder(const std::filesystem::path& folder);

// A folder a sweep works in: `root` is taken as it is (its links were the user's choice), and every
// component of `below` must be a folder and no link, so that a link put in the place of one never
// leads the sweep into another folder.
struct SweptFolder {
    // `folder` with only its last component held to no link.
    SweptFolder(const std::filesystem::path& folder);
    SweptFolder(std::filesystem::path root, std::filesystem::path below);

    std::filesystem::path root;
    std::filesystem::path below;
};

// The swept folder, reached from its root with no link on the way and never above the root.
SystemResult<Fd> open_swept_folder(const SweptFolder& place);

// Deletes files of `folder` named `prefix` + unique part + `suffix` whose writer died (their flock is free).
// A link of such a name is removed as itself. Everything goes through descriptors of the opened folder.
void remove_stale_temps(const SweptFolder& folder, std::string_view prefix, std::string_view suffix,
                        const std::function<bool(std::string_view)>& is_unique_part);

// The same in a folder already open.
void remove_stale_temps(const Fd& folder, std::string_view prefix, std::string_view suffix,
                        const std::function<bool(std::string_view)>& is_unique_part);

// Removes with their content the folders of `folder` named `prefix` + unique part that no live
// `OwnedFolder` holds: what an owner killed before it could remove them left behind. A link of such a
// name is removed as itself, never what it leads to; the content goes through descriptors, never by path.
void remove_abandoned_folders(const SweptFolder& folder, std::string_view prefix,
                              const std::function<bool(std::string_view)>& is_unique_part);

// Removes `name` of the open `folder` with everything below it, each folder opened with no link and
// emptied through its descriptor: a link, there or inside, goes as itself, never what it leads to.
// `stopped` is asked before each entry: once it says stop the removal returns false, leaving the rest.
bool remove_entry_no_follow(const Fd& folder, const std::string& name, const std::function<bool()>& stopped);

// Moves `from` to `to`, failing with EEXIST when `to` exists.
SystemResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zarn::platform::fs
