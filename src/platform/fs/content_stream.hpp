#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash/sha256.hpp"
#include "platform/fs/content_digest_store.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"

namespace zarn::platform::fs {

class SeenIdentities;

// Feeds "unreadable" 0x00, or "readable" 0x00, the byte count (8 bytes little-endian) and the content of
// the ordinary file (no final link) when it can be read whole within `max_bytes`; false for unreadable.
bool feed_stamped_file(hash::Sha256& digest, const std::filesystem::path& file, std::size_t max_bytes);

// A SHA-256 digest of literal bytes and whole file contents, each file taken by its own content digest.
// A file's content digest is kept for the process while the file keeps its identity (device, inode,
// size, write and change times) and had settled when it was read, so a stream reads no file a kept
// digest stands for, whatever else in it changed; with a store, what the process keeps goes there too
// and a later process takes it under the same rule. Listings and paths are part of the literal bytes,
// so an added, removed or renamed file changes the stream.
class ContentStream {
public:
    // `read_started` is when the reads begin; files changed within 2 s before it are never kept. A file
    // that `seen` names below an open folder has the identity the walk found, not looked at again.
    explicit ContentStream(std::timespec read_started = file_clock_now(),
                           std::shared_ptr<const SeenIdentities> seen = nullptr,
                           ContentDigestStore* store = nullptr);

    void update(std::string_view bytes);
    void update_u64_le(std::uint64_t value);

    // The content of the ordinary file (no final link) when it can be read whole within `max_bytes`, or
    // that it is unreadable.
    void stamped_file(const std::filesystem::path& file, std::size_t max_bytes);

    // The same for `file`, named `relative` below the open `folder`: its identity is looked up relative to
    // the folder, as a look-up by the whole path would walk every folder above it again.
    void stamped_file_at(const Fd& folder, const std::string& relative, const std::filesystem::path& file,
                         std::size_t max_bytes);

    // The content of the file, a final link followed; the stream has no digest when it cannot be read
    // whole or its size moves while it is read.
    void sized_file(const std::filesystem::path& file);

    // A folder whose listing the literal bytes hold, at the version it was listed at, or a path whose
    // absence they stand for (no version): it is looked at again by `look_again` as a file is, and
    // adds nothing else to the stream.
    void listed_folder(MemoInput folder);
    // When the reads began: what changed within 2 s before it is never kept.
    const std::timespec& read_started() const { return m_started; }

    // An empty stream with this one's read start, written down apart (on another thread) and then
    // appended.
    ContentStream part() const { return ContentStream(m_started, m_seen, m_store); }

    // Continues this stream with everything written down in `other`.
    void append(ContentStream&& other);

    // The same for each of `parts` in turn, with room made for all of them at once: the parts of a
    // library folder name thousands of files, which a stream grown part by part would move again and
    // again.
    void append(std::vector<ContentStream>&& parts);

    // The digest over each run of literal bytes ("L", its length as 8 bytes little-endian, the bytes) and
    // after each run the file written down there (its kind, 1 stamped or 2 sized, as one byte; its bound
    // as 8 bytes little-endian, 0 for a sized file; then "C", the byte count as 8 bytes little-endian and
    // the content's SHA-256, or "U" for an unreadable stamped file), the last run closing it. None when a
    // sized file cannot be read.
    std::optional<hash::Sha256Digest> digest() const;

    // The same digest with every file read now, nothing kept taken or changed.
    std::optional<hash::Sha256Digest> read_digest() const;

    // What one more look at every file and listed folder the stream names finds.
    struct Look {
        // Every one, except those below `own_outputs`, still has the identity the stream took and, where a
        // start was given, last changed before it: what a reader that began then read is what the stream
        // holds, even when a file was changed meanwhile and put back byte for byte.
        bool unchanged = true;
        // Every one still has the version the stream took, every file was looked up, and every one outside
        // `own_outputs` had settled before the reads began: a value made from the stream may be kept under
        // `inputs`.
        bool settled = false;
        // Some one, below `own_outputs` too, no longer has the version the stream took.
        bool moved = false;
        // Every one at the version the stream took.
        std::vector<MemoInput> inputs;
    };
    Look look_again(const std::optional<std::timespec>& since, const std::filesystem::path& own_outputs) const;

private:
    enum class Feed : std::uint8_t { stamped = 1, sized = 2 };

    struct FileRead {
        // The native path text: a stream holds thousands, and a path object copies its parts too.
        std::string path;
        Feed feed = Feed::stamped;
        std::size_t max_bytes = 0;
        // The content as the file held it when the stream was written down; none when unreadable.
        std::optional<FileContent> content;
        std::optional<FileVersion> version;

        // A sized read follows a final link, a stamped one refuses it.
        FinalLink final_link() const { return feed == Feed::sized ? FinalLink::follow : FinalLink::refuse; }
        // The file's key in the process's memo.
        std::string key() const {
            std::string key = "content-file:";
            key.push_back(static_cast<char>(feed));
            return key.append(path);
        }
    };

    // The literal bytes before one file read.
    struct Piece {
        std::string literal;
        FileRead file;
    };

    // The file's content as it reads now; none when unreadable.
    static std::optional<FileContent> read_content(const FileRead& read);
    // The content a kept digest gives `read` for the version it carries: the process's memo first, then
    // the store; none beyond a stamped read's bound, which would find the file unreadable.
    std::optional<FileContent> kept_content(const FileRead& read) const;
    // `read` carries the file's version as it was looked up just now.
    void add_file(FileRead read);
    // The digest with `contents` as the pieces' files' contents, in their order.
    hash::Sha256Digest digest_of(const std::vector<std::optional<FileContent>>& contents) const;

    std::vector<Piece> m_pieces;
    // The literal bytes after the last file read.
    std::string m_tail;
    std::vector<MemoInput> m_listed;
    std::timespec m_started{};
    std::shared_ptr<const SeenIdentities> m_seen;
    ContentDigestStore* m_store = nullptr;
    bool m_sized_readable = true;
};

}  // namespace zarn::platform::fs
