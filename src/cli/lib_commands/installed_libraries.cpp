/*
 * Turns the folders of a sketchbook into library records, looks them up, and renders them as JSON
 * or as a text table. The scan passes each visible entry to the single-folder reader and sorts
 * what comes back; lookup and both renderers then work on a span of such records. Both renderers
 * use the same comparison with the index to decide whether a newer release is shown, and a null
 * index means none is. Lookups return pointers into the caller's libraries or index, so those must
 * outlive the result.
 */
#include "cli/lib_commands/installed_libraries.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "base/text/table.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::cli::lib_commands {

namespace stdfs = std::filesystem;

namespace {

bool keeps_character(char c) {
    return text::is_ascii_alphanumeric(c) || c == '.' || c == '-' || c == '_';
}

// Blank items are dropped, so "avr, ,sam," gives "avr" and "sam", and an empty text gives an empty
// list.
std::vector<std::string> comma_list(std::string_view text) {
    std::vector<std::string> items;
    for (std::string_view item : text::split_all(text, ',')) {
        item = text::trim_white_space(item);
        if (!item.empty()) {
            items.emplace_back(item);
        }
    }
    return items;
}

// The comparison is case-sensitive: "Servo.H" is not taken for a header.
bool is_header_name(const std::string& name) {
    return name.ends_with(".h") || name.ends_with(".hpp") || name.ends_with(".hh");
}

std::vector<std::string> headers_in(const stdfs::path& folder) {
    std::vector<std::string> headers;
    for (const stdfs::path& entry : engine::libraries::list_directory(folder)) {
        const std::string name = engine::libraries::lossy_file_name(entry);
        if (is_header_name(name) && platform::fs::disk::is_file(entry)) {
            headers.push_back(name);
        }
    }
    // Sorting makes the result independent of the order in which the folder is listed.
    std::sort(headers.begin(), headers.end());
    return headers;
}

stdfs::path source_dir(const InstalledLibrary& library) {
    return library.layout == LibraryLayout::recursive ? library.install_dir / "src" : library.install_dir;
}

json::Value library_document(const InstalledLibrary& library) {
    json::Object document;
    set_if_present(document, "name", library.name);
    set_if_present(document, "author", library.property("author"));
    set_if_present(document, "maintainer", library.property("maintainer"));
    set_if_present(document, "sentence", library.property("sentence"));
    set_if_present(document, "paragraph", library.property("paragraph"));
    set_if_present(document, "website", library.property("url"));
    set_if_present(document, "category", library.property("category"));
    set_if_present(document, "architectures", comma_list(library.property("architectures")));
    set_if_present(document, "install_dir", library.install_dir.string());
    set_if_present(document, "source_dir", source_dir(library).string());
    // Written only when true; a document without "is_legacy" describes a folder whose
    // library.properties was read.
    if (!library.has_properties) {
        document.set("is_legacy", true);
    }
    set_if_present(document, "version", library.version);
    set_if_present(document, "license", library.property("license"));
    if (!library.properties.empty()) {
        json::Object properties;
        for (const auto& [key, value] : library.properties) {
            properties.set(key, value);
        }
        document.set("properties", std::move(properties));
    }
    document.set("location", "user");
    document.set("layout", library.layout == LibraryLayout::recursive ? "recursive" : "flat");
    set_if_present(document, "provides_includes", library.provides_includes);
    return document;
}

}  // namespace

std::string InstalledLibrary::property(std::string_view key) const {
    // Searching from the back lets the last of several equal keys win: "version=1.0" followed by
    // "version=1.1" gives "1.1". A key with an empty value looks the same to the caller as a
    // missing one.
    for (auto it = properties.rbegin(); it != properties.rend(); ++it) {
        if (it->first == key) {
            return it->second;
        }
    }
    return {};
}

Result<std::string> library_folder_name(std::string_view name) {
    std::string folder;
    // The top two bits of a continuation byte are 10. "Ü" is the bytes C3 9C: C3 masked with C0
    // gives C0 and adds "_", while 9C gives 80 and is skipped.
    for (const char c : name) {
        // One "_" per character: UTF-8 continuation bytes add nothing.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            folder += keeps_character(c) ? c : '_';
        }
    }
    // Testing the first character also catches "." and "..". Dots further in can stay, because a
    // "/" has already become "_" and the result is a single path component.
    if (folder.empty() || folder.front() == '.') {
        return fail("Invalid library name: {}", name);
    }
    return folder;
}

