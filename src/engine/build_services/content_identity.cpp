/*
 * Reduces file-system content to SHA-256 digests and uses them to notice change. One path feeds a
 * list of inputs into the caller's digest: worker threads open and check the files, bounded
 * channels carry the open handles back, and the calling thread hashes them in path order, so the
 * result does not depend on the number of workers. The other path stamps a single file, folder or
 * link together with its size and write time, and folds read errors into the hash by name. The
 * choice of a folder's latest version is kept in the process-wide file memo and reused while that
 * folder's stamp stays equal. A separate walk adds up file sizes and can be stopped from outside.
 */
#include "engine/build_services/content_identity.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include "base/path_text/path_text.hpp"
#include "base/runtime/bounded_channel.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/file_identity.hpp"
#include "engine/sysroot/version_text.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/file_memo.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

// Both markers go into the caller's digest, so a failed run also leaves a trace there. Without it,
// an unusable root with no inputs would give the same digest as a valid root with no inputs.
constexpr std::string_view k_unsafe_root_marker = "unsafe-content-boundary\n";
constexpr std::string_view k_failed_run_marker = "unreadable-or-moving-content\n";
// The explicit length of 27 counts the 26 visible characters and the closing zero byte, which
// would be dropped if the length were taken from the text itself.
constexpr std::string_view k_stamp_domain{"zarn-content-path-stamp-v2\0", 27};
constexpr std::size_t k_read_buffer_bytes = 1'048'576;

// Owns the open handle together with the identity it had when it was checked. The reader later
// compares against that snapshot, so the two must travel together.
struct OpenedFile {
    platform::fs::FileIdentity identity;
    platform::fs::Fd handle;
};
// A worker's message for one input: the opened file, or a failure.
using OpenedInput = std::optional<OpenedFile>;

OpenedInput open_and_identify_input(const fs::path& path, std::string_view root) {
    auto own = platform::fs::stat_no_follow(path);
    // Looks at the entry itself and not at a link's target, so a link is refused here even when it
    // points to a good file inside the root.
    if (!own || S_ISDIR(own->st_mode) || S_ISLNK(own->st_mode)) {
        return std::nullopt;
    }
    auto handle = open_read_no_follow(path);
    if (!handle) {
        return std::nullopt;
    }
    // From here on the checks use the open handle, not the path, so they describe the very file
    // that will be read. A size that differs from the earlier look means the entry changed in
    // between.
    const auto identity = file_identity_by_handle(*handle, IdentityKind::file);
    if (!identity || identity->size != static_cast<std::uint64_t>(own->st_size)) {
        return std::nullopt;
    }
    // Refusing to follow a link covers the last path component only. Asking where the handle
    // really ended up also catches a linked folder higher up that leads out of the root.
    const auto final = final_path_by_handle(*handle);
    if (!final || !path_within_root(*final, root)) {
        return std::nullopt;
    }
    return OpenedFile{*identity, std::move(*handle)};
}

// The input below `root` as text with "/" separators; none outside the root or for invalid UTF-8.
std::optional<std::string> relative_input_text(const fs::path& input, const fs::path& root) {
    auto position = input.begin();
    // Compares whole components, not characters, so root /a/b does not accept /a/bc/x. The
    // comparison is on the path text alone; links are dealt with when the file is opened.
    for (const fs::path& component : root) {
        if (component.empty()) {
            continue;  // a trailing separator of the root
        }
        if (position == input.end() || *position != component) {
            return std::nullopt;
        }
        ++position;
    }
    std::string relative;
    for (; position != input.end(); ++position) {
        if (position->empty()) {
            continue;
        }
        if (!relative.empty()) {
            relative += '/';
        }
        relative += position->string();
    }
    // An input equal to the root leaves nothing here and is refused, as there would be no name to
    // record.
    if (relative.empty() || !text::is_valid_utf8(relative)) {
        return std::nullopt;
    }
    return path_text::to_forward_slash_path(std::string_view(relative));
}

