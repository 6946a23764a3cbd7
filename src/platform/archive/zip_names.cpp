/*
 * Reads a ZIP's directory structures with pread and inflates no content. read_zip_directory checks
 * the first bytes, has find_directory locate the end record, then walks the central headers in one
 * buffer; stored_zip_names builds on it and visits each local header for the second copy of the
 * name. Lengths come from the file itself, so they are bounded before a buffer is allocated for
 * them. A file that does not start like a ZIP gives an empty result, while one that does but fails
 * a later check gives an error.
 */
#include "platform/archive/zip_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/bytes/little_endian.hpp"

namespace zarn::platform::archive {

namespace {

using bytes::little_endian;

// Signatures are compared as little-endian numbers: the bytes 50 4b 05 06 read as 0x06054b50.
constexpr std::uint32_t k_end_signature = 0x06054b50;
constexpr std::uint32_t k_zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t k_zip64_end_signature = 0x06064b50;
constexpr std::uint32_t k_central_signature = 0x02014b50;
constexpr std::uint32_t k_local_signature = 0x04034b50;
// Caps the buffer read_zip_directory allocates for a size that the file declares.
constexpr std::uint64_t k_max_directory_bytes = 64 * 1024 * 1024;
constexpr std::uint32_t k_zip64_marker = 0xffffffff;
// Hosts of "version made by" whose external attributes carry a Unix mode in their upper half.
constexpr std::uint64_t k_host_unix = 3;
constexpr std::uint64_t k_host_darwin = 19;

std::optional<std::string> read_at(const fs::Fd& file, std::uint64_t offset, std::uint64_t length) {
    // The result is all or nothing: short reads are continued, and an error or the end of the file
    // before `length` bytes gives none. The whole length is allocated up front, so callers must
    // bound it. pread leaves the descriptor's position alone.
    std::string bytes(length, '\0');
    size_t done = 0;
    while (done < length) {
        const ssize_t count =
            ::pread(file.get(), bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (count <= 0) {
            return std::nullopt;
        }
        done += static_cast<size_t>(count);
    }
    return bytes;
}

// Where the central directory lies, as the file declares it. find_directory does not compare these
// values with the file's size; its caller does.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

std::unexpected<Error> damaged() {
    return fail("the ZIP directory is damaged");
}

// Finds the end-of-directory record (zip64 form when the classic one overflows).
Result<std::optional<Directory>> find_directory(const fs::Fd& file, std::uint64_t file_size) {
    // The end record is 22 bytes plus a comment of at most 65535, so it must start within the last
    // 65557 bytes.
    const std::uint64_t tail_length = std::min<std::uint64_t>(file_size, 22 + 65535);
    const auto tail = read_at(file, file_size - tail_length, tail_length);
    if (!tail || tail_length < 22) {
        return std::nullopt;
    }
    // Searches backwards from the last place a whole record fits, so the signature nearest the end
    // wins. The decrement happens in the test, so a tail of 22 bytes starts at 1 and is examined
    // at 0.
    for (size_t at = tail->size() - 22 + 1; at-- > 0;) {
        if (little_endian(*tail, at, 4) != k_end_signature) {
            continue;
        }
        Directory directory{little_endian(*tail, at + 10, 2), little_endian(*tail, at + 12, 4),
                            little_endian(*tail, at + 16, 4)};
        if (directory.entries == 0xffff || directory.size == k_zip64_marker ||
            directory.offset == k_zip64_marker) {
            // Turns the position in the tail into one in the file: in a file of 100000 bytes the
            // tail starts at 34443, so position 65535 is 99978. The 20-byte locator ends right
            // there, at the start of the end record.
            const std::uint64_t end_at = file_size - tail_length + at;
            const auto locator = end_at >= 20 ? read_at(file, end_at - 20, 20) : std::nullopt;
            if (!locator || little_endian(*locator, 0, 4) != k_zip64_locator_signature) {
                return damaged();
            }
            const auto record = read_at(file, little_endian(*locator, 8, 8), 56);
            if (!record || little_endian(*record, 0, 4) != k_zip64_end_signature) {
                return damaged();
            }
            // One overflowing field is enough to take all three values from the zip64 record.
            directory = Directory{little_endian(*record, 32, 8), little_endian(*record, 40, 8),
                                  little_endian(*record, 48, 8)};
        }
        return directory;
    }
    return std::nullopt;
}

// A central entry's field that may overflow into its zip64 extra field: the uncompressed size (0),
// the compressed size (1) or the local header offset (2). The extra field holds only the overflowing
// ones, in that order.
std::optional<std::uint64_t> zip64_field(std::string_view entry, size_t name_length, size_t extra_length,
                                         int which) {
    // Positions of the three fields in a central entry, indexed by `which` and listed in the order
    // the extra field uses.
    constexpr std::array<size_t, 3> k_offsets{24, 20, 42};
    const std::uint64_t value = little_endian(entry, k_offsets[static_cast<size_t>(which)], 4);
    if (value != k_zip64_marker) {
        return value;
    }
    // The caller must have checked that name and extra field lie inside `entry`.
    std::string_view extra = entry.substr(46 + name_length, extra_length);
    while (extra.size() >= 4) {
        const auto id = little_endian(extra, 0, 2);
        const auto length = little_endian(extra, 2, 2);
        // Each extra block is a 4-byte head, id and length, followed by its data. One that claims
        // to run past the end stops the search with none.
        if (length + 4 > extra.size()) {
            return std::nullopt;
        }
        if (id == 0x0001) {
            // Skips eight bytes for each earlier field that overflowed too. If size and offset
            // overflow but the compressed size does not, the offset is at 4 + 8 = 12 and the block
            // needs at least 16 bytes of data.
            size_t at = 4;
            for (int before = 0; before < which; ++before) {
                at +=
                    little_endian(entry, k_offsets[static_cast<size_t>(before)], 4) == k_zip64_marker ? 8 : 0;
            }
            return at + 8 <= length + 4 ? std::optional(little_endian(extra, at, 8)) : std::nullopt;
        }
        extra.remove_prefix(length + 4);
    }
    return std::nullopt;
}

// The file-type bits of a central entry's Unix mode, 0 when its host records none.
std::uint32_t unix_type(std::string_view entry) {
    // The upper byte of "version made by" names the host: 0x031e >> 8 is 3, Unix.
    const std::uint64_t host = little_endian(entry, 4, 2) >> 8;
    if (host != k_host_unix && host != k_host_darwin) {
        return 0;
    }
    // For example, attributes of 0x81800000 hold the mode 0100600, of which the mask leaves the
    // regular-file type 0100000.
    return static_cast<std::uint32_t>(little_endian(entry, 38, 4) >> 16) & S_IFMT;
}

}  // namespace

Result<std::optional<ZipDirectory>> read_zip_directory(const fs::Fd& file, std::uint64_t max_entries) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return fail("the file cannot be examined");
    }
    const auto head = read_at(file, 0, 4);
    // A ZIP with entries must begin with a local header here, so one with other data in front
    // counts as no ZIP. An archive without entries begins with its end record and gives an empty
    // directory.
    if (!head || little_endian(*head, 0, 4) != k_local_signature) {
        const bool empty_zip = head && little_endian(*head, 0, 4) == k_end_signature;
        return empty_zip ? std::optional(ZipDirectory{}) : std::nullopt;
    }
    const auto file_size = static_cast<std::uint64_t>(status.st_size);
    const auto directory = ZARN_TRY(find_directory(file, file_size));
    // The offset is tested before the subtraction so that it cannot wrap, and subtracting avoids a
    // sum of offset and size that could overflow.
    if (!directory || directory->size > k_max_directory_bytes || directory->offset > file_size ||
        directory->size > file_size - directory->offset) {
        return damaged();
    }
    ZipDirectory read{.entry_count = directory->entries, .entries = {}};
    // Not an error here: the caller sees the excess by comparing `entry_count` with its own limit.
    if (directory->entries > max_entries) {
        return read;
    }
    const auto central = read_at(file, directory->offset, directory->size);
    if (!central) {
        return damaged();
    }
    std::string_view rest = *central;
    while (rest.size() >= 46 && little_endian(rest, 0, 4) == k_central_signature) {
        const size_t name_length = little_endian(rest, 28, 2);
        const size_t extra_length = little_endian(rest, 30, 2);
        const size_t entry_length = 46 + name_length + extra_length + little_endian(rest, 32, 2);
        // The limit is applied again to the entries actually found, since the declared count may
        // be lower. The length check also covers the name and extra field that are cut from `rest`
        // below.
        if (entry_length > rest.size() || read.entries.size() >= max_entries) {
            return damaged();
        }
        const auto size = zip64_field(rest, name_length, extra_length, 0);
        const auto offset = zip64_field(rest, name_length, extra_length, 2);
        if (!size || !offset) {
            return damaged();
        }
        const std::uint64_t flags = little_endian(rest, 8, 2);
        read.entries.push_back({.name = std::string(rest.substr(46, name_length)),
                                .unix_type = unix_type(rest),
                                .declared_size = *size,
                                .encrypted = (flags & 0x1) != 0,
                                .local_header_offset = *offset});
        rest.remove_prefix(entry_length);
    }
    return read;
}

