/*
 * Answers a request to read one installed library with a JSON listing, a page of one file, or all
 * its texts at once. A request passes an identity check, then the search for a folder whose digest
 * matches, then a single walk that gathers sizes and the texts needed. The digest is computed
 * again after the walk, and the result is dropped if it no longer matches. The three answer
 * builders work from the gathered Walk alone and do not go back to disk.
 */
#include "app/ai/library_candidates/library_source.hpp"

#include <algorithm>
#include <map>
#include <regex>
#include <vector>

#include "app/quality/content/package_content.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::ai::library_candidates {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

constexpr quality::LocalPackageLimits k_readable_library_limits{
    .max_files = 4096, .max_file_bytes = 8'000'000, .max_total_bytes = 64'000'000};
// Applies just to files whose text is read. A listing reads no text, so it still names a larger
// file with its size.
constexpr std::uint64_t k_max_read_file_bytes = 256'000;
constexpr std::size_t k_listing_page = 40;
// Counted in characters, while the bundle limit below counts UTF-8 bytes. A full page of
// three-byte characters is 30,000 bytes long.
constexpr std::size_t k_page_characters = 10'000;
constexpr std::size_t k_max_bundle_files = 32;
constexpr std::size_t k_max_bundle_bytes = 480'000;

// The package id becomes a path component, so the pattern admits no separator and no leading dot.
// Dots are allowed later in the name, which is why ".." needs its own search: "lib..name" fits the
// pattern and is still refused. The digest must be lowercase because it is compared as a plain
// string later on.
Result<void> check_identity(const LibrarySourceRequest& request) {
    static const std::regex package_id("^[A-Za-z0-9][A-Za-z0-9_.-]{0,127}$");
    static const std::regex digest("^[a-f0-9]{64}$");
    if (!std::regex_match(request.package_id, package_id) ||
        request.package_id.find("..") != std::string::npos ||
        !std::regex_match(request.content_sha256, digest)) {
        return fail(std::string(k_library_identity_invalid));
    }
    return {};
}

// The copy of the library with the requested digest: the scope's first, then the global one.
Result<fs::path> matching_library_folder(const fs::path& libraries_root, std::string_view scope,
                                         const LibrarySourceRequest& request) {
    for (const fs::path& folder :
         {libraries_root / scope / request.package_id, libraries_root / request.package_id}) {
        // A missing folder is no error here; the search goes on to the next place.
        if (!disk::is_folder(folder, disk::Links::own)) {
            continue;
        }
        ZARN_TRY(quality::check_local_package_limits(folder, k_readable_library_limits));
        // A copy with another digest is passed over, so a differing scoped copy does not hide a
        // global one that matches. The limits are checked first, before the folder is hashed.
        if (ZARN_TRY(quality::compute_package_content_sha256(folder)) == request.content_sha256) {
            return folder;
        }
    }
    return fail(std::string(k_library_not_found));
}

struct ListedFile {
    std::string path;
    std::uint64_t bytes = 0;
};

// What one pass over the library yields. `files` keeps the order of the walk, `texts` is sorted by
// path and stays empty for a plain listing, and `text_bytes` is the summed size of the texts read.
struct Walk {
    std::vector<ListedFile> files;
    std::map<std::string, std::string> texts;
    std::size_t text_bytes = 0;
};

// The size noted by the walk rejects a large file without opening it; the bounded read covers a
// file that has grown since. Valid UTF-8 is required because paging steps through the text
// character by character.
Result<std::string> read_source_text(const fs::path& file, std::uint64_t bytes) {
    if (bytes > k_max_read_file_bytes) {
        return fail(std::string(k_source_too_large));
    }
    std::string text = ZARN_TRY(platform::fs::read_regular_file_bounded(file, k_max_read_file_bytes));
    if (!text::is_valid_utf8(text)) {
        return fail(std::string(k_source_not_utf8));
    }
    return text;
}

// Every regular file whose relative path does not begin with ".", in name order folder by folder; the
// texts of those the request reads.
Result<Walk> walk_library(const fs::path& folder, const LibrarySourceRequest& request) {
    namespace pfs = platform::fs;
    Walk walk;
    const std::string root = folder.native();
    const std::vector<pfs::EntryIdentity> entries =
        pfs::walk_tree(folder, {.links = pfs::WalkLinks::record}, [&root](const pfs::EntryIdentity& entry) {
            return entry.relative_to(root).starts_with('.') ? pfs::WalkStep::stay_out : pfs::WalkStep::enter;
        });
    for (const pfs::EntryIdentity& entry : entries) {
        // A folder that cannot be listed fails the whole request, so a partial listing is not
        // passed off as a complete one.
        if (entry.unlisted) {
            return fail("cannot list {}: {}", entry.path, entry.error.text());
        }
        std::string relative = text::to_valid_utf8(std::string(entry.relative_to(root)));
        // Paths are brought to one form before they are compared with the request and put into
        // JSON. The requested path itself is not converted.
        std::ranges::replace(relative, '\\', '/');
        // The dot test looks at the start of the whole relative path, so ".git" is left out but
        // "src/.hidden.h" is kept.
        if (entry.level == 0 || relative.starts_with('.') || entry.kind != pfs::WalkKind::file) {
            continue;
        }
        const std::uint64_t bytes = entry.version->own.size;
        // An absent path equals no string, so a listing reads nothing here. For a bundle, one file
        // that is too large or not UTF-8 fails the entire request.
        if (request.bundle || request.path == relative) {
            std::string text = ZARN_TRY(read_source_text(entry.path, bytes));
            walk.text_bytes += text.size();
            // `relative` is copied as the key here because it is moved into the file list just
            // below.
            walk.texts.emplace(relative, std::move(text));
        }
        walk.files.push_back({std::move(relative), bytes});
    }
    return walk;
}