// Adds one file's record; false when the file does not keep its identity while it is read.
bool hash_opened_file(hash::Sha256& digest, std::string_view relative, OpenedFile& opened,
                      std::span<char> buffer) {
    digest.update(std::string_view("file\0", 5));
    digest.update(relative);
    digest.update(std::string_view("\0", 1));
    // The length goes in before the content, so it is a promise that the loop below must see kept
    // to the byte.
    digest.update_u64_le(opened.identity.size);
    // Reading must start at byte 0 to match the promised length. On failure the record's head is
    // already in the digest, which is why callers must treat false as the end of the run.
    if (::lseek(opened.handle.get(), 0, SEEK_SET) != 0) {
        return false;
    }
    std::uint64_t total = 0;
    while (true) {
        const ssize_t count = ::read(opened.handle.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (count == 0) {
            break;
        }
        const auto chunk = static_cast<std::uint64_t>(count);
        // The total never exceeds the recorded size, so this subtraction cannot wrap. With size
        // 10, total 8 and a chunk of 5, only 2 bytes are left: those 2 are hashed and the run
        // fails.
        if (chunk > opened.identity.size - total) {
            // Grown since it was opened: what was read counts, then the run fails.
            digest.update({buffer.data(), static_cast<std::size_t>(opened.identity.size - total)});
            return false;
        }
        digest.update({buffer.data(), static_cast<std::size_t>(count)});
        total += chunk;
    }
    // A short total means the file shrank. The second identity lookup covers changes that the byte
    // count alone cannot show, such as growth after the last read.
    if (total != opened.identity.size ||
        file_identity_by_handle(opened.handle, IdentityKind::file) != opened.identity) {
        return false;
    }
    digest.update("\n");
    return true;
}

void name_current_thread(const char* name) {
    // Linux takes at most 15 characters plus the terminator and rejects a longer name outright, so
    // the text is cut first: zarn-identity-open becomes zarn-identity-o.
    pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
}

}  // namespace

std::size_t identity_worker_count(std::size_t requested, std::size_t input_count) {
    // The request is first brought into 1 to 16, then cut to the number of inputs so that no
    // worker is idle. Zero inputs give zero workers, a value the caller must not divide by.
    return std::min({std::clamp<std::size_t>(requested, 1, k_max_identity_workers), input_count});
}

// Takes the canonical root from the caller, so many inputs can share one lookup. The recorded name
// is derived from the root as given, while the opened file is checked against the canonical text.
// The buffer must not be empty: a read of zero bytes looks like the end of the file, and any file
// with content would then fail.
std::optional<hash::Sha256Digest> content_record_digest(const fs::path& root, std::string_view canonical_root,
                                                        const fs::path& input, std::span<char> buffer) {
    const auto relative = relative_input_text(input, root);
    if (!relative) {
        return std::nullopt;
    }
    OpenedInput opened = open_and_identify_input(input, canonical_root);
    hash::Sha256 record;
    if (!opened || !hash_opened_file(record, *relative, *opened, buffer)) {
        return std::nullopt;
    }
    return record.finish();
}

bool content_identity(hash::Sha256& digest, const fs::path& root, const std::set<fs::path>& inputs,
                      std::size_t requested_workers) {
    // The root is checked before the empty-input return, so a bad root is reported even when there
    // is nothing to read.
    const auto canonical_root = canonicalize_real_directory(root);
    if (!canonical_root) {
        digest.update(k_unsafe_root_marker);
        return false;
    }
    // Also keeps the worker count above zero for the modulo in the reading loop.
    if (inputs.empty()) {
        return true;
    }
    const std::vector<fs::path> ordered(inputs.begin(), inputs.end());
    const std::size_t workers = identity_worker_count(requested_workers, ordered.size());
    std::vector<runtime::ChannelReceiver<OpenedInput>> receivers;
    std::vector<std::thread> threads;
    // The workers hold references to this flag, the ordered list and the canonical root, so they
    // must be joined before these locals go away.
    std::atomic<bool> worker_failed{false};
    receivers.reserve(workers);
    threads.reserve(workers);
    for (std::size_t worker = 0; worker < workers; ++worker) {
        // One channel per worker, each holding one message, limits how many files are open ahead
        // of the reader: a worker has at most one queued and one in hand.
        auto [sender, receiver] = runtime::make_bounded_channel<OpenedInput>(1);
        receivers.push_back(std::move(receiver));
        threads.emplace_back([&, worker, sender = std::move(sender)]() mutable {
            name_current_thread("zarn-identity-open");
            try {
                // Each worker takes every workers-th input. With 5 inputs and 2 workers, worker 0
                // opens 0, 2 and 4 and worker 1 opens 1 and 3. After a failure it can stop,
                // because the reader never gets past that input.
                for (std::size_t index = worker; index < ordered.size(); index += workers) {
                    OpenedInput opened = open_and_identify_input(ordered[index], *canonical_root);
                    const bool failed = !opened;
                    // A failed send (receiver gone) drops the message, which closes its handle.
                    if (!sender.send(std::move(opened)) || failed) {
                        return;
                    }
                }
            } catch (...) {
                // An exception leaving a thread function would terminate the process, so it is
                // turned into a flag that fails the run.
                worker_failed = true;
            }
        });
    }

    bool success = true;
    {
        std::vector<char> buffer(k_read_buffer_bytes);
        for (std::size_t index = 0; index < ordered.size() && success; ++index) {
            const auto relative = relative_input_text(ordered[index], root);
            if (!relative) {
                success = false;
                break;
            }
            // Uses the same modulo as the workers' stride, which is what puts the records back in
            // path order. A missing message and a message without a file both end the run.
            auto message = receivers[index % workers].receive();
            if (!message || !*message) {
                success = false;
                break;
            }
            success = hash_opened_file(digest, *relative, **message, buffer);
        }
    }
    // Dropping the receivers closes queued handles and releases workers blocked in a send.
    receivers.clear();
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Read only after the joins, when no worker can still set the flag.
    if (!success || worker_failed) {
        digest.update(k_failed_run_marker);
        return false;
    }
    return true;
}

