#include "cli/compile/build_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <expected>
#include <initializer_list>
#include <memory>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "cli/compile/content_digest.hpp"
#include "engine/sysroot/board_caches.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/kept_folder.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::cli::compile {

namespace {

namespace stdfs = std::filesystem;
using platform::fs::Fd;

constexpr std::string_view k_archive = "core.a";
constexpr std::string_view k_archive_digest = "core.a.sha256";
// "<digest> <name relative to the archive's folder>" per object; the objects sit beside it as "o<line>".
constexpr std::string_view k_object_list = "objects";
constexpr std::size_t k_object_list_limit = 1024 * 1024;
constexpr std::string_view k_counter = ".compilation_count";
// The folders of the cache's entries, which a purge renews and a clean removes.
constexpr std::array<std::string_view, 7> k_entry_folders{"cores",    "sketches",  "discovery", "units",
                                                          "searches", "libraries", "partitions"};

struct DurationUnit {
    std::string_view name;
    long double nanoseconds;
};

// Longer names first, so that "ms" is not read as "m".
constexpr DurationUnit k_duration_units[] = {
    {"ns", 1.0L}, {"us", 1e3L},   {"\xC2\xB5s", 1e3L}, {"\xCE\xBCs", 1e3L},
    {"ms", 1e6L}, {"h", 3.6e12L}, {"m", 6e10L},        {"s", 1e9L},
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// `build_path` followed by a separator or the end becomes "{build.path}".
std::string without_build_path(std::string text, std::string_view build_path) {
    if (build_path.empty()) {
        return text;
    }
    constexpr std::string_view k_placeholder = "{build.path}";
    std::size_t at = 0;
    while ((at = text.find(build_path, at)) != std::string::npos) {
        const std::size_t end = at + build_path.size();
        if (end == text.size() || text[end] == '/') {
            text.replace(at, build_path.size(), k_placeholder);
            at += k_placeholder.size();
        } else {
            at = end;
        }
    }
    return text;
}

bool is_real_folder(const stdfs::path& path) {
    const auto status = platform::fs::stat_no_follow(path);
    return status && S_ISDIR(status->st_mode);
}

// A real folder, created with mode 0700 when missing.
bool make_private_folder(const stdfs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return is_real_folder(path);
}

Result<void> write_new_file(const stdfs::path& path, std::string_view bytes) {
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return fail("{}: {}", path_text::to_forward_slash_path(path),
                    platform::fs::SystemError{errno}.text());
    }
    if (auto written = platform::fs::write_all(file, bytes); !written) {
        return fail("{}: {}", path_text::to_forward_slash_path(path), written.error().text());
    }
    return {};
}

using platform::fs::OwnedFolder;

// Folders of "cores" that are no entry: a publication's and a removal's, each held by its owner.
constexpr std::string_view k_publishing_prefix = ".publish-";
constexpr std::string_view k_discarding_prefix = ".discard-";
// The folder of "partitions" that a check's link writes its outputs to, held by its owner.
constexpr std::string_view k_checking_prefix = ".check-";

// A new, empty private folder "<prefix>XXXXXX" inside `parent`.
std::optional<stdfs::path> make_unique_folder(const stdfs::path& parent, std::string_view prefix) {
    std::string name = (parent / prefix).string() + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        return std::nullopt;
    }
    return stdfs::path(name);
}

