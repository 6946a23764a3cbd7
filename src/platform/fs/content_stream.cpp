/*
 * Builds one SHA-256 from literal bytes and files, hashing each file on its own so that its digest
 * can be reused while its version holds. Literal bytes gather in m_tail until a file is added;
 * add_file then closes them into a piece with the file's content, taken from the memo, the store
 * or the disk, in that order. digest() hashes the contents held in the pieces and read_digest()
 * reads the files afresh; both end in digest_of, so their framing cannot differ. look_again
 * compares the versions taken while the stream was written with those on disk now.
 */
#include "platform/fs/content_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/file_memo.hpp"
#include "platform/fs/tree_identity.hpp"

namespace zarn::platform::fs {

namespace {

hash::Sha256Digest sha256_of(std::string_view bytes) {
    hash::Sha256 digest;
    digest.update(bytes);
    return digest.finish();
}

// The content of the file a sized read takes: links followed, never blocking on a pipe; none when it
// cannot be read whole or its size moves while it is read.
std::optional<FileContent> sized_content(const std::filesystem::path& path) {
    // Type and size are asked of the open descriptor, not the path, so they belong to the file
    // that is read even if the path is replaced meanwhile.
    const Fd file(disk::open(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || disk::look(file.get(), status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    hash::Sha256 digest;
    const auto fed = feed_open_file(digest, file);
    // A file of 10 bytes at the look that then feeds 12 gives none, not a digest of a file caught
    // while growing.
    if (!fed || *fed != static_cast<std::uint64_t>(status.st_size)) {
        return std::nullopt;
    }
    return FileContent{*fed, digest.finish()};
}

// The length marks where the run ends, so literal text that holds "L" or "C" cannot pass for the
// framing around it. An empty run still feeds "L" and eight zero bytes.
void describe_literal(hash::Sha256& digest, std::string_view bytes) {
    digest.update("L");
    digest.update_u64_le(bytes.size());
    digest.update(bytes);
}

}  // namespace

bool feed_stamped_file(hash::Sha256& digest, const std::filesystem::path& file, std::size_t max_bytes) {
    const Result<std::string> content = read_regular_file_bounded(file, max_bytes);
    if (!content) {
        // The length is given because a view made from the bare literal would stop at the zero
        // byte: 10 letters and the zero make 11, and below 8 and the zero make 9.
        digest.update(std::string_view("unreadable\0", 11));
        return false;
    }
    digest.update(std::string_view("readable\0", 9));
    digest.update_u64_le(content->size());
    digest.update(*content);
    return true;
}

ContentStream::ContentStream(std::timespec read_started, std::shared_ptr<const SeenIdentities> seen,
                             ContentDigestStore* store)
    : m_started(read_started), m_seen(std::move(seen)), m_store(store) {}

// Adjacent updates join into one run: "he" then "ad" hashes as "head" does, so how a caller splits
// its text does not matter.
void ContentStream::update(std::string_view bytes) {
    m_tail.append(bytes);
}

void ContentStream::update_u64_le(std::uint64_t value) {
    // Lowest byte first and eight bytes for any value, whatever the host's byte order: 258 is
    // written as 2, 1 and six zeros.
    for (int shift = 0; shift < 64; shift += 8) {
        m_tail.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void ContentStream::stamped_file(const std::filesystem::path& file, std::size_t max_bytes) {
    add_file({file.native(), Feed::stamped, max_bytes, std::nullopt, file_version(file, FinalLink::refuse)});
}

void ContentStream::stamped_file_at(const Fd& folder, const std::string& relative,
                                    const std::filesystem::path& file, std::size_t max_bytes) {
    std::optional<FileVersion> version;
    struct stat own {};
    if (const EntryIdentity* entry = m_seen ? m_seen->find(file.native()) : nullptr) {
        version = entry->version;
    } else if (disk::look(folder.get(), relative.c_str(), own, AT_SYMLINK_NOFOLLOW) == 0) {
        // The target stays empty since a stamped read refuses a final link. If this look fails, no
        // version is set: the file is read by its path and its digest is not kept.
        version = FileVersion{identity_of(own), std::nullopt};
    }
    add_file({file.native(), Feed::stamped, max_bytes, std::nullopt, std::move(version)});
}

void ContentStream::listed_folder(MemoInput folder) {
    m_listed.push_back(std::move(folder));
}

void ContentStream::sized_file(const std::filesystem::path& file) {
    add_file({file.native(), Feed::sized, 0, std::nullopt, file_version(file, FinalLink::follow)});
}

std::optional<FileContent> ContentStream::read_content(const FileRead& read) {
    const std::filesystem::path path(read.path);
    if (read.feed == Feed::sized) {
        return sized_content(path);
    }
    // The same bounded reader as in feed_stamped_file, so both agree on what counts as unreadable.
    const Result<std::string> content = read_regular_file_bounded(path, read.max_bytes);
    if (!content) {
        return std::nullopt;
    }
    return FileContent{content->size(), sha256_of(*content)};
}

std::optional<FileContent> ContentStream::kept_content(const FileRead& read) const {
    if (!read.version) {
        return std::nullopt;
    }
    std::optional<FileContent> kept;
    if (const std::shared_ptr<const FileContent> memo =
            file_memo().find<FileContent>(read.key(), {{read.path, read.final_link(), read.version}})) {
        kept = *memo;
    } else if (m_store != nullptr) {
        kept = m_store->find(read.key(), read.path, *read.version);
    }
    // The bound is not part of the key, so a digest kept under a larger bound can turn up here.
    // With 100 bytes kept, a bound of 99 gives none and add_file goes on to read the file; a bound
    // of 100 takes the digest.
    if (kept && read.feed == Feed::stamped && kept->size > read.max_bytes) {
        return std::nullopt;
    }
    return kept;
}

void ContentStream::add_file(FileRead read) {
    read.content = kept_content(read);
    if (!read.content) {
        // A failed read is not remembered, so the next stream that names the file tries it again.
        read.content = read_content(read);
        // Settled, its version stands for what was read: later streams need not read it. The memo keeps
        // it only while the file still has that version once it was read, and the store takes only what
        // the memo kept.
        if (read.content && read.version && settled_for_reuse(*read.version, m_started) &&
            file_memo().keep(read.key(), {{read.path, read.final_link(), read.version}}, m_started,
                             *read.content) &&
            m_store != nullptr) {
            m_store->keep(read.key(), read.path, *read.version, *read.content);
        }
    }
    // One unreadable sized file leaves the whole stream without a digest, while an unreadable
    // stamped file is hashed as a state of its own.
    if (!read.content && read.feed == Feed::sized) {
        m_sized_readable = false;
    }
    m_pieces.push_back({std::exchange(m_tail, {}), std::move(read)});
}

void ContentStream::append(ContentStream&& other) {
    std::move(other.m_listed.begin(), other.m_listed.end(), std::back_inserter(m_listed));
    // The readable flag needs no merging here: add_file clears it only in a stream that then gets
    // a piece.
    if (other.m_pieces.empty()) {
        m_tail += other.m_tail;
        return;
    }
    // The open tail and the other stream's first run must become one run with one length, or parts
    // would hash differently from a stream written in one go.
    other.m_pieces.front().literal.insert(0, m_tail);
    std::move(other.m_pieces.begin(), other.m_pieces.end(), std::back_inserter(m_pieces));
    m_tail = std::move(other.m_tail);
    m_sized_readable = m_sized_readable && other.m_sized_readable;
}

void ContentStream::append(std::vector<ContentStream>&& parts) {
    std::size_t pieces = m_pieces.size();
    for (const ContentStream& part : parts) {
        pieces += part.m_pieces.size();
    }
    m_pieces.reserve(pieces);
    for (ContentStream& part : parts) {
        append(std::move(part));
    }
}

ContentStream::Look ContentStream::look_again(const std::optional<std::timespec>& since,
                                             const std::filesystem::path& own_outputs) const {
    // The closing slash keeps "/t/build2/x" from counting as below "/t/build". Paths are compared
    // as text, so both sides must be spelled alike.
    const std::string outputs = own_outputs.native() + "/";
    // Listed paths come first; the index test in the loop relies on that order to tell them from
    // files.
    std::vector<MemoInput> inputs = m_listed;
    inputs.reserve(m_listed.size() + m_pieces.size());
    for (const Piece& piece : m_pieces) {
        inputs.push_back({piece.file.path, piece.file.final_link(), piece.file.version});
    }
    // One look at each entry answers both.
    const std::vector<std::optional<FileVersion>> now = versions_now(inputs);
    bool unchanged = true;
    bool settled = true;
    bool any_moved = false;
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const MemoInput& input = inputs[index];
        const bool own = input.path.starts_with(outputs);
        // Two missing versions compare equal, so a path that was absent and still is has not
        // moved, while one that has appeared since has.
        const bool moved = now[index] != input.version;
        any_moved = any_moved || moved;
        if (!own && (moved || (now[index] && since && !changed_before(*now[index], *since)))) {
            unchanged = false;
        }
        // A listed path may stand for an absence; a file read without a version proves nothing.
        const bool looked_up = index < m_listed.size() || input.version;
        // Own outputs are excused from having settled, but not from having moved.
        settled = settled && looked_up && !moved &&
                  (!now[index] || own || settled_for_reuse(*now[index], m_started));
    }
    // The loop tests settling against the stream's own start; this also rules out a file that
    // changed after `since`.
    settled = settled && unchanged;
    return Look{unchanged, settled, any_moved, std::move(inputs)};
}

// `contents` needs one entry for each piece, as it is indexed unchecked. File paths are not
// hashed, so a rename shows only if the caller wrote the path into the literal bytes.
hash::Sha256Digest ContentStream::digest_of(const std::vector<std::optional<FileContent>>& contents) const {
    hash::Sha256 digest;
    for (std::size_t index = 0; index < m_pieces.size(); ++index) {
        const FileRead& file = m_pieces[index].file;
        describe_literal(digest, m_pieces[index].literal);
        // The enum's number goes into the digest and into the memo key, so renumbering Feed would
        // change both.
        const char feed = static_cast<char>(file.feed);
        digest.update({&feed, 1});
        digest.update_u64_le(file.max_bytes);
        if (const std::optional<FileContent>& content = contents[index]) {
            digest.update("C");
            digest.update_u64_le(content->size);
            digest.update({reinterpret_cast<const char*>(content->sha256.data()), content->sha256.size()});
        } else {
            digest.update("U");
        }
    }
    // Written even when empty, so each stream ends in a literal run.
    describe_literal(digest, m_tail);
    return digest.finish();
}

// Touches no file: the answer stays the same after the files change or vanish.
std::optional<hash::Sha256Digest> ContentStream::digest() const {
    if (!m_sized_readable) {
        return std::nullopt;
    }
    std::vector<std::optional<FileContent>> contents;
    contents.reserve(m_pieces.size());
    for (const Piece& piece : m_pieces) {
        contents.push_back(piece.file.content);
    }
    return digest_of(contents);
}

// Does not consult m_sized_readable, so a sized file that has become readable since can give a
// digest here where digest() has none.
std::optional<hash::Sha256Digest> ContentStream::read_digest() const {
    std::vector<std::optional<FileContent>> contents;
    contents.reserve(m_pieces.size());
    for (const Piece& piece : m_pieces) {
        contents.push_back(read_content(piece.file));
        if (!contents.back() && piece.file.feed == Feed::sized) {
            return std::nullopt;
        }
    }
    return digest_of(contents);
}

}  // namespace zarn::platform::fs
