/*
 * Turns the text of the library index into releases grouped by library and sorted for lookup, and
 * turns a release back into the JSON form shown to users. Reading goes from a size-limited file
 * through a UTF-8 check to `LibraryIndex::parse`, which collects the usable entries, sorts them by
 * name and version, and then groups neighbours. `find` and `latest` depend on that order, so the
 * sort must come before the grouping and the result is not changed afterwards. Unusable entries
 * are dropped one by one; a document that is not JSON or has no `libraries` list fails as a whole.
 */
#include "cli/lib_commands/library_index.hpp"

#include <algorithm>
#include <system_error>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::cli::lib_commands {

namespace stdfs = std::filesystem;

namespace {

// A missing member and one that is not an array both give an empty list. Elements of another kind
// are dropped singly: ["a", 7, "b"] gives "a" and "b".
std::vector<std::string> string_list_member(const json::Object& object, std::string_view key) {
    std::vector<std::string> items;
    const json::Value* value = object.find(key);
    if (value == nullptr || value->kind() != json::Kind::array) {
        return items;
    }
    for (const json::Value& element : value->as_array()) {
        if (element.kind() == json::Kind::string) {
            items.push_back(element.as_string());
        }
    }
    return items;
}

// An entry without a name is dropped, since a dependency is looked up by name. A missing version
// gives an empty constraint and the entry is kept.
std::vector<LibraryDependency> dependencies_member(const json::Object& object) {
    std::vector<LibraryDependency> dependencies;
    const json::Value* value = object.find("dependencies");
    if (value == nullptr || value->kind() != json::Kind::array) {
        return dependencies;
    }
    for (const json::Value& element : value->as_array()) {
        if (element.kind() != json::Kind::object) {
            continue;
        }
        std::string name = json::string_or(element.as_object(), "name", "");
        if (!name.empty()) {
            dependencies.push_back({std::move(name), json::string_or(element.as_object(), "version", "")});
        }
    }
    return dependencies;
}

std::optional<LibraryRelease> read_release(const json::Value& value) {
    if (value.kind() != json::Kind::object) {
        return std::nullopt;
    }
    const json::Object& object = value.as_object();
    LibraryRelease release;
    release.name = json::string_or(object, "name", "");
    release.version = json::string_or(object, "version", "");
    // Name and version are the sort key and the group key in `parse`, so an entry lacking either
    // cannot be placed. The other members may stay empty.
    if (release.name.empty() || release.version.empty()) {
        return std::nullopt;
    }
    release.author = json::string_or(object, "author", "");
    release.maintainer = json::string_or(object, "maintainer", "");
    release.sentence = json::string_or(object, "sentence", "");
    release.paragraph = json::string_or(object, "paragraph", "");
    release.website = json::string_or(object, "website", "");
    release.category = json::string_or(object, "category", "");
    release.license = json::string_or(object, "license", "");
    release.architectures = string_list_member(object, "architectures");
    release.types = string_list_member(object, "types");
    release.provides_includes = string_list_member(object, "providesIncludes");
    release.dependencies = dependencies_member(object);
    release.url = json::string_or(object, "url", "");
    release.archive_file_name = json::string_or(object, "archiveFileName", "");
    release.checksum = json::string_or(object, "checksum", "");
    // Taken when it is an unsigned number. For -1, a string or no member at all, `size` stays 0,
    // which the rest of the code reads as "size not given".
    if (const json::Value* size = object.find("size"); size != nullptr && size->kind() == json::Kind::u64) {
        release.size = size->as_u64();
    }
    return release;
}

}  // namespace

// Compares by version order, not by text, and scans from the oldest release, so for a version
// listed twice the first one in the index wins. The pointer refers into `releases`; null means
// that no release has this version.
const LibraryRelease* IndexedLibrary::release(std::string_view version) const {
    const auto found = std::find_if(releases.begin(), releases.end(), [&](const LibraryRelease& candidate) {
        return text::compare_versions(candidate.version, version) == 0;
    });
    return found == releases.end() ? nullptr : &*found;
}