// The part mkdtemp chose.
bool is_unique_part(std::string_view part) {
    return part.size() == 6 &&
           std::ranges::all_of(part, [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// The folder, flocked with `operation`; none when it cannot be locked.
Fd lock_folder(const stdfs::path& folder, int operation) {
    Fd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (handle.valid() && ::flock(handle.get(), operation) != 0) {
        handle.reset();
    }
    return handle;
}

// A new private folder "<prefix>XXXXXX" of `cores` that this process holds. It is made and taken under a
// shared lock of the cores folder, so that a sweep, which locks it exclusively, never finds it made
// and not yet held.
std::unique_ptr<OwnedFolder> make_held_folder(const stdfs::path& cores, std::string_view prefix) {
    const Fd making = lock_folder(cores, LOCK_SH);
    const auto made = make_unique_folder(cores, prefix);
    return made ? std::make_unique<OwnedFolder>(*made) : nullptr;
}

// Removes the folders named `prefixes` that what killed builds left in `cores`.
void sweep_abandoned_folders(const stdfs::path& cores, std::initializer_list<std::string_view> prefixes) {
    const Fd sweeping = lock_folder(cores, LOCK_EX);
    if (!sweeping.valid()) {
        return;
    }
    for (const std::string_view prefix : prefixes) {
        platform::fs::remove_abandoned_folders(cores, prefix, is_unique_part);
    }
}

// A damaged entry is moved out of the way first, so that no reader finds it half removed.
void discard_entry(const stdfs::path& entry) {
    if (const auto aside = make_held_folder(entry.parent_path(), k_discarding_prefix)) {
        std::error_code error;
        stdfs::rename(entry, aside->path() / "entry", error);
        return;
    }
    std::error_code error;
    stdfs::remove_all(entry, error);
}

// A real folder or file (no link) that only its owner, this user or root, can change.
bool is_closed(const stdfs::path& path, mode_t type) {
    const auto status = platform::fs::stat_no_follow(path);
    return status && (status->st_mode & S_IFMT) == type &&
           (status->st_uid == ::geteuid() || status->st_uid == 0) &&
           (status->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An entry of an extra folder that no one else could have planted or changed.
bool is_closed_entry(const stdfs::path& folder, std::string_view key) {
    const stdfs::path entry = folder / "cores" / key;
    return is_closed(folder, S_IFDIR) && is_closed(folder / "cores", S_IFDIR) && is_closed(entry, S_IFDIR) &&
           is_closed(entry / k_archive, S_IFREG) && is_closed(entry / k_archive_digest, S_IFREG) &&
           is_closed(entry / k_object_list, S_IFREG);
}

struct EntryCopy {
    enum Outcome { copied, missing, damaged, failed } outcome;
    std::optional<KeptDigest> archive;  // the copy's, when copied
};

// Copies `source` to `destination` through a temporary file beside it, when its content has `digest`.
// Checked on the copy, so what was verified is what the build uses. Answers the copy, named and open.
std::expected<platform::fs::TempFile, EntryCopy::Outcome> copy_verified(const stdfs::path& source,
                                                                        std::string_view digest,
                                                                        const stdfs::path& destination) {
    // The name is this process's alone; one that exists was left by a process that died with our id.
    const std::string name = fmt::format(".{}.{}.tmp", destination.filename().string(), ::getpid());
    std::error_code error;
    stdfs::remove(destination.parent_path() / name, error);
    auto copy = platform::fs::TempFile::create(destination.parent_path(), name);
    if (!copy) {
        return std::unexpected(EntryCopy::failed);  // the build folder, not the entry, is at fault
    }
    const auto file = platform::fs::open_regular_no_follow(source);
    if (!file || stream_digest(*file, &copy->file()) != digest) {
        return std::unexpected(EntryCopy::damaged);
    }
    if (!copy->move_into_place(destination.filename().string(), platform::fs::ExistingFile::replace,
                               platform::fs::Durability::rebuildable)) {
        return std::unexpected(EntryCopy::failed);
    }
    return std::move(*copy);
}

// A name of the object list: relative, below the archive's folder, without "." or ".." parts.
bool is_plain_relative_name(std::string_view name) {
    const stdfs::path path(name);
    if (name.empty() || path.is_absolute()) {
        return false;
    }
    return std::ranges::none_of(
        path, [](const stdfs::path& part) { return part.empty() || part == "." || part == ".."; });
}

// Copies the entry's objects into `folder`, each verified against the list. An object the list does not
// name shows a list cut short: the entry is damaged.
EntryCopy::Outcome copy_objects(const stdfs::path& entry, const stdfs::path& folder) {
    const auto list = platform::fs::read_regular_file_bounded(entry / k_object_list, k_object_list_limit);
    if (!list) {
        return EntryCopy::damaged;
    }
    std::size_t index = 0;
    for (std::size_t start = 0; start < list->size(); ++index) {
        const std::size_t end = list->find('\n', start);
        if (end == std::string::npos) {
            return EntryCopy::damaged;
        }
        const std::string_view line = std::string_view(*list).substr(start, end - start);
        start = end + 1;
        const std::size_t space = line.find(' ');
        if (space != 64 || !is_plain_relative_name(line.substr(space + 1))) {
            return EntryCopy::damaged;
        }
        const stdfs::path destination = folder / line.substr(space + 1);
        std::error_code error;
        stdfs::create_directories(destination.parent_path(), error);
        if (const auto copied =
                copy_verified(entry / fmt::format("o{}", index), line.substr(0, space), destination);
            !copied) {
            return copied.error();
        }
    }
    if (platform::fs::stat_no_follow(entry / fmt::format("o{}", index))) {
        return EntryCopy::damaged;
    }
    return EntryCopy::copied;
}

// Copies an entry's archive to `destination` when it matches the entry's digest.
EntryCopy copy_entry(const stdfs::path& entry, const stdfs::path& destination) {
    const auto status = platform::fs::stat_no_follow(entry);
    if (!status) {
        return {EntryCopy::missing, std::nullopt};
    }
    if (!S_ISDIR(status->st_mode)) {
        return {EntryCopy::damaged, std::nullopt};
    }
    const auto digest = platform::fs::read_regular_file_bounded(entry / k_archive_digest, 64);
    if (!digest) {
        return {EntryCopy::damaged, std::nullopt};
    }
    const auto copy = copy_verified(entry / k_archive, *digest, destination);
    if (!copy) {
        return {copy.error(), std::nullopt};
    }
    return {EntryCopy::copied, written_digest(copy->file(), destination, *digest)};
}

std::optional<unsigned> read_counter(const stdfs::path& file) {
    const auto text = platform::fs::read_regular_file_bounded(file, 32);
    unsigned value = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

// The counter only paces the purge: a lost update or a torn write costs nothing, so it is written in
// place rather than through a temporary file renamed over it on every build.
void write_counter(const stdfs::path& file, unsigned value) {
    (void)platform::fs::write_scratch_file(file, fmt::format("{}", value));
}

// Removes the entries last used before `oldest` (a link whenever it was made), but the one in use.
void remove_unused(const stdfs::path& folder, std::chrono::system_clock::time_point oldest,
                   const stdfs::path& in_use) {
    namespace disk = platform::fs::disk;
    const auto listed = platform::fs::folder_entries(folder);
    if (!listed) {
        return;
    }
    for (const platform::fs::FolderEntry& listed_entry : *listed) {
        const stdfs::path& entry = listed_entry.path;
        const disk::Entry own = disk::entry(entry, disk::Links::own);
        if (own.exists() && (own.kind == disk::Kind::link || disk::wall_time(own.modified) < oldest) &&
            entry != in_use) {
            std::error_code remove_error;
            stdfs::remove_all(entry, remove_error);
        }
    }
}

}  // namespace

std::optional<std::chrono::nanoseconds> parse_duration(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (std::all_of(text.begin(), text.end(), is_digit)) {
        long long value = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) {
            return std::nullopt;
        }
        return std::chrono::nanoseconds(value);
    }
    long double total = 0;
    while (!text.empty()) {
        std::size_t digits = 0;
        while (digits < text.size() && (is_digit(text[digits]) || text[digits] == '.')) {
            ++digits;
        }
        const std::string number(text.substr(0, digits));
        if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1) {
            return std::nullopt;
        }
        text.remove_prefix(digits);
        const auto* unit =
            std::find_if(std::begin(k_duration_units), std::end(k_duration_units),
                         [text](const DurationUnit& candidate) { return text.starts_with(candidate.name); });
        if (unit == std::end(k_duration_units)) {
            return std::nullopt;
        }
        text.remove_prefix(unit->name.size());
        total += std::stold(number) * unit->nanoseconds;
    }
    if (!std::isfinite(total) || total > static_cast<long double>(std::chrono::nanoseconds::max().count())) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(static_cast<long long>(total));
}

std::string core_cache_key(const CoreCacheInputs& inputs) {
    std::vector<std::string> fields{"zarn core archive 2", inputs.fqbn};
    for (const auto& command : inputs.commands) {
        fields.push_back(fmt::format("command {}", command.size()));
        for (const std::string& argument : command) {
            fields.push_back(without_build_path(argument, inputs.build_path));
        }
    }
    for (const auto& [name, identity] : inputs.files) {
        fields.push_back(name);
        fields.push_back(identity);
    }
    return fields_digest(fields);
}

Result<BuildCache> BuildCache::open(const BuildCacheSettings& settings) {
    const stdfs::path& folder = settings.folder;
    // The folders it makes on the way to the board's part are private as the part is.
    stdfs::path made;
    for (const stdfs::path& step : folder) {
        made /= step;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("Can't create the build cache {}: {}", path_text::to_forward_slash_path(folder),
                        platform::fs::SystemError{errno}.text());
        }
    }
    const Fd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!handle.valid() || platform::fs::disk::look(handle.get(), status) != 0) {
        return fail("The build cache is not a real folder: {}", path_text::to_forward_slash_path(folder));
    }
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail("The build cache is open to other users: {}", path_text::to_forward_slash_path(folder));
    }
    for (const char* part : {"cores", "sketches"}) {
        if (!make_private_folder(folder / part)) {
            return fail("The build cache is not a real folder: {}",
                        path_text::to_forward_slash_path(folder / part));
        }
    }
    return BuildCache(settings);
}

