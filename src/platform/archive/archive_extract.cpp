/*
 * Unpacks a tar or ZIP archive by streaming its entries through libarchive into a staging folder,
 * then renaming that folder into place. The public calls open the file, check the stored ZIP
 * names, load the library, open a reader and create the folder, in that order. An Extraction then
 * pulls one header at a time, checks the entry's kind and name, maps the name to a path and copies
 * the data, carrying totals, the root name and the paths seen from entry to entry. The first error
 * ends the run and comes back as a Result, and ownership of the staging folder is given up only
 * after the rename.
 */
#include "platform/archive/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/quoted.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/archive/zip_names.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/fs/temp_file.hpp"
#include "platform/shared_library/shared_library.hpp"

namespace zarn::platform::archive {

namespace {

// Serves both as the block size libarchive reads from the descriptor and as the size of the buffer
// that receives unpacked data.
constexpr size_t k_chunk_bytes = 64 * 1024;

// An extraction's staging folder beside its destination: "." + name + ".zarn-extract-" + 32 hex digits.
constexpr std::string_view k_staging_prefix = ".";
// The sweep recognises abandoned folders by this text, so building and matching names must share
// it. A destination "1.0" is staged as ".1.0.zarn-extract-" followed by the digits.
constexpr std::string_view k_staging_marker = ".zarn-extract-";
constexpr std::size_t k_staging_digits = 32;

std::string staging_suffix(std::string_view digits) {
    return std::string(k_staging_marker) + std::string(digits);
}

// The part after the prefix: a destination name, the marker and the digits.
bool is_staging_part(std::string_view part) {
    // The marker has 14 characters and the digits 32, so a part of 46 or fewer has no room for a
    // destination name. The test also keeps the subtractions below from wrapping around.
    if (part.size() <= k_staging_marker.size() + k_staging_digits) {
        return false;
    }
    // Taken from the end, because the destination name in front has no fixed length and may itself
    // contain the marker. Only lower-case hex digits match.
    const std::string_view digits = part.substr(part.size() - k_staging_digits);
    return part.substr(0, part.size() - k_staging_digits).ends_with(k_staging_marker) &&
           std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
// Below this many unpacked bytes the expansion ratio is not checked: tiny archives of text compress
// better than any package.
constexpr std::uint64_t k_expansion_floor = 1024 * 1024;

// libarchive is loaded on the first extraction: it brings compression and XML libraries (and ICU
// through them) that programs linking this code but extracting nothing should not load at start-up.
struct LibArchive {
    // The function pointers below are looked up in this library, so it is stored with them and
    // moves with them.
    SharedLibrary library;
    // decltype does not evaluate its operand, so each member takes its exact signature from the
    // libarchive headers without making the program link against the function.
    decltype(&(archive_read_new)) read_new = nullptr;
    decltype(&(archive_read_free)) read_free = nullptr;
    decltype(&(archive_read_support_filter_gzip)) read_support_filter_gzip = nullptr;
    decltype(&(archive_read_support_filter_bzip2)) read_support_filter_bzip2 = nullptr;
    decltype(&(archive_read_support_filter_xz)) read_support_filter_xz = nullptr;
    decltype(&(archive_read_support_format_tar)) read_support_format_tar = nullptr;
    decltype(&(archive_read_support_format_zip)) read_support_format_zip = nullptr;
    decltype(&(archive_read_open_fd)) read_open_fd = nullptr;
    decltype(&(archive_read_next_header)) read_next_header = nullptr;
    decltype(&(archive_read_data)) read_data = nullptr;
    decltype(&(archive_error_string)) error_string = nullptr;
    decltype(&(archive_entry_pathname_utf8)) entry_pathname_utf8 = nullptr;
    decltype(&(archive_entry_pathname)) entry_pathname = nullptr;
    decltype(&(archive_entry_is_encrypted)) entry_is_encrypted = nullptr;
    decltype(&(archive_entry_filetype)) entry_filetype = nullptr;
    decltype(&(archive_entry_hardlink)) entry_hardlink = nullptr;
    decltype(&(archive_entry_perm)) entry_perm = nullptr;
    decltype(&(archive_entry_size_is_set)) entry_size_is_set = nullptr;
    decltype(&(archive_entry_size)) entry_size = nullptr;
};

// Fills the whole table or fails: the first symbol that cannot be found ends the load with its
// error, so a caller never gets a table with a null pointer in it.
Result<LibArchive> load_libarchive() {
    // The number is part of the library's soname, which stands for its binary interface. It has to
    // agree with the headers that supply the signatures.
    LibArchive api{ZARN_TRY(SharedLibrary::open("libarchive.so.13"))};
    const SharedLibrary& library = api.library;
    api.read_new = ZARN_TRY(library.function<decltype(api.read_new)>("archive_read_new"));
    api.read_free = ZARN_TRY(library.function<decltype(api.read_free)>("archive_read_free"));
    api.read_support_filter_gzip = ZARN_TRY(
        library.function<decltype(api.read_support_filter_gzip)>("archive_read_support_filter_gzip"));
    api.read_support_filter_bzip2 = ZARN_TRY(
        library.function<decltype(api.read_support_filter_bzip2)>("archive_read_support_filter_bzip2"));
    api.read_support_filter_xz =
        ZARN_TRY(library.function<decltype(api.read_support_filter_xz)>("archive_read_support_filter_xz"));
    api.read_support_format_tar =
        ZARN_TRY(library.function<decltype(api.read_support_format_tar)>("archive_read_support_format_tar"));
    api.read_support_format_zip =
        ZARN_TRY(library.function<decltype(api.read_support_format_zip)>("archive_read_support_format_zip"));
    api.read_open_fd = ZARN_TRY(library.function<decltype(api.read_open_fd)>("archive_read_open_fd"));
    api.read_next_header =
        ZARN_TRY(library.function<decltype(api.read_next_header)>("archive_read_next_header"));
    api.read_data = ZARN_TRY(library.function<decltype(api.read_data)>("archive_read_data"));
    api.error_string = ZARN_TRY(library.function<decltype(api.error_string)>("archive_error_string"));
    api.entry_pathname_utf8 =
        ZARN_TRY(library.function<decltype(api.entry_pathname_utf8)>("archive_entry_pathname_utf8"));
    api.entry_pathname = ZARN_TRY(library.function<decltype(api.entry_pathname)>("archive_entry_pathname"));
    api.entry_is_encrypted =
        ZARN_TRY(library.function<decltype(api.entry_is_encrypted)>("archive_entry_is_encrypted"));
    api.entry_filetype = ZARN_TRY(library.function<decltype(api.entry_filetype)>("archive_entry_filetype"));
    api.entry_hardlink = ZARN_TRY(library.function<decltype(api.entry_hardlink)>("archive_entry_hardlink"));
    api.entry_perm = ZARN_TRY(library.function<decltype(api.entry_perm)>("archive_entry_perm"));
    api.entry_size_is_set =
        ZARN_TRY(library.function<decltype(api.entry_size_is_set)>("archive_entry_size_is_set"));
    api.entry_size = ZARN_TRY(library.function<decltype(api.entry_size)>("archive_entry_size"));
    return api;
}

// The loaded library, or why it cannot be loaded.
Result<const LibArchive*> libarchive() {
    // A function-local static is initialised once, even when several threads arrive together. A
    // failure is kept as well: later calls return the same error without another attempt to load.
    static const Result<LibArchive> loaded = load_libarchive();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    return &*loaded;
}

// Carries the function table because archive_read_free is known only at run time. unique_ptr does
// not call its deleter for a null pointer, so an empty reader never touches the table.
struct ArchiveDeleter {
    const LibArchive* api = nullptr;
    void operator()(struct archive* reader) const { api->read_free(reader); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveDeleter>;

// Matches "C:/evil" and also "c:x", which has no slash. A colon further along, as in "ab:c", is
// not a drive.
bool is_drive_name(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

std::string join_components(const std::vector<std::string>& components) {
    return fmt::format("{}", fmt::join(components, "/"));
}

// Builds the one message form shared by refusals from the stored ZIP names and from libarchive's
// entries. The name is quoted and escaped, so a NUL in it shows as \0 instead of cutting the text
// short.
std::unexpected<Error> refused_entry(const std::filesystem::path& archive, std::string_view name,
                                     std::string_view reason) {
    return fail("Cannot extract {}: entry {} {}", archive.string(),
                text::debug_quoted_text(name, text::NulEscape::short_form), reason);
}

// An overflowing product becomes the largest value, so a very large expansion limit acts as no
// limit. Wrapping around would turn it into an arbitrary small one.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Everything the extraction of one archive needs to remember between entries.
class Extraction {
public:
    // The limit is fixed once from the archive's size. With 50 times allowed, a 1,000-byte archive
    // would get 50,000 bytes, which the floor raises to 1,048,576; a 1 MiB archive gets 50 MiB.
    Extraction(const LibArchive& api, const ExtractRequest& request, const std::filesystem::path& staging,
               std::uint64_t archive_bytes)
        : m_api(api),
          m_request(request),
          m_staging(staging),
          m_expansion_limit(
              std::max(k_expansion_floor, saturating_product(request.limits.max_expansion, archive_bytes))) {}

    Result<void> run(struct archive* reader);
    const ExtractSummary& summary() const { return m_summary; }

private:
    Result<void> take_entry(struct archive* reader, struct archive_entry* entry);
    Result<std::vector<std::string>> placed_components(std::string_view name, bool is_folder);
    Result<void> write_file(struct archive* reader, struct archive_entry* entry, std::string_view name,
                            const std::filesystem::path& target);
    std::unexpected<Error> refuse(std::string_view name, std::string_view reason) const;
    std::unexpected<Error> read_failure(struct archive* reader) const;

    // These three are references, so the table, the request and the staging path must outlive the
    // extraction.
    const LibArchive& m_api;
    const ExtractRequest& m_request;
    const std::filesystem::path& m_staging;
    const std::uint64_t m_expansion_limit;
    // Grows while data is read, so after a failed run it holds partial counts. The caller reads it
    // only when run succeeded.
    ExtractSummary m_summary;
    // Counts each header taken, including folders and the root folder that stripping drops.
    std::uint64_t m_entries = 0;
    // Stays empty until the first entry is placed under RootFolder::strip; with RootFolder::keep
    // it is never set.
    std::optional<std::string> m_root;
    // Holds the joined paths after "." steps and the root are gone, so "pkg/a" and "pkg/./a" both
    // become "a" and collide when the root is stripped.
    std::set<std::string, std::less<>> m_seen;
};

std::unexpected<Error> Extraction::refuse(std::string_view name, std::string_view reason) const {
    return refused_entry(m_request.archive, name, reason);
}

std::unexpected<Error> Extraction::read_failure(struct archive* reader) const {
    const char* reason = m_api.error_string(reader);
    return fail("Cannot extract {}: {}", m_request.archive.string(),
                reason != nullptr ? reason : "unreadable archive");
}

Result<void> Extraction::run(struct archive* reader) {
    for (;;) {
        struct archive_entry* entry = nullptr;
        // The entry belongs to the reader and is valid only until the next header is read, so
        // take_entry has to finish with it first. Reading the next header also skips data that was
        // left unread.
        const int status = m_api.read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) {
            return {};
        }
        // libarchive's status codes are negative and get lower as they get worse. A warning still
        // delivers a usable entry, so only codes below ARCHIVE_WARN stop the run.
        if (status < ARCHIVE_WARN) {
            return read_failure(reader);
        }
        ZARN_TRY(take_entry(reader, entry));
    }
}

// Turns an entry name into path steps below the staging folder. An empty list is a valid result
// and means the entry was the stripped root itself.
Result<std::vector<std::string>> Extraction::placed_components(std::string_view name, bool is_folder) {
    auto components = entry_components(name);
    if (!components) {
        return refuse(name, components.error().message);
    }
    if (m_request.root == RootFolder::keep) {
        return components;
    }
    // entry_components never returns an empty list on success, so front() is valid here. The first
    // entry sets the root, and later ones must match it exactly.
    if (m_root && *m_root != components->front()) {
        return fail("Cannot extract {}: the archive has more than one root folder",
                    m_request.archive.string());
    }
    m_root = components->front();
    // A file with a single step stands where the root folder should be, and nothing would be left
    // of its name after stripping. A folder with a single step is the root entry and passes.
    if (components->size() == 1 && !is_folder) {
        return fail("Cannot extract {}: the archive has more than one root folder",
                    m_request.archive.string());
    }
    // "pkg-1.0/bin/tool" becomes bin and tool, while "pkg-1.0/" becomes the empty list.
    components->erase(components->begin());
    return components;
}

// Checks run from cheap to costly, and nothing is created on disk until the kind, the name and the
// duplicate test have passed.
Result<void> Extraction::take_entry(struct archive* reader, struct archive_entry* entry) {
    const char* raw_name = m_api.entry_pathname_utf8(entry);
    // The UTF-8 form is null when the stored name cannot be converted; the plain form is tried
    // next. If both are null the name becomes empty, which entry_components refuses.
    if (raw_name == nullptr) {
        raw_name = m_api.entry_pathname(entry);
    }
    const std::string name = raw_name != nullptr ? raw_name : "";
    // The count goes up before the comparison, so a limit of 10 accepts ten entries and fails on
    // the eleventh.
    if (++m_entries > m_request.limits.max_entries) {
        return fail("Cannot extract {}: more than {} entries", m_request.archive.string(),
                    m_request.limits.max_entries);
    }
    if (m_api.entry_is_encrypted(entry)) {
        return refuse(name, "is encrypted");
    }
    const auto kind = m_api.entry_filetype(entry);
    // libarchive reports a hard link through its own field and not as a file type, so testing the
    // kind alone would miss it.
    if (m_api.entry_hardlink(entry) != nullptr || kind == AE_IFLNK) {
        return refuse(name, "is a link");
    }
    if (kind != AE_IFREG && kind != AE_IFDIR) {
        return refuse(name, "is not a regular file or folder");
    }
    const auto components = ZARN_TRY(placed_components(name, kind == AE_IFDIR));
    if (components.empty()) {
        return {};  // the stripped root folder itself
    }
    const std::string key = join_components(components);
    if (!m_seen.insert(key).second) {
        return refuse(name, "is a duplicate");
    }
    // The key is relative and holds no "..", "." or empty step, so the target lies below the
    // staging folder.
    const std::filesystem::path target = m_staging / key;
    std::error_code error;
    // Archives may list a file without listing its folders, so parents are made on demand. A
    // folder that is already there is not an error, which lets a folder entry follow the files
    // inside it.
    std::filesystem::create_directories(kind == AE_IFDIR ? target : target.parent_path(), error);
    if (error) {
        return refuse(name, fmt::format("cannot be created: {}", error.message()));
    }
    if (kind == AE_IFDIR) {
        return {};
    }
    return write_file(reader, entry, name, target);
}

Result<void> Extraction::write_file(struct archive* reader, struct archive_entry* entry,
                                    std::string_view name, const std::filesystem::path& target) {
    // Only the question of whether anyone may execute the file survives: 0700 gives 0755, and 0640
    // gives 0644. Set-user-ID and similar bits are dropped, and the process umask still applies.
    const mode_t mode = (m_api.entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    // O_EXCL also catches a second entry that names an existing file or folder.
    fs::Fd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) {
        // m_seen lists entries, not the parents made on demand. After "pkg/a/b", a file "pkg/a"
        // passes that test and is caught here, because the folder already exists.
        return refuse(name, errno == EEXIST ? "is a duplicate" : fs::last_system_error().error().text());
    }
    const bool size_declared = m_api.entry_size_is_set(entry) != 0;
    // Means something only when size_declared is true; a size that is not set reads as 0.
    const auto declared = static_cast<std::uint64_t>(m_api.entry_size(entry));
    std::uint64_t written = 0;
    auto buffer = std::make_unique<char[]>(k_chunk_bytes);
    for (;;) {
        // Returns the number of bytes unpacked, 0 at the end of this entry's data, or a negative
        // status on failure.
        const la_ssize_t count = m_api.read_data(reader, buffer.get(), k_chunk_bytes);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            return read_failure(reader);
        }
        // Both counts rise before the limits are tested and the write comes last, so the chunk
        // that crosses a limit never reaches the disk.
        written += static_cast<std::uint64_t>(count);
        m_summary.bytes += static_cast<std::uint64_t>(count);
        if (size_declared && written > declared) {
            return refuse(name, "holds more bytes than it declares");
        }
        if (m_summary.bytes > m_request.limits.max_total_bytes) {
            return fail("Cannot extract {}: more than {} bytes", m_request.archive.string(),
                        m_request.limits.max_total_bytes);
        }
        // Compares the total over the entries so far, so many small files that unpack well are
        // caught just as one large file is.
        if (m_summary.bytes > m_expansion_limit) {
            return fail("Cannot extract {}: it unpacks to more than {} times its own size",
                        m_request.archive.string(), m_request.limits.max_expansion);
        }
        if (auto result = fs::write_all(file, std::string_view(buffer.get(), static_cast<size_t>(count)));
            !result) {
            return refuse(name, fmt::format("cannot be written: {}", result.error().text()));
        }
    }
    // Reached only after the last chunk was written, so folders and partly written files do not
    // count.
    ++m_summary.files;
    return {};
}

// libarchive hides some hostile ZIP entries (see stored_zip_names); the stored names decide.
Result<void> check_stored_zip_names(const ExtractRequest& request, const fs::Fd& file) {
    auto names = stored_zip_names(file, request.limits.max_entries);
    if (!names) {
        return fail("Cannot extract {}: {}", request.archive.string(), names.error().message);
    }
    // An empty optional becomes an empty list, so the loop does nothing and the check passes.
    // value_or returns a new vector, which the range-for keeps alive until the loop ends.
    for (const StoredZipName& stored : names->value_or(std::vector<StoredZipName>{})) {
        const auto refuse = [&](std::string_view reason) {
            return refused_entry(request.archive, stored.name, reason);
        };
        if (stored.name.find('\\') != std::string::npos) {
            return refuse("has a backslash in its name");
        }
        if (stored.name.find('\0') != std::string::npos) {
            return refuse("has a NUL character in its name");
        }
        if (stored.unix_type == S_IFLNK) {
            return refuse("is a link");
        }
        // A type of 0 is let through here; take_entry still tests the kind that libarchive
        // reports.
        if (stored.unix_type != 0 && stored.unix_type != S_IFREG && stored.unix_type != S_IFDIR) {
            return refuse("is not a regular file or folder");
        }
    }
    return {};
}

Result<ArchiveReader> open_reader(const LibArchive& api, const std::filesystem::path& archive,
                                  const fs::Fd& file) {
    // Owned from the start, so the error returns below free the reader as well.
    ArchiveReader reader(api.read_new(), ArchiveDeleter{&api});
    if (!reader) {
        return fail("Cannot extract {}: out of memory", archive.string());
    }
    api.read_support_filter_gzip(reader.get());
    api.read_support_filter_bzip2(reader.get());
    api.read_support_filter_xz(reader.get());
    api.read_support_format_tar(reader.get());
    api.read_support_format_zip(reader.get());
    // libarchive does not close a descriptor opened this way. The caller's Fd keeps ownership and
    // must stay open for as long as entries are read.
    if (api.read_open_fd(reader.get(), file.get(), k_chunk_bytes) != ARCHIVE_OK) {
        const char* reason = api.error_string(reader.get());
        return fail("Cannot extract {}: {}", archive.string(),
                    reason != nullptr ? reason : "unreadable archive");
    }
    return reader;
}

}  // namespace

Result<std::vector<std::string>> entry_components(std::string_view name) {
    if (name.empty()) {
        return fail("has an empty name");
    }
    if (name.find('\\') != std::string_view::npos) {
        return fail("has a backslash in its name");
    }
    if (name.starts_with('/')) {
        return fail("has an absolute name");
    }
    if (is_drive_name(name)) {
        return fail("names a drive");
    }
    std::vector<std::string> components;
    size_t start = 0;
    // The bound is inclusive so that the piece after the last slash is looked at too. "a/./b//c/"
    // gives a, ".", b, an empty piece, c and an empty piece, of which a, b and c are kept.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        // Refused and not resolved, so even "a/.." fails although it would stay inside the folder.
        if (part == "..") {
            return fail("leaves the destination folder");
        }
        if (!part.empty() && part != ".") {
            components.emplace_back(part);
        }
        start = end + 1;
    }
    // Reached by names made only of dropped steps, such as "./". Callers rely on success meaning
    // at least one component.
    if (components.empty()) {
        return fail("has an empty name");
    }
    return components;
}

void remove_abandoned_extractions(const fs::SweptFolder& folder) {
    fs::remove_abandoned_folders(folder, k_staging_prefix, is_staging_part);
}

Result<ExtractSummary> extract_archive(const ExtractRequest& request) {
    return extract_open_archive(ZARN_TRY(fs::open_regular_no_follow(request.archive)), request);
}

Result<ExtractSummary> extract_open_archive(const fs::Fd& file, const ExtractRequest& request) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link at the destination counts as
    // existing. If the lookup itself fails, the type is not not_found either, and the extraction
    // is refused.
    if (std::filesystem::symlink_status(request.destination, error).type() !=
        std::filesystem::file_type::not_found) {
        return fail("Cannot extract {}: {} already exists", request.archive.string(),
                    request.destination.string());
    }
    const std::filesystem::path parent = request.destination.parent_path();
    std::filesystem::create_directories(parent, error);
    if (error) {
        return fail("Cannot create {}: {}", parent.string(), error.message());
    }
    // Its size is the base of the expansion limit.
    struct stat status {};
    // libarchive reads on from the descriptor's offset, where a caller's own read of it ended.
    if (::fstat(file.get(), &status) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) {
        return fail("Cannot extract {}: {}", request.archive.string(),
                    fs::last_system_error().error().text());
    }
    // Runs before the staging folder is made, so a refusal here has nothing to clean up.
    ZARN_TRY(check_stored_zip_names(request, file));
    const LibArchive& api = *ZARN_TRY(libarchive());
    ArchiveReader reader = ZARN_TRY(open_reader(api, request.archive, file));