Result<LibraryIndex> LibraryIndex::parse(std::string_view text) {
    // The parser's own message is wrapped, so every failure of this method starts with "Invalid
    // library index".
    Result<json::Value> document = json::parse(text);
    if (!document) {
        return fail("Invalid library index: {}", document.error().message);
    }
    const json::Value* libraries = json::find_member(*document, "libraries");
    if (libraries == nullptr || libraries->kind() != json::Kind::array) {
        return fail("Invalid library index: no \"libraries\" list");
    }
    std::vector<LibraryRelease> releases;
    for (const json::Value& element : libraries->as_array()) {
        // An empty optional marks an entry to skip; one bad entry does not cost the user the rest
        // of the index.
        if (std::optional<LibraryRelease> release = read_release(element)) {
            releases.push_back(std::move(*release));
        }
    }
    // Stable, so that a version listed twice keeps the index's order and `latest` stays predictable.
    std::stable_sort(releases.begin(), releases.end(), [](const LibraryRelease& a, const LibraryRelease& b) {
        // Names compare byte by byte, the order that the binary search in `find` relies on, so
        // "Servo" comes before "servo" and they form two libraries. Versions compare by value:
        // 1.9.0 comes before 1.10.0, although as plain text it would come after.
        if (a.name != b.name) {
            return a.name < b.name;
        }
        return text::compare_versions(a.version, b.version) < 0;
    });
    LibraryIndex index;
    for (LibraryRelease& release : releases) {
        // Equal names are neighbours after the sort, so comparing with the last group is enough. A
        // group is opened just before its first release is added, hence no library is ever without
        // releases and `latest` can take the last one without a check.
        if (index.m_libraries.empty() || index.m_libraries.back().name != release.name) {
            index.m_libraries.push_back({release.name, {}});
        }
        // Moves the release, name included, so the group's name had to be copied before this.
        index.m_libraries.back().releases.push_back(std::move(release));
    }
    return index;
}

// The binary search finds the first name not less than the key, which may be a different one or
// the end, hence the check for equality. The pointer is valid as long as the index is.
const IndexedLibrary* LibraryIndex::find(std::string_view name) const {
    const auto found = std::lower_bound(
        m_libraries.begin(), m_libraries.end(), name,
        [](const IndexedLibrary& library, std::string_view key) { return library.name < key; });
    return found != m_libraries.end() && found->name == name ? &*found : nullptr;
}

stdfs::path library_index_path(const stdfs::path& data_folder) {
    return data_folder / "library_index.json";
}

Result<LibraryIndex> read_library_index(const stdfs::path& data_folder) {
    const stdfs::path path = library_index_path(data_folder);
    std::error_code error;
    // Tested apart from the read so that a user who has never fetched an index is told which
    // command to run.
    if (!platform::fs::disk::exists(path)) {
        return fail("Library index not found: {} does not exist; run \"arduino-cli lib update-index\" first",
                    path.string());
    }
    // The limit bounds the memory a huge file can take.
    Result<std::string> text = platform::fs::read_regular_file_bounded(path, k_library_index_limit);
    if (!text) {
        return fail("Loading index file: {}", text.error().message);
    }
    if (!text::is_valid_utf8(*text)) {
        return fail("Loading index file: {} is not UTF-8 text", path.string());
    }
    return LibraryIndex::parse(*text);
}

// Takes the key by value, so it can be moved into the object when there is something to store.
void set_if_present(json::Object& object, std::string key, const std::string& text) {
    if (!text.empty()) {
        object.set(std::move(key), text);
    }
}

void set_if_present(json::Object& object, std::string key, const std::vector<std::string>& items) {
    if (!items.empty()) {
        object.set(std::move(key), json::Array(items.begin(), items.end()));
    }
}

// The order of the calls is the order of members in the written JSON. The release's name is not
// among them, so a caller that needs it must add it.
json::Value release_document(const LibraryRelease& release) {
    json::Object document;
    set_if_present(document, "author", release.author);
    set_if_present(document, "version", release.version);
    set_if_present(document, "maintainer", release.maintainer);
    set_if_present(document, "sentence", release.sentence);
    set_if_present(document, "paragraph", release.paragraph);
    set_if_present(document, "website", release.website);
    set_if_present(document, "category", release.category);
    set_if_present(document, "architectures", release.architectures);
    set_if_present(document, "types", release.types);
    json::Object resources;
    set_if_present(resources, "url", release.url);
    set_if_present(resources, "archive_filename", release.archive_file_name);
    set_if_present(resources, "checksum", release.checksum);
    // 0 means that the index gave no size, so no member is written instead of a misleading "size":
    // 0.
    if (release.size != 0) {
        resources.set("size", release.size);
    }
    // Set for every release, so `resources` is never empty and is stored without a check.
    resources.set("cache_path", "libraries");
    document.set("resources", std::move(resources));
    set_if_present(document, "license", release.license);
    set_if_present(document, "provides_includes", release.provides_includes);
    if (!release.dependencies.empty()) {
        json::Array dependencies;
        for (const LibraryDependency& dependency : release.dependencies) {
            json::Object entry;
            entry.set("name", dependency.name);
            // The name is written unconditionally, the constraint when there is one: "Helper"
            // without a constraint becomes {"name":"Helper"}.
            set_if_present(entry, "version_constraint", dependency.version_constraint);
            dependencies.emplace_back(std::move(entry));
        }
        document.set("dependencies", std::move(dependencies));
    }
    return document;
}

}  // namespace zarn::cli::lib_commands
