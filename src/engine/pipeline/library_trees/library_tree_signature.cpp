#include "engine/pipeline/library_trees/library_tree_signature.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_order.hpp"
#include "base/path_text/path_text.hpp"
#include "base/runtime/parallel_tasks.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/build_folder_documents.hpp"
#include "engine/build_services/file_identity.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "engine/platform_config/configuration_file_stamp.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"
#include "platform/fs/kept_records.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::pipeline::library_trees {

namespace fs = std::filesystem;
using build_services::canonicalize_contained_file;
using build_services::canonicalize_real_dir_utf8;
using build_services::SourceLayoutKind;
using build_services::WithinRoot;
using path_text::to_forward_slash_path;

namespace {

constexpr std::string_view k_unsafe_root = "unsafe-or-missing-library-root";

void sha_field(platform::fs::ContentStream& digest, std::string_view bytes) {
    digest.update(bytes);
    digest.update(std::string_view("\0", 1));
}

// Size and time when the file's attributes can be read, then its content when it can be read.
void hash_file_facts(libraries::KeyHasher& hasher, const fs::path& file) {
    struct stat status {};
    if (platform::fs::disk::look_following(file.c_str(), status) == 0) {
        hasher.u64(static_cast<std::uint64_t>(status.st_size));
        const platform::fs::uint128 modified = platform::fs::file_modified_millis(file);
        hasher.u128(static_cast<std::uint64_t>(modified), static_cast<std::uint64_t>(modified >> 64));
    }
    if (const auto content = platform::fs::read_regular_file_bounded(file, libraries::k_library_file_limit)) {
        hasher.blob(*content);
    }
}

void hash_library_root(libraries::KeyHasher& hasher, const fs::path& root) {
    hasher.text(to_forward_slash_path(root));
    const auto canonical = canonicalize_real_dir_utf8(root);
    if (!canonical) {
        hasher.text(k_unsafe_root);
        return;
    }
    hasher.text(to_forward_slash_path(*canonical));
    for (const char* name : {"library.json", "library.properties"}) {
        hasher.text(name);
        const auto file = canonicalize_contained_file(*canonical, *canonical / name);
        hasher.byte(file ? 1 : 0);
        if (file) {
            hash_file_facts(hasher, *file);
        }
    }
    const build_services::SourceLayout layout = build_services::read_source_layout(*canonical);
    switch (layout.kind) {
        case SourceLayoutKind::source_root:
        case SourceLayoutKind::modern:
            hash_library_subtree(hasher, *canonical, layout.tree, build_services::k_library_tree_level_limit);
            return;
        case SourceLayoutKind::unsafe_modern:
            hasher.text("unsafe-modern-src");
            return;
        case SourceLayoutKind::legacy:
            break;
    }
    hash_library_subtree(hasher, *canonical, *canonical, 0);
    if (layout.utility.state == WithinRoot::State::found) {
        hash_library_subtree(hasher, *canonical, layout.utility.canonical,
                             build_services::k_library_tree_level_limit);
    } else if (layout.utility.state == WithinRoot::State::rejected) {
        hasher.text("unsafe-legacy-utility");
    }
}

// The files of a root already in its canonical form; every folder whose listing decided them is
// appended to `looked_at` as the walk looked at it before listing it.
std::vector<fs::path> walk_root_files(const fs::path& canonical,
                                      std::vector<platform::fs::EntryIdentity>& looked_at) {
    std::vector<fs::path> files;
    for (const char* name : {"library.properties", "library.json"}) {
        if (auto file = canonicalize_contained_file(canonical, canonical / name)) {
            files.push_back(std::move(*file));
        }
    }
    const build_services::SourceLayout layout = build_services::read_source_layout(canonical);
    if (layout.kind == SourceLayoutKind::unsafe_modern) {
        return files;
    }
    for (const build_services::SourceWalk& walk : build_services::source_layout_walks(canonical, layout)) {
        build_services::collect_files_within_canonical_root(canonical, walk.folder, walk.level_limit,
                                                            build_services::DotFolders::enter, files, &looked_at);
    }
    path_text::sort_unique_by_forward_slash_text(files);
    return files;
}

// A root's files as a walk found them. They stand while the root and every folder whose listing decided
// them keep their versions: an entry added, removed or renamed in any of those folders, or a folder
// replaced, moves one; the files' own contents are read by the stream as always.
struct RootListing {
    std::vector<platform_config::RootedFile> files;
    // The root and every folder whose listing decided the files, at the versions they were listed at.
    std::vector<platform::fs::MemoInput> folders;
};
using SharedRootListing = std::shared_ptr<const RootListing>;

// The memo's inputs for a listing: the root as looked at before the walk, then each folder listed once.
std::vector<platform::fs::MemoInput> listing_inputs(const fs::path& canonical,
                                                    std::optional<platform::fs::FileVersion> root_version,
                                                    std::vector<platform::fs::EntryIdentity> looked_at) {
    std::ranges::sort(looked_at, {}, &platform::fs::EntryIdentity::path);
    const auto repeated = std::ranges::unique(looked_at, {}, &platform::fs::EntryIdentity::path);
    looked_at.erase(repeated.begin(), repeated.end());
    std::vector<platform::fs::MemoInput> inputs{
        {canonical.native(), platform::fs::FinalLink::refuse, root_version}};
    for (platform::fs::EntryIdentity& folder : looked_at) {
        if (folder.path != canonical.native()) {
            inputs.push_back({std::move(folder.path), platform::fs::FinalLink::refuse, folder.version});
        }
    }
    return inputs;
}

// The files of a root already in its canonical form. A library folder's files are listed again only
// once one of its folders moved: an unchanged compile would otherwise list every installed library.
SharedRootListing canonical_root_files(const fs::path& canonical, const std::timespec& read_started) {
    const std::string key = "library-root-files:" + canonical.native();
    if (SharedRootListing kept = platform::fs::file_memo().find<RootListing>(key)) {
        return kept;
    }
    const std::optional<platform::fs::FileVersion> root_version =
        platform::fs::file_version(canonical, platform::fs::FinalLink::refuse);
    std::vector<platform::fs::EntryIdentity> looked_at;
    RootListing walked;
    for (const fs::path& file : walk_root_files(canonical, looked_at)) {
        walked.files.push_back(platform_config::rooted_file(canonical, file));
    }
    walked.folders = listing_inputs(canonical, root_version, std::move(looked_at));
    auto listing = std::make_shared<const RootListing>(walked);
    std::vector<platform::fs::MemoInput> inputs = walked.folders;
    platform::fs::file_memo().keep(key, std::move(inputs), read_started, std::move(walked));
    return listing;
}

}  // namespace

