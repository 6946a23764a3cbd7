#include "platform/fs/content_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <utility>

#include "platform/fs/fd.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/file_memo.hpp"
#include "platform/fs/tree_identity.hpp"

namespace zarn::platform::fs {

namespace {

// The bytes of small stamped files (a few libraries' sources) are kept with their digests while the
// memo has room for them: a stream whose digest must be taken again (one changed file earlier in it) then
// reads none of them again. Past its room a file's digest alone is kept.
constexpr std::size_t k_max_kept_file_bytes = 1024 * 1024;

// A file's content digest at its version, and its bytes where they are kept too.
struct KeptFile {
    FileContent content;
    std::shared_ptr<const std::string> bytes;
};

// A stream's digest, found by its description.
std::string stream_key(const hash::Sha256Digest& description) {
    return "content-stream:" + std::string(reinterpret_cast<const char*>(description.data()), description.size());
}

hash::Sha256Digest sha256_of(std::string_view bytes) {
    hash::Sha256 digest;
    digest.update(bytes);
    return digest.finish();
}

// Opens the file a sized read takes: links followed, never blocking on a pipe.
std::optional<std::pair<Fd, std::uint64_t>> open_sized(const std::filesystem::path& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return std::pair{std::move(file), static_cast<std::uint64_t>(status.st_size)};
}

bool feed_sized(hash::Sha256& digest, const std::filesystem::path& path) {
    const auto file = open_sized(path);
    if (!file) {
        return false;
    }
    digest.update_u64_le(file->second);
    const auto fed = feed_open_file(digest, file->first);
    return fed && *fed == file->second;
}

// feed_sized's bytes, with the file's own content digest taken in the same read; none when it cannot be
// read whole or its size moves while it is read.
std::optional<FileContent> feed_sized_once(hash::Sha256& digest, const std::filesystem::path& path) {
    const auto file = open_sized(path);
    if (!file) {
        return std::nullopt;
    }
    digest.update_u64_le(file->second);
    hash::Sha256 own;
    std::array<char, 64 * 1024> block{};
    std::uint64_t total = 0;
    while (true) {
        const ssize_t count = ::read(file->first.get(), block.data(), block.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        const std::string_view bytes(block.data(), static_cast<std::size_t>(count));
        digest.update(bytes);
        own.update(bytes);
        total += static_cast<std::uint64_t>(count);
    }
    if (total != file->second) {
        return std::nullopt;
    }
    return FileContent{total, own.finish()};
}

void describe_literal(hash::Sha256& description, std::string_view bytes) {
    description.update("L");
    description.update_u64_le(bytes.size());
    description.update(bytes);
}

}  // namespace

bool feed_stamped_file(hash::Sha256& digest, const std::filesystem::path& file, std::size_t max_bytes) {
    const Result<std::string> content = read_regular_file_bounded(file, max_bytes);
    if (!content) {
        digest.update(std::string_view("unreadable\0", 11));
        return false;
    }
    digest.update(std::string_view("readable\0", 9));
    digest.update_u64_le(content->size());
    digest.update(*content);
    return true;
}

ContentStream::ContentStream(std::timespec read_started, std::shared_ptr<const SeenIdentities> seen)
    : m_started(read_started), m_seen(std::move(seen)) {}

void ContentStream::update(std::string_view bytes) {
    m_tail.append(bytes);
}

void ContentStream::update_u64_le(std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
        m_tail.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void ContentStream::stamped_file(const std::filesystem::path& file, std::size_t max_bytes) {
    add_file({file.native(), Feed::stamped, max_bytes, std::nullopt, file_version(file, FinalLink::refuse), false,
              nullptr});
}

void ContentStream::stamped_file_at(const Fd& folder, const std::string& relative,
                                    const std::filesystem::path& file, std::size_t max_bytes) {
    std::optional<FileVersion> version;
    struct stat own {};
    if (const EntryIdentity* entry = m_seen ? m_seen->find(file.native()) : nullptr) {
        version = entry->version;
    } else if (::fstatat(folder.get(), relative.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0) {
        version = FileVersion{identity_of(own), std::nullopt};
    }
    add_file({file.native(), Feed::stamped, max_bytes, std::nullopt, std::move(version), false, nullptr});
}

void ContentStream::sized_file(const std::filesystem::path& file) {
    add_file({file.native(), Feed::sized, 0, std::nullopt, file_version(file, FinalLink::follow), false, nullptr});
}

std::optional<FileContent> ContentStream::read_content(const std::filesystem::path& path, Feed feed,
                                                       std::size_t max_bytes,
                                                       std::shared_ptr<const std::string>* bytes) {
    if (feed == Feed::stamped) {
        Result<std::string> content = read_regular_file_bounded(path, max_bytes);
        if (!content) {
            return std::nullopt;
        }
        const FileContent read{content->size(), sha256_of(*content)};
        if (bytes != nullptr && content->size() <= k_max_kept_file_bytes) {
            *bytes = std::make_shared<const std::string>(std::move(*content));
        }
        return read;
    }
    const auto file = open_sized(path);
    if (!file) {
        return std::nullopt;
    }
    hash::Sha256 digest;
    const auto fed = feed_open_file(digest, file->first);
    if (!fed || *fed != file->second) {
        return std::nullopt;
    }
    return FileContent{file->second, digest.finish()};
}

void ContentStream::add_file(FileRead read) {
    if (read.version) {
        if (const auto found = file_memo().find<KeptFile>(read.key(), {read.version})) {
            read.content = found->content;
            read.bytes = found->bytes;
            read.kept = true;
        }
    }
    if (!read.kept && read.feed == Feed::sized && read.version && read.version->own.size > k_max_kept_file_bytes) {
        // A large file is read when the digest is taken, once for the stream and its own digest, not
        // once to describe the stream and again to hash it. A small one is read now: the stream's kept
        // digest is then found by its description without reading the stream's other files.
        read.pending = true;
    } else if (!read.kept) {
        std::shared_ptr<const std::string> bytes;
        read.content = read_content(std::filesystem::path(read.path), read.feed, read.max_bytes, &bytes);
        if (read.content && read.version && settled_for_reuse(*read.version, m_started) &&
            keep(read, *read.content, bytes)) {
            // Settled, its version stands for what was read: this stream and later ones need not read it.
            read.bytes = bytes;
        }
    }
    // An unreadable file may be readable the next time without changing, and then its stream is never
    // kept; one larger than the bound stays unreadable while its identity holds.
    const bool too_large = read.version && read.version->own.size > read.max_bytes;
    if (!read.content && !read.pending && !(read.feed == Feed::stamped && too_large)) {
        (read.feed == Feed::stamped ? m_keepable : m_sized_readable) = false;
    }
    m_pieces.push_back({std::exchange(m_tail, {}), std::move(read)});
}

bool ContentStream::keep(const FileRead& read, const FileContent& content,
                         const std::shared_ptr<const std::string>& bytes) const {
    std::vector<MemoInput> inputs{{read.path, read.final_link(), read.version}};
    if (bytes && file_memo().keep(read.key(), inputs, m_started, KeptFile{content, bytes}, bytes->size())) {
        return true;
    }
    return file_memo().keep(read.key(), std::move(inputs), m_started, KeptFile{content, nullptr});
}

void ContentStream::append(ContentStream&& other) {
    if (other.m_pieces.empty()) {
        m_tail += other.m_tail;
        return;
    }
    other.m_pieces.front().literal.insert(0, m_tail);
    std::move(other.m_pieces.begin(), other.m_pieces.end(), std::back_inserter(m_pieces));
    m_tail = std::move(other.m_tail);
    m_keepable = m_keepable && other.m_keepable;
    m_sized_readable = m_sized_readable && other.m_sized_readable;
}

bool ContentStream::unchanged_since(const std::timespec& since, const std::filesystem::path& own_outputs) const {
    const std::string outputs = own_outputs.native() + "/";
    return std::ranges::all_of(m_pieces, [&](const Piece& piece) {
        const FileRead& file = piece.file;
        if (file.path.starts_with(outputs)) {
            return true;
        }
        const std::optional<FileVersion> now = file_version(file.path, file.final_link());
        return now == file.version && (!now || changed_before(*now, since));
    });
}

bool ContentStream::has_pending() const {
    return std::ranges::any_of(m_pieces, [](const Piece& piece) { return piece.file.pending; });
}

hash::Sha256Digest ContentStream::description(const std::vector<FileContent>& pending) const {
    hash::Sha256 description;
    auto next_pending = pending.begin();
    for (const Piece& piece : m_pieces) {
        const FileRead& file = piece.file;
        describe_literal(description, piece.literal);
        const char feed = static_cast<char>(file.feed);
        description.update({&feed, 1});
        description.update_u64_le(file.max_bytes);
        const std::optional<FileContent> content =
            file.pending && next_pending != pending.end() ? std::optional(*next_pending++) : file.content;
        if (content) {
            const hash::Sha256Digest& sha256 = content->sha256;
            description.update("C");
            description.update_u64_le(content->size);
            description.update({reinterpret_cast<const char*>(sha256.data()), sha256.size()});
        } else {
            description.update("U");
        }
    }
    describe_literal(description, m_tail);
    return description.finish();
}

ContentStream::Reading ContentStream::read_all(bool check_contents) const {
    hash::Sha256 digest;
    bool unchanged = true;
    std::vector<FileContent> pending;
    for (const Piece& piece : m_pieces) {
        digest.update(piece.literal);
        const FileRead& file = piece.file;
        if (file.bytes && file_version(file.path, file.final_link()) == file.version) {
            // The bytes the file holds while its identity stands: nothing to read again.
            digest.update(std::string_view("readable\0", 9));
            digest.update_u64_le(file.bytes->size());
            digest.update(*file.bytes);
            continue;
        }
        if (file.feed == Feed::stamped) {
            const Result<std::string> content =
                read_regular_file_bounded(std::filesystem::path(file.path), file.max_bytes);
            if (!content) {
                digest.update(std::string_view("unreadable\0", 11));
                unchanged = unchanged && !file.content;
                continue;
            }
            digest.update(std::string_view("readable\0", 9));
            digest.update_u64_le(content->size());
            digest.update(*content);
            if (check_contents && !file.kept) {
                unchanged = unchanged && file.content == FileContent{content->size(), sha256_of(*content)};
            }
        } else if (file.pending) {
            const std::optional<FileContent> content = feed_sized_once(digest, std::filesystem::path(file.path));
            if (!content) {
                return {};
            }
            pending.push_back(*content);
            const bool held = file_version(file.path, file.final_link()) == file.version;
            unchanged = unchanged && held;
            if (check_contents && held) {
                // Once settled, its version stands for what was read: later streams need not read it.
                keep(file, *content, nullptr);
            }
        } else if (!feed_sized(digest, std::filesystem::path(file.path))) {
            return {};
        } else if (check_contents && !file.kept) {
            unchanged = unchanged && read_content(std::filesystem::path(file.path), file.feed, file.max_bytes,
                                                  nullptr) == file.content;
        }
        // A file whose kept digest stood for it must not have moved while it was read.
        if (check_contents && file.kept) {
            unchanged = unchanged && file_version(file.path, file.final_link()) == file.version;
        }
    }
    digest.update(m_tail);
    return {digest.finish(), unchanged, std::move(pending)};
}

std::optional<hash::Sha256Digest> ContentStream::read_digest() const {
    return read_all(false).digest;
}

std::optional<hash::Sha256Digest> ContentStream::digest() const {
    if (!m_sized_readable) {
        return std::nullopt;
    }
    // A pending file's content is known only once it is read.
    if (m_keepable && !has_pending()) {
        if (const auto found = file_memo().find<hash::Sha256Digest>(stream_key(description({})))) {
            return *found;
        }
    }
    const Reading reading = read_all(true);
    if (reading.digest && reading.unchanged && m_keepable) {
        // Made from the files' content digests alone: it stands while it is kept.
        file_memo().keep(stream_key(description(reading.pending)), {}, m_started, *reading.digest);
    }
    return reading.digest;
}

}  // namespace zarn::platform::fs