// The names are hashed into stamps, so renaming one changes the stamps of unreadable paths. Codes
// that share a name, such as EPERM and EACCES, give the same hashed text.
std::string_view error_kind_name(int error_number) {
    switch (error_number) {
        case ENOENT:
            return "NotFound";
        case EPERM:
        case EACCES:
            return "PermissionDenied";
        case ECONNREFUSED:
            return "ConnectionRefused";
        case ECONNRESET:
            return "ConnectionReset";
        case EHOSTUNREACH:
            return "HostUnreachable";
        case ENETUNREACH:
            return "NetworkUnreachable";
        case ECONNABORTED:
            return "ConnectionAborted";
        case ENOTCONN:
            return "NotConnected";
        case EADDRINUSE:
            return "AddrInUse";
        case EADDRNOTAVAIL:
            return "AddrNotAvailable";
        case ENETDOWN:
            return "NetworkDown";
        case EPIPE:
            return "BrokenPipe";
        case EEXIST:
            return "AlreadyExists";
        case EAGAIN:
            return "WouldBlock";
        case ENOTDIR:
            return "NotADirectory";
        case EISDIR:
            return "IsADirectory";
        case ENOTEMPTY:
            return "DirectoryNotEmpty";
        case EROFS:
            return "ReadOnlyFilesystem";
        case ELOOP:
            return "FilesystemLoop";
        case ESTALE:
            return "StaleNetworkFileHandle";
        case EINVAL:
            return "InvalidInput";
        case ETIMEDOUT:
            return "TimedOut";
        case ENOSPC:
            return "StorageFull";
        case ESPIPE:
            return "NotSeekable";
        case EDQUOT:
            return "QuotaExceeded";
        case EFBIG:
            return "FileTooLarge";
        case EBUSY:
            return "ResourceBusy";
        case ETXTBSY:
            return "ExecutableFileBusy";
        case EDEADLK:
            return "Deadlock";
        case EXDEV:
            return "CrossesDevices";
        case EMLINK:
            return "TooManyLinks";
        case ENAMETOOLONG:
            return "InvalidFilename";
        case E2BIG:
            return "ArgumentListTooLong";
        case EINTR:
            return "Interrupted";
        case ENOSYS:
        case EOPNOTSUPP:
            return "Unsupported";
        case ENOMEM:
            return "OutOfMemory";
        case EINPROGRESS:
            return "InProgress";
        default:
            return "Uncategorized";
    }
}