std::optional<std::uint64_t> extra_library_tree_signature(const std::vector<fs::path>& roots) {
    if (roots.empty()) {
        return std::nullopt;
    }
    std::vector<fs::path> sorted = roots;
    path_text::sort_by_forward_slash_text(sorted);
    libraries::KeyHasher hasher;
    hasher.text("zarn-extra-library-tree-v3-contained");
    for (const fs::path& root : sorted) {
        hash_library_root(hasher, root);
    }
    return hasher.finish();
}

void hash_library_subtree(libraries::KeyHasher& hasher, const fs::path& root, const fs::path& start,
                          std::size_t level_limit) {
    const auto canonical_root = canonicalize_real_dir_utf8(root);
    if (!canonical_root) {
        hasher.text("unsafe-library-root");
        hasher.text(to_forward_slash_path(root));
        return;
    }
    const auto canonical_start = canonicalize_real_dir_utf8(start);
    if (!canonical_start) {
        hasher.text("unsafe-library-subtree");
        hasher.text(to_forward_slash_path(start));
        return;
    }
    if (!build_services::path_within_root(canonical_start->native(), canonical_root->native())) {
        hasher.text("outside-library-subtree");
        hasher.text(to_forward_slash_path(*canonical_start));
        return;
    }
    std::vector<fs::path> files;
    build_services::collect_files_within_root(*canonical_root, *canonical_start, level_limit,
                                              build_services::DotFolders::skip, files);
    for (const fs::path& file : files) {
        hasher.text(path_text::relative_forward_slash_text(*canonical_root, file));
        hash_file_facts(hasher, file);
    }
}

std::vector<fs::path> collect_library_root_files(const fs::path& root) {
    const auto canonical = canonicalize_real_dir_utf8(root);
    std::vector<fs::path> files;
    if (canonical) {
        const SharedRootListing listing = canonical_root_files(*canonical, platform::fs::file_clock_now());
        for (const platform_config::RootedFile& file : listing->files) {
            files.push_back(file.path);
        }
    }
    return files;
}