stdfs::path BuildCache::core_entry(std::string_view key) const {
    return m_settings.folder / "cores" / key;
}

stdfs::path BuildCache::discovery_entry(std::string_view key) const {
    return m_settings.folder / "discovery" / key;
}

stdfs::path BuildCache::sketch_unit_entry(std::string_view key) const {
    return m_settings.folder / "units" / key;
}

stdfs::path BuildCache::compiler_search_entry(std::string_view key) const {
    return m_settings.folder / "searches" / key;
}

stdfs::path BuildCache::library_index_entry(std::string_view key) const {
    return m_settings.folder / "libraries" / key;
}

stdfs::path BuildCache::link_partitions_entry(std::string_view key) const {
    return m_settings.folder / "partitions" / key;
}

std::unique_ptr<OwnedFolder> BuildCache::partition_check_folder() const {
    const stdfs::path partitions = m_settings.folder / "partitions";
    std::error_code error;
    stdfs::create_directories(partitions, error);
    sweep_abandoned_folders(partitions, {k_checking_prefix});
    return make_held_folder(partitions, k_checking_prefix);
}

std::optional<BuildCache::RestoredCore> BuildCache::restore_core(std::string_view key,
                                                                 const stdfs::path& destination) const {
    const stdfs::path entry = core_entry(key);
    switch (const auto restored = copy_entry(entry, destination); restored.outcome) {
        case EntryCopy::copied:
            mark_used(entry);
            return RestoredCore{*restored.archive, entry};
        case EntryCopy::damaged:
            discard_entry(entry);
            break;
        case EntryCopy::missing:
        case EntryCopy::failed:
            break;
    }
    for (const stdfs::path& folder : m_settings.extra_folders) {
        if (!is_closed_entry(folder, key)) {
            continue;
        }
        const stdfs::path extra = folder / "cores" / key;
        if (const auto restored = copy_entry(extra, destination); restored.outcome == EntryCopy::copied) {
            return RestoredCore{*restored.archive, extra};
        }
    }
    return std::nullopt;
}

