/*
 * Reads, walks and copies library folders. The small questions turn failures into empty answers,
 * while the copy reports its first error. `copy_library_tree` takes its entries from
 * `library_copy_entries`, which walks with the shared rules and step so that links below the
 * source are neither entered nor copied. `in_folded_order` rearranges a finished walk in memory
 * and relies on its depth-first order, where a folder comes right before its contents.
 */
#include "engine/libraries/library_fs.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <tuple>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

std::vector<stdfs::path> list_directory(const stdfs::path& folder) {
    std::vector<stdfs::path> entries;
    if (auto listed = platform::fs::folder_entries(folder)) {
        for (platform::fs::FolderEntry& entry : *listed) {
            entries.push_back(std::move(entry.path));
        }
    }
    return entries;
}

std::string lossy_file_name(const stdfs::path& path) {
    return text::to_valid_utf8(path.filename().native());
}

std::optional<std::string> lower_extension(const stdfs::path& path) {
    const std::string extension = path.extension().native();
    // A size below 2 covers both no extension and a lone dot: "name." gives ".", which has nothing
    // behind the dot. "Foo.CPP" gives "cpp".
    if (extension.size() < 2 || !text::is_valid_utf8(extension)) {
        return std::nullopt;
    }
    return text::to_ascii_lowercase(extension.substr(1));
}

bool file_name_is(const stdfs::path& path, std::string_view lower_name) {
    // Only the path's side is lower-cased, so a `lower_name` with a capital letter never matches.
    return text::to_ascii_lowercase(path.filename().native()) == lower_name;
}

std::optional<std::string> read_file_bounded(const stdfs::path& path, std::size_t max_bytes) {
    Result<std::string> bytes = platform::fs::read_file_following_links_bounded(path, max_bytes);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

platform::fs::WalkRules library_walk_rules(std::size_t depth, DotFolders dot_folders) {
    return {.depth = depth,
            .links = platform::fs::WalkLinks::follow,
            .enter_dot_folders = dot_folders == DotFolders::walk};
}

platform::fs::WalkStep library_walk_step(const platform::fs::EntryIdentity& entry) {
    // The walk rules follow links, so it is this answer that keeps a walk from descending through
    // one.
    return entry.link ? platform::fs::WalkStep::stay_out : platform::fs::WalkStep::enter;
}

bool is_real_folder_entry(const platform::fs::EntryIdentity& entry) {
    return entry.kind == platform::fs::WalkKind::folder && !entry.link;
}

bool is_plain_file_entry(const platform::fs::EntryIdentity& entry) {
    return entry.kind == platform::fs::WalkKind::file && !entry.link;
}

std::vector<platform::fs::EntryIdentity> library_copy_entries(const stdfs::path& source,
                                                              const LeaveOut& leave_out) {
    // `leave_out` is asked once for each entry: it may count what it names.
    std::set<std::string> left_out;
    std::vector<platform::fs::EntryIdentity> entries = platform::fs::walk_tree(
        source, library_walk_rules(platform::fs::k_whole_tree, DotFolders::walk),
        [&](const platform::fs::EntryIdentity& entry) {
            // The source itself is never offered to `leave_out`, and neither are links, which are
            // dropped anyway. An empty function is skipped, since calling it would throw.
            if (entry.level > 0 && !entry.link && leave_out && leave_out(entry)) {
                left_out.insert(entry.path);
                return platform::fs::WalkStep::stay_out;
            }
            return library_walk_step(entry);
        });
    // Staying out only stops the descent; the entry itself is still in the walk's result and is
    // removed here, by the recorded paths.
    std::erase_if(entries, [&left_out](const platform::fs::EntryIdentity& entry) {
        return entry.level > 0 && (entry.link || left_out.contains(entry.path));
    });
    return entries;
}

std::error_code copy_library_tree(const stdfs::path& source, const stdfs::path& destination,
                                  const LeaveOut& leave_out) {
    std::error_code error;
    stdfs::create_directories(destination, error);
    if (error) {
        return error;
    }
    // A folder comes before its contents, so the parent of each target exists by the time a file
    // is copied. An error leaves behind what was copied so far.
    for (const platform::fs::EntryIdentity& entry : library_copy_entries(source, leave_out)) {
        const stdfs::path target = destination / stdfs::path(entry.relative_to(source.native()));
        if (entry.kind == platform::fs::WalkKind::folder) {
            if (entry.level > 0) {
                stdfs::create_directories(target, error);
            }
            // A folder that could not be listed would otherwise pass for an empty one and leave a
            // copy that lacks files.
            if (!error && entry.unlisted) {
                error = std::error_code(entry.listing_error().code, std::generic_category());
            }
        } else if (entry.level == 0) {
            // The source itself is not a folder, so there is no tree to copy.
            error = std::error_code(entry.listing_error().code, std::generic_category());
        } else {
            // Files already at the destination are replaced, but those the source lacks stay.
            // Anything that is not a regular file, such as a socket, makes this fail and ends the
            // copy.
            stdfs::copy_file(entry.path, target, stdfs::copy_options::overwrite_existing, error);
        }
        if (error) {
            return error;
        }
    }
    return error;
}

namespace {

using platform::fs::EntryIdentity;

// Appends the entries of `walked[begin, end)`, the entries below one folder at `level`, each one's own
// entries right behind it.
void append_folded(std::vector<EntryIdentity>& walked, std::size_t begin, std::size_t end,
                   std::uint32_t level, std::vector<EntryIdentity>& into) {
    struct Child {
        std::string folded;
        std::string_view name;
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Child> children;
    for (std::size_t index = begin; index < end;) {
        std::size_t next = index + 1;
        // Deeper entries belong to the child before them. With levels 1, 2, 2, 1 at indexes 1 to 4
        // and `level` 1, the children are [1, 4) and [4, 5).
        while (next < end && walked[next].level > level) {
            ++next;
        }
        const std::string_view path = walked[index].path;
        const std::string_view name = path.substr(path.rfind('/') + 1);
        children.push_back({text::to_ascii_lowercase(text::to_valid_utf8(name)), name, index, next});
        index = next;
    }
    // Names are compared within one folder, not whole paths: "a-b" sorts before "a/x" and would
    // part folder "a" from its contents. "A.h" and "a.h" fold alike, so their own bytes decide and
    // "A.h" comes first.
    std::ranges::sort(children, [](const Child& a, const Child& b) {
        return std::tie(a.folded, a.name) < std::tie(b.folded, b.name);
    });
    // The moves must wait until the sort is done, because each `name` is a view into a path still
    // held by `walked`.
    for (const Child& child : children) {
        into.push_back(std::move(walked[child.begin]));
        append_folded(walked, child.begin + 1, child.end, level + 1, into);
    }
}

}  // namespace

std::vector<EntryIdentity> in_folded_order(std::vector<EntryIdentity> walked) {
    std::vector<EntryIdentity> ordered;
    ordered.reserve(walked.size());
    // An empty walk has no front entry to read. Otherwise the first entry is the root and stays
    // first, with all others taken as lying below it.
    if (!walked.empty()) {
        ordered.push_back(std::move(walked.front()));
        append_folded(walked, 1, walked.size(), walked.front().level + 1, ordered);
    }
    return ordered;
}

}  // namespace zarn::engine::libraries