Result<std::optional<std::vector<StoredZipName>>> stored_zip_names(const fs::Fd& file,
                                                                   std::uint64_t max_entries) {
    const auto directory = ZARN_TRY(read_zip_directory(file, max_entries));
    if (!directory) {
        return std::nullopt;
    }
    // Must come before the loop: over the limit `entries` is empty, and an empty list of names
    // would look like success.
    if (directory->entry_count > max_entries) {
        return fail("more than {} entries", max_entries);
    }
    std::vector<StoredZipName> names;
    for (const ZipDirectoryEntry& entry : directory->entries) {
        // Each entry adds two names, the central one and then the local one, even when they are
        // equal, so three entries give six.
        names.push_back({entry.name, entry.unix_type});
        const auto local = read_at(file, entry.local_header_offset, 30);
        if (!local || little_endian(*local, 0, 4) != k_local_signature) {
            return damaged();
        }
        // The name follows the 30 fixed bytes of the local header. Its length is a two-byte field,
        // so this buffer is at most 65535 bytes.
        const auto local_name = read_at(file, entry.local_header_offset + 30, little_endian(*local, 26, 2));
        if (!local_name) {
            return damaged();
        }
        names.push_back({*local_name});
    }
    return names;
}

}  // namespace zarn::platform::archive