// JSON null marks the last page. With 41 files, offset 0 gives 40, and offset 40 gives 80, which
// is past the end and becomes null.
json::Value next_offset(std::uint64_t next, std::size_t count) {
    return next < count ? json::Value(next) : json::Value();
}

json::Value listing(const LibrarySourceRequest& request, const Walk& walk) {
    json::Array files;
    // An offset past the end gives an empty list, not an error as it does for a file page.
    for (std::size_t index = request.offset; index < walk.files.size() && files.size() < k_listing_page;
         ++index) {
        json::Object file;
        file.set("bytes", walk.files[index].bytes);
        file.set("path", walk.files[index].path);
        files.emplace_back(std::move(file));
    }
    json::Object result;
    result.set("contentSha256", request.content_sha256);
    result.set("files", std::move(files));
    result.set("nextOffset", next_offset(request.offset + k_listing_page, walk.files.size()));
    result.set("note", k_listing_note);
    result.set("packageId", request.package_id);
    return result;
}

// The byte position of character `count` of `text`, or none when it has fewer characters.
std::optional<std::size_t> byte_of_character(std::string_view text, std::uint64_t count) {
    std::size_t at = 0;
    for (std::uint64_t seen = 0; seen < count; ++seen) {
        // The end of the text is itself a valid position: for "ab", count 2 gives 2 and count 3
        // gives none.
        if (at >= text.size()) {
            return std::nullopt;
        }
        at += text::decode_utf8(text, at).length;
    }
    return at;
}

Result<json::Value> file_page(const LibrarySourceRequest& request, const Walk& walk) {
    const auto text = walk.texts.find(*request.path);
    if (text == walk.texts.end()) {
        return fail(std::string(k_no_such_source));
    }
    const std::optional<std::size_t> begin = byte_of_character(text->second, request.offset);
    if (!begin) {
        return fail(std::string(k_page_out_of_range));
    }
    const std::string_view rest = std::string_view(text->second).substr(*begin);
    // No position means that fewer characters remain than a page holds, so the page runs to the
    // end. If exactly 10,000 remain, `end` equals the size of the rest and no further page is
    // announced.
    const std::size_t end = byte_of_character(rest, k_page_characters).value_or(rest.size());
    json::Object result;
    result.set("content", rest.substr(0, end));
    result.set("contentSha256", request.content_sha256);
    // Taken over the whole file, so it is the same on each page of it.
    result.set("fileSha256", hash::sha256_hex(text->second));
    result.set("nextOffset",
               end < rest.size() ? json::Value(request.offset + k_page_characters) : json::Value());
    result.set("packageId", request.package_id);
    result.set("path", *request.path);
    return result;
}

// Both limits are inclusive: 32 files or 480,000 bytes still pass. The walk is taken by value so
// that the texts can be moved into the answer.
Result<json::Value> bundle(const LibrarySourceRequest& request, Walk walk) {
    if (!request.package_id.starts_with("zarn_ai_") || walk.texts.size() > k_max_bundle_files ||
        walk.text_bytes > k_max_bundle_bytes) {
        return fail(std::string(k_bundle_not_bounded));
    }
    json::Object files;
    for (auto& [path, text] : walk.texts) {
        files.set(path, std::move(text));
    }
    json::Object result;
    result.set("contentSha256", request.content_sha256);
    result.set("files", std::move(files));
    result.set("packageId", request.package_id);
    return result;
}

}  // namespace

Result<json::Value> read_library_source(const fs::path& libraries_root,
                                        const std::function<Result<std::string>()>& scope,
                                        const LibrarySourceRequest& request) {
    ZARN_TRY(check_identity(request));
    const std::string scope_folder = ZARN_TRY(scope());
    const fs::path folder = ZARN_TRY(matching_library_folder(libraries_root, scope_folder, request));
    Walk walk = ZARN_TRY(walk_library(folder, request));
    if (ZARN_TRY(quality::compute_package_content_sha256(folder)) != request.content_sha256) {
        return fail(std::string(k_library_changed_while_reading));
    }
    // Tested before the path, so a request that carries both gets the bundle.
    if (request.bundle) {
        return bundle(request, std::move(walk));
    }
    if (!request.path) {
        return listing(request, walk);
    }
    return file_page(request, walk);
}

}  // namespace zarn::app::ai::library_candidates