namespace {

// What a root's stream takes of each of its files.
enum class RootFiles {
    // Every file's content: a library the build compiled or read a file of.
    contents,
    // The metadata files' content and every other file's name: a library the build read no file of can
    // change it through the resolution alone, which reads those and nothing else of it.
    names_and_metadata,
};

// The root stream of `root`, whose canonical form (none when it is no real folder) is known.
void hash_root(platform::fs::ContentStream& digest, const fs::path& root,
               const std::optional<fs::path>& canonical, std::string_view label, RootFiles taken) {
    sha_field(digest, label);
    if (!canonical) {
        sha_field(digest, k_unsafe_root);
        sha_field(digest, to_forward_slash_path(root));
        return;
    }
    sha_field(digest, to_forward_slash_path(*canonical));
    const SharedRootListing listing = canonical_root_files(*canonical, digest.read_started());
    // The names stand for what a build that began before they changed compiled or resolved.
    for (const platform::fs::MemoInput& listed : listing->folders) {
        digest.listed_folder(listed);
    }
    const platform::fs::Fd folder(::open(canonical->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (const platform_config::RootedFile& file : listing->files) {
        if (taken == RootFiles::names_and_metadata && !libraries::is_library_metadata_name(file.text)) {
            sha_field(digest, "named");
            sha_field(digest, file.text);
        } else if (folder.valid()) {
            platform_config::stamp_platform_configuration_file(digest, folder, file);
        } else {
            platform_config::stamp_platform_configuration_file(digest, *canonical, file.path);
        }
    }
}

// A folder entry's canonical form when it is a real folder: named in a canonical folder and no link,
// it is its own; anything else is resolved.
std::optional<fs::path> canonical_entry(const platform::fs::FolderEntry& entry,
                                        const std::optional<fs::path>& canonical_folder) {
    if (canonical_folder && entry.kind == platform::fs::disk::Kind::folder &&
        text::is_valid_utf8(entry.path.native())) {
        return *canonical_folder / entry.path.filename();
    }
    return canonicalize_real_dir_utf8(entry.path);
}

}  // namespace

void hash_library_root_contents(platform::fs::ContentStream& digest, const fs::path& root,
                                std::string_view label) {
    hash_root(digest, root, canonicalize_real_dir_utf8(root), label, RootFiles::contents);
}

namespace {

// Every entry of the library folders, as the resolution reads them.
void hash_candidates(platform::fs::ContentStream& digest, const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        const std::optional<fs::path> canonical_folder = build_services::canonical_path(folder);
        sha_field(digest, to_forward_slash_path(canonical_folder.value_or(folder)));
        digest.listed_folder({folder.native(), platform::fs::FinalLink::follow,
                              platform::fs::file_version(folder, platform::fs::FinalLink::follow)});
        auto listed = platform::fs::list_folder_entries(folder);
        if (!listed) {
            sha_field(digest, "unreadable");
            continue;
        }
        std::vector<platform::fs::FolderEntry> entries = std::move(*listed);
        std::vector<std::string> keys;
        keys.reserve(entries.size());
        std::vector<std::size_t> order(entries.size());
        for (std::size_t index = 0; index < entries.size(); ++index) {
            keys.push_back(to_forward_slash_path(entries[index].path));
            order[index] = index;
        }
        std::stable_sort(order.begin(), order.end(),
                         [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        // A user's library folder may hold dozens of libraries: each is walked on its own thread and
        // the parts are joined in order.
        std::vector<platform::fs::ContentStream> parts(entries.size(), digest.part());
        runtime::run_in_parallel(entries.size(), [&](std::size_t index) {
            const platform::fs::FolderEntry& entry = entries[order[index]];
            hash_root(parts[index], entry.path, canonical_entry(entry, canonical_folder), "candidate",
                      RootFiles::names_and_metadata);
            return true;
        });
        digest.append(std::move(parts));
    }
}

}  // namespace

bool hash_library_resolution_candidates(platform::fs::ContentStream& digest, const fs::path& build_folder,
                                        platform::fs::KeptRecords* kept,
                                        platform::fs::KeptRecords::InputsLook look) {
    sha_field(digest, "arduino-library-resolution-candidates-v4");
    const fs::path options = build_folder / build_services::k_build_options_file_name;
    digest.listed_folder({options.native(), platform::fs::FinalLink::follow,
                          platform::fs::file_version(options, platform::fs::FinalLink::follow)});
    // Kept by the folders the options name now, not by the build folder: a build for another board over
    // the same folders takes the same digest.
    const std::vector<fs::path> folders = build_services::read_build_options_folders(build_folder, std::nullopt);
    std::string key = "library-resolution-candidates";
    for (const fs::path& folder : folders) {
        key += "\n" + folder.native();
    }
    // The candidates' digest stands in the stream for them, whether made now or kept: every entry it
    // stands on is listed in the stream as well, to be looked at again as the stream's own.
    if (kept != nullptr) {
        if (std::optional<platform::fs::KeptRecords::Found> found = kept->find_with_inputs(key, look)) {
            sha_field(digest, found->value);
            for (platform::fs::MemoInput& input : found->inputs) {
                digest.listed_folder(std::move(input));
            }
            return look == platform::fs::KeptRecords::InputsLook::by_caller;
        }
    }
    platform::fs::ContentStream candidates = digest.part();
    hash_candidates(candidates, folders);
    // Made of metadata stamps and names alone, the candidates' stream always has a digest.
    const std::string value = hash::to_hex(*candidates.digest());
    platform::fs::ContentStream::Look looked = candidates.look_again(std::nullopt, build_folder);
    if (kept != nullptr && looked.settled) {
        kept->keep(key, value, looked.inputs);
    }
    sha_field(digest, value);
    for (platform::fs::MemoInput& input : looked.inputs) {
        digest.listed_folder(std::move(input));
    }
    return false;
}

}  // namespace zarn::engine::pipeline::library_trees