    // A random part in the name keeps two extractions to the same destination out of each other's
    // staging folder.
    const uuid::Uuid unique = ZARN_TRY(uuid::random_uuid_v4());
    const std::filesystem::path staging_path =
        parent / fmt::format("{}{}{}", k_staging_prefix, request.destination.filename().string(),
                             staging_suffix(uuid::to_simple_text(unique)));
    // Also returns false when the folder already exists, so the OwnedFolder below never takes
    // over, and later deletes, a folder that this call did not make.
    if (!std::filesystem::create_directory(staging_path, error)) {
        return fail("Cannot create {}: {}", staging_path.string(), error.message());
    }
    // The entries are written into it; removed with everything in it unless it was moved into place.
    fs::OwnedFolder staging(staging_path);
    Extraction extraction(api, request, staging.path(), static_cast<std::uint64_t>(status.st_size));
    ZARN_TRY(extraction.run(reader.get()));
    // The destination was absent at the start but may have appeared during the extraction. This
    // rename then fails instead of replacing it, and the staging folder is removed.
    if (auto moved = fs::rename_no_replace(staging.path(), request.destination); !moved) {
        return fail("Cannot move {} into place: {}", request.destination.string(), moved.error().text());
    }
    // Must come after the rename: releasing earlier would leave the staging folder behind when the
    // move fails.
    staging.release();
    return extraction.summary();
}

}  // namespace zarn::platform::archive