std::optional<InstalledLibrary> read_installed_library(const stdfs::path& folder) {
    if (!platform::fs::disk::is_folder(folder)) {
        return std::nullopt;
    }
    InstalledLibrary library;
    library.install_dir = folder;
    const std::optional<std::string> text =
        engine::libraries::read_file_bounded(folder / "library.properties");
    // No text is not an error: the folder still counts as a library, one without properties. A
    // file that is read but empty does set `has_properties`.
    if (text) {
        library.has_properties = true;
        for (auto& [key, value] :
             engine::platform_config::parse_properties_lines(text::to_valid_utf8(*text))) {
            // Values are trimmed once here, which is why `property` can hand them out as stored.
            library.properties.emplace_back(std::move(key), std::string(text::trim_white_space(value)));
        }
    }
    library.name = library.property("name");
    if (library.name.empty()) {
        library.name = engine::libraries::lossy_file_name(folder);
    }
    library.version = library.property("version");
    // A "src" folder counts only beside a library.properties. Without that file the library stays
    // flat, and its headers are looked for in the top folder.
    library.layout = library.has_properties && platform::fs::disk::is_folder(folder / "src")
                         ? LibraryLayout::recursive
                         : LibraryLayout::flat;
    // A declared "includes" list is taken as it stands, without checking that the files exist. The
    // fallback needs `layout` to be set already, because `source_dir` depends on it.
    library.provides_includes = comma_list(library.property("includes"));
    if (library.provides_includes.empty()) {
        library.provides_includes = headers_in(source_dir(library));
    }
    return library;
}

std::vector<InstalledLibrary> scan_user_libraries(const stdfs::path& libraries_folder) {
    std::vector<InstalledLibrary> libraries;
    for (const stdfs::path& entry : engine::libraries::list_directory(libraries_folder)) {
        if (engine::libraries::lossy_file_name(entry).starts_with('.')) {
            continue;
        }
        if (std::optional<InstalledLibrary> library = read_installed_library(entry)) {
            libraries.push_back(std::move(*library));
        }
    }
    // Two folders may declare the same name, and `std::sort` does not keep equal elements in
    // order; comparing the folder as well makes the order fixed.
    std::sort(libraries.begin(), libraries.end(), [](const InstalledLibrary& a, const InstalledLibrary& b) {
        return a.name != b.name ? a.name < b.name : a.install_dir < b.install_dir;
    });
    return libraries;
}

const InstalledLibrary* find_installed(std::span<const InstalledLibrary> libraries, std::string_view name) {
    // All names are tried before any folder, so a library whose folder happens to match cannot
    // hide a later one that really has the name. Both passes are case-sensitive.
    for (const InstalledLibrary& library : libraries) {
        if (library.name == name) {
            return &library;
        }
    }
    // A name that cannot become a folder name cannot have been installed under one, so the refusal
    // simply means not found.
    const Result<std::string> folder = library_folder_name(name);
    if (!folder) {
        return nullptr;
    }
    for (const InstalledLibrary& library : libraries) {
        if (library.install_dir.filename() == *folder) {
            return &library;
        }
    }
    return nullptr;
}

const LibraryRelease* newer_release(const InstalledLibrary& library, const LibraryIndex* index) {
    const IndexedLibrary* indexed = index != nullptr ? index->find(library.name) : nullptr;
    // Equal versions and an installed version newer than the index's latest both end here, so an
    // older release is never offered.
    if (indexed == nullptr || text::compare_versions(indexed->latest().version, library.version) <= 0) {
        return nullptr;
    }
    return &indexed->latest();
}

std::string library_reference(const InstalledLibrary& library) {
    return library.version.empty() ? library.name : fmt::format("{}@{}", library.name, library.version);
}

json::Value list_document(std::span<const InstalledLibrary> libraries, const LibraryIndex* index) {
    json::Array installed;
    for (const InstalledLibrary& library : libraries) {
        json::Object entry;
        entry.set("library", library_document(library));
        if (const LibraryRelease* release = newer_release(library, index)) {
            entry.set("release", release_document(*release));
        }
        installed.emplace_back(std::move(entry));
    }
    json::Object document;
    document.set("installed_libraries", std::move(installed));
    return document;
}

std::string list_text(std::span<const InstalledLibrary> libraries, const LibraryIndex* index) {
    if (libraries.empty()) {
        return "No libraries installed.\n";
    }
    // The empty case has returned above, so the header row is never printed alone. A "-" stands
    // for a missing version, release or sentence, which leaves no cell in those columns blank.
    std::vector<std::vector<std::string>> rows{{"Name", "Installed", "Available", "Location", "Description"}};
    for (const InstalledLibrary& library : libraries) {
        const LibraryRelease* release = newer_release(library, index);
        const std::string sentence = library.property("sentence");
        rows.push_back({library.name, library.version.empty() ? "-" : library.version,
                        release != nullptr ? release->version : "-", "user",
                        sentence.empty() ? "-" : sentence});
    }
    return text::render_table(rows);
}

}  // namespace zarn::cli::lib_commands