bool BuildCache::restore_core_objects(const RestoredCore& restored, const stdfs::path& folder) const {
    const EntryCopy::Outcome copied = copy_objects(restored.entry, folder);
    if (copied == EntryCopy::damaged && restored.entry.parent_path() == m_settings.folder / "cores") {
        discard_entry(restored.entry);
    }
    return copied == EntryCopy::copied;
}

// An entry keeps two rules. Other builds see it whole or not at all: it is staged in a folder of its own
// beside the entries and appears by one rename, and what was written before the rename is what every
// process reads after it, however this one ends; a killed build leaves at most its staging folder,
// which the next publication removes. A later build never takes an entry that is not whole, even after
// the machine stopped before the entry's files reached the disk: every file is verified against the
// digests the entry holds when it is read, and an entry that falls short is removed as damaged. So no
// file and no folder needs flushing; an entry lost to a crash costs one compile of the core.
Result<stdfs::path> BuildCache::publish_core(std::string_view key, const stdfs::path& archive,
                                             const std::vector<stdfs::path>& objects) const {
    const stdfs::path cores = m_settings.folder / "cores";
    sweep_abandoned_folders(cores, {k_publishing_prefix, k_discarding_prefix});
    const auto held = make_held_folder(cores, k_publishing_prefix);
    if (!held) {
        return fail("Can't publish to the build cache {}: {}", path_text::to_forward_slash_path(cores),
                    platform::fs::SystemError{errno}.text());
    }
    OwnedFolder& staged = *held;
    const auto failed = [&staged](int code) {
        return fail("Can't publish to the build cache {}: {}",
                    path_text::to_forward_slash_path(staged.path()),
                    platform::fs::open_error_text(platform::fs::SystemError{code}));
    };
    // Copies a file into the staged entry; its digest, or the error number.
    const auto stage = [&](const stdfs::path& file,
                           std::string_view name) -> std::expected<std::string, int> {
        const auto source = platform::fs::open_ordinary_file(file, platform::fs::FinalLink::follow);
        if (!source) {
            return std::unexpected(source.error().code);
        }
        const Fd copy(::open((staged.path() / name).c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!copy.valid()) {
            return std::unexpected(errno);
        }
        const auto digest = stream_digest(*source, &copy);
        if (!digest) {
            return std::unexpected(errno);
        }
        return *digest;
    };
    std::string list;
    for (std::size_t index = 0; index < objects.size(); ++index) {
        const std::string name = objects[index].lexically_relative(archive.parent_path()).generic_string();
        if (!is_plain_relative_name(name)) {
            return fail("Can't publish to the build cache: {} lies outside the core folder",
                        path_text::to_forward_slash_path(objects[index]));
        }
        const auto digest = stage(objects[index], fmt::format("o{}", index));
        if (!digest) {
            return failed(digest.error());
        }
        list += fmt::format("{} {}\n", *digest, name);
    }
    ZARN_TRY(write_new_file(staged.path() / k_object_list, list));
    const auto digest = stage(archive, k_archive);
    if (!digest) {
        return failed(digest.error());
    }
    ZARN_TRY(write_new_file(staged.path() / k_archive_digest, *digest));
    const stdfs::path entry = core_entry(key);
    if (::rename(staged.path().c_str(), entry.c_str()) != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY) {
            return entry;  // another build published the same archive first
        }
        return failed(errno);
    }
    staged.release();
    count_kept(entry);
    return entry;
}

