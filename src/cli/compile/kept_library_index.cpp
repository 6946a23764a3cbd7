/*
 * Reads the libraries of each root, taking a folder's list from a cached record where its identity
 * still matches and scanning it otherwise. The identity is a digest over the folder's entries and
 * their properties files, computed on each read; it is stored in the record and compared before
 * the record's lines are trusted to stand for a scan. The cache key, by contrast, names only the
 * root and its location, so it stays the same when the contents change. A scan's result is
 * recorded only if its identity had settled.
 */
#include "cli/compile/kept_library_index.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::cli::compile {

namespace {

namespace pfs = platform::fs;

constexpr std::string_view k_header = "zarn-library-index-v1";
constexpr std::string_view k_end = "end";
constexpr std::size_t k_max_record_bytes = 4u * 1024 * 1024;

// What a scan of a folder of libraries depends on: every entry of the folder (a library folder's own
// identity changes with its entries) and every library's library.properties.
struct RootIdentity {
    std::string digest;
    bool settled = true;  // every part had changed last before the look began, so an equal one proves it
};

RootIdentity root_identity(const LibraryRoot& root) {
    // Taken before the first look, so that a part changed while the walk runs is measured against
    // a time before that change.
    const std::timespec started = pfs::file_clock_now();
    hash::Sha256 hash;
    RootIdentity identity;
    const auto add = [&](std::string_view path, const std::optional<pfs::FileVersion>& version, bool required) {
        hash.update_u64_le(path.size());
        hash.update(path);
        pfs::hash_version(hash, version);
        // A part with a version must have settled; one without a version spoils the result only if
        // it was required. Once false, the flag stays false.
        identity.settled = identity.settled && (version ? pfs::settled_for_reuse(*version, started) : !required);
    };
    hash.update(k_header);
    hash.update_u64_le(static_cast<std::uint64_t>(root.location));
    // Depth 1 yields the folder itself at level 0 and its direct entries at level 1; what lies
    // deeper counts only through the versions of those entries.
    const std::vector<pfs::EntryIdentity> entries =
        pfs::walk_tree(root.folder, {.depth = 1, .links = pfs::WalkLinks::follow});
    for (const pfs::EntryIdentity& entry : entries) {
        // The root may be missing without making the identity unsettled, but an entry that was
        // listed and has no version does.
        add(entry.path, entry.version, entry.level > 0);
        hash.update_u64_le(entry.unlisted ? 1 : 0);
        if (entry.level == 1 && entry.kind == pfs::WalkKind::folder) {
            const std::string properties = entry.path + "/library.properties";
            // A library may lack this file. Its absence is hashed too, so adding the file later
            // changes the digest.
            add(properties, pfs::file_version(properties, pfs::FinalLink::follow), false);
        }
    }
    identity.digest = hash.finish_hex();
    return identity;
}

// Tabs separate fields and line breaks separate libraries, and nothing is escaped, so a text
// holding either cannot be stored.
bool fits_a_line(std::string_view text) {
    return text.find_first_of("\t\n") == std::string_view::npos;
}

// The record: the identity, then one line a library (folder, folder name, name, version, layout and
// architectures); none when a text would not fit a line.
std::optional<std::string> record_text(std::string_view digest, const std::vector<Library>& libraries) {
    std::string text = fmt::format("{}\nidentity\t{}\n", k_header, digest);
    for (const Library& library : libraries) {
        std::vector<std::string> fields{"library", library.folder.string(), library.dir_name, library.name,
                                        library.version,
                                        library.layout == LibraryLayout::recursive ? "recursive" : "flat"};
        // Architectures go last because their number varies. A line may read, with tabs between
        // the fields: library, /l/Servo, Servo, Servo, 1.2, recursive, avr, sam.
        fields.insert(fields.end(), library.architectures.begin(), library.architectures.end());
        for (std::size_t at = 0; at < fields.size(); ++at) {
            if (!fits_a_line(fields[at])) {
                return std::nullopt;
            }
            text += (at == 0 ? "" : "\t") + fields[at];
        }
        text += "\n";
    }
    // The closing line lets `read_record` tell a whole record from one cut short.
    return text + std::string(k_end) + "\n";
}

// The libraries of a whole record of `digest`; none for any other text.
std::optional<std::vector<Library>> read_record(std::string_view text, std::string_view digest,
                                                LibraryLocation location) {
    std::vector<std::string_view> lines = text::split_lines(text);
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    // Three lines are the least a record has: header, identity and end, which is a folder without
    // libraries. A differing digest is handled like a damaged record, and both lead to a new scan.
    if (lines.size() < 3 || lines.front() != k_header || lines[1] != fmt::format("identity\t{}", digest) ||
        lines.back() != k_end) {
        return std::nullopt;
    }
    std::vector<Library> libraries;
    // Starts after the header and identity lines and stops before the end line.
    for (std::size_t at = 2; at + 1 < lines.size(); ++at) {
        const std::vector<std::string_view> fields = text::split_all(lines[at], '\t');
        if (fields.size() < 6 || fields[0] != "library") {
            return std::nullopt;
        }
        Library library;
        library.folder = std::string(fields[1]);
        library.dir_name = fields[2];
        library.name = fields[3];
        library.version = fields[4];
        library.layout = fields[5] == "recursive" ? LibraryLayout::recursive : LibraryLayout::flat;
        // The location is not in the line; it comes from the root and is part of both the cache
        // key and the identity.
        library.location = location;
        // With exactly six fields the range is empty and the library names no architecture.
        library.architectures.insert(fields.begin() + 6, fields.end());
        libraries.push_back(std::move(library));
    }
    return libraries;
}

std::vector<Library> read_root(const LibraryRoot& root, const BuildCache& cache) {
    // The identity is taken before the scan. If the folder changes between the two, the record
    // carries the older identity and the next compile does not match it.
    const RootIdentity identity = root_identity(root);
    hash::Sha256 key;
    key.update(k_header);
    key.update_u64_le(static_cast<std::uint64_t>(root.location));
    key.update(root.folder.string());
    const std::filesystem::path entry = cache.library_index_entry(key.finish_hex());
    // An entry that cannot be read or does not match is no error: control falls through to the
    // scan.
    if (const auto text = pfs::read_regular_file_bounded(entry, k_max_record_bytes)) {
        if (auto kept = read_record(*text, identity.digest, root.location)) {
            mark_used(entry);
            return std::move(*kept);
        }
    }
    std::vector<Library> libraries = scan_libraries({root});
    // A record of parts that changed lately could stand for a later change that kept their times.
    if (const auto text = record_text(identity.digest, libraries); text && identity.settled) {
        cache.keep(entry, *text);
    }
    return libraries;
}

}  // namespace

std::vector<Library> read_library_roots(const std::vector<LibraryRoot>& roots, const BuildCache* cache) {
    std::vector<Library> libraries;
    for (const LibraryRoot& root : roots) {
        // A root that is itself one library is read directly, as is every root when there is no
        // cache.
        std::vector<Library> found = cache && !root.single ? read_root(root, *cache) : scan_libraries({root});
        libraries.insert(libraries.end(), std::make_move_iterator(found.begin()),
                         std::make_move_iterator(found.end()));
    }
    return libraries;
}

}  // namespace zarn::cli::compile