namespace {

// Pipes, devices and sockets count as files here and get an error record later. The returned
// number is hashed, so the values of StampKind must stay as they are.
constexpr std::uint8_t stamp_kind_of(mode_t mode) {
    if (S_ISLNK(mode)) {
        return static_cast<std::uint8_t>(StampKind::symlink);
    }
    return static_cast<std::uint8_t>(S_ISDIR(mode) ? StampKind::directory : StampKind::file);
}

void add_error(hash::Sha256& stream, std::string_view record, int error_number) {
    stream.update(record);
    stream.update(error_kind_name(error_number));
}

// Only ordinary files are read; opening a pipe or device could block or never end.
platform::fs::Fd open_stamped_file(const fs::path& path) {
    // O_NONBLOCK keeps the open of a pipe from waiting for a writer, and O_NOFOLLOW makes it fail
    // if the path has become a link since it was looked at.
    return platform::fs::Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Feeds the file record without holding the content: its length is the size the open file reports, so
// it holds only while exactly that many bytes read back. False, with `stream` spent, otherwise.
bool stream_file(hash::Sha256& stream, const fs::path& path) {
    const platform::fs::Fd file = open_stamped_file(path);
    struct stat status {};
    if (!file.valid() || platform::fs::disk::look(file.get(), status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    stream.update(std::string_view("file\0", 5));
    stream.update_u64_le(size);
    // Asks for one byte more than the reported size so that a longer file gives itself away: with
    // size 2 and 3 bytes present, the count cannot come out as 2.
    const auto fed = platform::fs::feed_open_file(stream, file, size + 1);
    return fed && *fed == size;
}

// Needs memory for the whole file, but takes the length from the bytes actually read, so length
// and content agree even when the reported size is wrong.
void stamp_file(hash::Sha256& stream, const fs::path& path) {
    platform::fs::Fd file = open_stamped_file(path);
    struct stat status {};
    if (!file.valid() || platform::fs::disk::look(file.get(), status) != 0) {
        add_error(stream, std::string_view("file-unreadable\0", 16), errno);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        add_error(stream, std::string_view("file-unreadable\0", 16), EINVAL);
        return;
    }
    // Nothing is hashed until the end is reached. A read error halfway therefore leaves just the
    // error record in the stream, with no partial content before it.
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            add_error(stream, std::string_view("file-unreadable\0", 16), errno);
            return;
        }
        if (count == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    stream.update(std::string_view("file\0", 5));
    stream.update_u64_le(content.size());
    stream.update(content);
}

void stamp_directory(hash::Sha256& stream, const fs::path& path) {
    // Fed before the listing is tried, so an unreadable folder's stream holds this tag followed by
    // the error record. Files and links have the error record alone.
    stream.update(std::string_view("directory\0", 10));
    const auto listed = platform::fs::folder_entries(path);
    if (!listed) {
        add_error(stream, std::string_view("directory-unreadable\0", 21), listed.error().code);
        return;
    }
    std::vector<std::pair<std::string, std::uint8_t>> entries;
    for (const platform::fs::FolderEntry& entry : *listed) {
        // A link is recorded as a link even when it points to a folder, and whatever is neither
        // link nor folder is recorded as a file.
        const StampKind kind = entry.kind == platform::fs::disk::Kind::link     ? StampKind::symlink
                               : entry.kind == platform::fs::disk::Kind::folder ? StampKind::directory
                                                                                : StampKind::file;
        entries.emplace_back(text::to_valid_utf8(entry.path.filename().string()),
                             static_cast<std::uint8_t>(kind));
    }
    // Listing order is up to the file system, so the entries are sorted by the bytes of their
    // names, which puts B before b.
    std::ranges::sort(entries);
    for (const auto& [name, kind] : entries) {
        // The length in front of each name marks where it ends, so different listings cannot run
        // together into the same bytes.
        stream.update_u64_le(name.size());
        stream.update(name);
        stream.update(std::string_view(reinterpret_cast<const char*>(&kind), 1));
    }
}

void stamp_symlink(hash::Sha256& stream, const fs::path& path) {
    std::error_code error;
    // Reads the link's text without resolving it, so a link whose target does not exist can still
    // be stamped.
    const fs::path target = fs::read_symlink(path, error);
    if (error) {
        add_error(stream, std::string_view("symlink-unreadable\0", 19), error.value());
        return;
    }
    stream.update(std::string_view("symlink\0", 8));
    stream.update(path_text::to_forward_slash_path(target));
}

// A folder's latest subdirectory, standing while the folder has the content stamp it was chosen at.
struct SubdirectoryChoice {
    ContentPathStamp stamp;
    // Empty means the folder was listed and had no candidate; that answer is kept as well.
    std::optional<std::string> choice;
};

// Both an unreadable folder and one without candidates return nothing. The flag tells them apart,
// so the caller can avoid keeping the result of a failed listing.
std::optional<std::string> choose_latest_subdirectory(const fs::path& folder, bool& listed) {
    const auto entries = platform::fs::folder_entries(folder);
    listed = entries.has_value();
    if (!entries) {
        return std::nullopt;
    }
    std::optional<std::string> choice;
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (entry.kind != platform::fs::disk::Kind::folder) {
            continue;
        }
        const std::string name = entry.path.filename().string();
        if (!text::is_valid_utf8(name)) {
            continue;
        }
        const std::string_view trimmed = text::trim_white_space(name);
        if (trimmed.empty()) {
            continue;
        }
        // The current choice stays only when it is strictly greater, so of two names that compare
        // equal the one listed later wins.
        if (!choice || sysroot::compare_version_texts(*choice, trimmed) != std::strong_ordering::greater) {
            choice = std::string(trimmed);
        }
    }
    return choice;
}

}  // namespace

std::optional<ContentPathStamp> content_path_stamp(const fs::path& path) {
    auto own = platform::fs::stat_no_follow(path);
    if (!own) {
        return std::nullopt;
    }
    ContentPathStamp stamp;
    const std::uint8_t kind = stamp_kind_of(own->st_mode);
    stamp.kind = static_cast<StampKind>(kind);
    // This size comes from the entry's metadata and not from the hashing, so it can be 0 for a
    // file that still yields content when read.
    stamp.len = static_cast<std::uint64_t>(own->st_size);
    // A time before 1970 leaves the field at 0, since a negative value would wrap to a huge one in
    // the unsigned type. Otherwise 1 second and 5 nanoseconds become 1000000005.
    if (own->st_mtim.tv_sec >= 0) {
        stamp.modified_ns = static_cast<platform::fs::uint128>(own->st_mtim.tv_sec) * 1'000'000'000u +
                            static_cast<platform::fs::uint128>(own->st_mtim.tv_nsec);
    }
    // Built by a function because the file case may need a second, fresh start: a failed streaming
    // attempt has already hashed bytes that cannot be taken back.
    const auto started_stream = [kind] {
        hash::Sha256 stream;
        stream.update(k_stamp_domain);
        stream.update(std::string_view(reinterpret_cast<const char*>(&kind), 1));
        return stream;
    };
    hash::Sha256 stream = started_stream();
    switch (stamp.kind) {
        case StampKind::file:
            if (stream_file(stream, path)) {
                break;
            }
            // Unreadable, or its size moved while it was read: the record of what one whole read gives.
            stream = started_stream();
            stamp_file(stream, path);
            break;
        case StampKind::directory:
            stamp_directory(stream, path);
            break;
        case StampKind::symlink:
            stamp_symlink(stream, path);
            break;
    }
    stamp.sha256 = stream.finish();
    return stamp;
}

std::optional<std::string> latest_subdirectory_cached(const fs::path& folder) {
    // The stamp is taken before the folder is listed. If the folder changes in between, the newer
    // choice is kept under the older stamp, and the next call sees a mismatch and chooses again.
    const auto stamp = content_path_stamp(folder);
    if (!stamp) {
        return std::nullopt;
    }
    const std::string key = "latest-subdirectory:" + path_text::to_forward_slash_path(folder);
    const auto kept = platform::fs::file_memo().find<SubdirectoryChoice>(key);
    if (kept && kept->stamp == *stamp) {
        if (!kept->choice) {
            return std::nullopt;
        }
        // The kept name may have been removed since the stamp was taken. It is checked once more,
        // and on failure the code goes on to a new listing.
        if (platform::fs::disk::is_folder(folder / *kept->choice)) {
            return kept->choice;
        }
    }
    bool listed = false;
    std::optional<std::string> choice = choose_latest_subdirectory(folder, listed);
    if (!listed) {
        return std::nullopt;
    }
    platform::fs::file_memo().keep(key, {}, platform::fs::file_clock_now(), SubdirectoryChoice{*stamp, choice});
    return choice;
}

WalkTotal walk_directory_recursive(const fs::path& path, const std::function<bool()>& stop) {
    // Asked once before the walk, so a stop that is already wanted costs no file-system access.
    if (stop()) {
        return {false, 0};
    }
    WalkTotal total;
    const auto entries = platform::fs::walk_tree(
        path, {.links = platform::fs::WalkLinks::record}, [&](const platform::fs::EntryIdentity&) {
            // Records the answer for this entry. The first request to stop also ends the walk, so
            // no later entry can set the flag back to true.
            total.complete = !stop();
            return total.complete ? platform::fs::WalkStep::enter : platform::fs::WalkStep::stop;
        });
    for (const platform::fs::EntryIdentity& entry : entries) {
        // On overflow the builtin stores the wrapped sum, so the maximum has to be written back.
        // Adding 5 to the maximum stores 4, which is then replaced, and further files keep the
        // total at the maximum.
        if (entry.kind == platform::fs::WalkKind::file &&
            __builtin_add_overflow(total.bytes, entry.version->own.size, &total.bytes)) {
            total.bytes = std::numeric_limits<std::uint64_t>::max();
        }
    }
    return total;
}

}  // namespace zarn::engine::build_services