// The count is a hint, never a promise: an entry written again is counted twice and one of a killed
// build not at all. Every listing sets it to what the folder really holds, so neither lasts.
void BuildCache::count_kept(const stdfs::path& entry) const {
    platform::fs::count_kept({entry.parent_path(), m_settings.entry_folder_bytes, discard_entry}, entry,
                             platform::fs::kept_entry_bytes(entry));
}

void BuildCache::keep(const stdfs::path& entry, std::string_view text) const {
    // An entry that already holds the text is only used again: writing it would cost the file system a
    // new file for the same bytes, and count them twice against the budget.
    if (platform::fs::holds_exactly(entry, text)) {
        mark_used(entry);
        return;
    }
    std::error_code error;
    stdfs::create_directories(entry.parent_path(), error);
    if (platform::fs::write_file_atomically(entry, text, platform::fs::Durability::rebuildable)) {
        count_kept(entry);
    }
}

void BuildCache::count_compilation(const stdfs::path& in_use) const {
    if (m_settings.compilations_before_purge == 0) {
        return;
    }
    const stdfs::path counter = m_settings.folder / k_counter;
    const unsigned count = read_counter(counter).value_or(0) + 1;
    if (count < m_settings.compilations_before_purge) {
        write_counter(counter, count);
        return;
    }
    write_counter(counter, 0);
    const auto oldest = platform::fs::disk::wall_time(platform::fs::disk::now()) - m_settings.ttl;
    for (const std::string_view part : k_entry_folders) {
        remove_unused(m_settings.folder / part, oldest, in_use);
    }
}

stdfs::path default_build_folder(const stdfs::path& cache_folder, const stdfs::path& sketch_folder) {
    std::string digest = hash::sha256_hex(path_text::to_forward_slash_path(sketch_folder)).substr(0, 32);
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return cache_folder / "sketches" / digest;
}

Result<void> clean_build_cache(const stdfs::path& folder) {
    if (!is_real_folder(folder)) {
        return {};
    }
    std::vector<stdfs::path> parts{folder / k_counter, engine::sysroot::board_cache_parts_folder(folder)};
    for (const std::string_view part : k_entry_folders) {
        parts.push_back(folder / part);
        parts.push_back(platform::fs::kept_bytes_file(folder / part));
    }
    for (const stdfs::path& part : parts) {
        std::error_code error;
        stdfs::remove_all(part, error);
        if (error) {
            return fail("{}: {}", path_text::to_forward_slash_path(part), error.message());
        }
    }
    return {};
}

}  // namespace zarn::cli::compile
