#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::cli::lib_commands {

struct LibraryDependency {
    std::string name;
    std::string version_constraint;  // empty when the index gives none
};

// One published version of a library, as the library index describes it.
struct LibraryRelease {
    std::string name;
    std::string version;
    std::string author;
    std::string maintainer;
    std::string sentence;
    std::string paragraph;
    std::string website;
    std::string category;
    std::string license;
    std::vector<std::string> architectures;
    std::vector<std::string> types;
    std::vector<std::string> provides_includes;
    std::vector<LibraryDependency> dependencies;
    std::string url;
    std::string archive_file_name;
    std::string checksum;  // "SHA-256:<hex>"
    std::uint64_t size = 0;
};

// All releases of one library name, oldest first.
struct IndexedLibrary {
    std::string name;
    std::vector<LibraryRelease> releases;

    const LibraryRelease& latest() const { return releases.back(); }
    const LibraryRelease* release(std::string_view version) const;
};

// The library index file "library_index.json": libraries ordered by name.
class LibraryIndex {
public:
    // Releases without a name or version are skipped; everything not understood is ignored.
    static Result<LibraryIndex> parse(std::string_view text);

    const std::vector<IndexedLibrary>& libraries() const { return m_libraries; }
    // Names compare exactly, as the index spells them.
    const IndexedLibrary* find(std::string_view name) const;

private:
    std::vector<IndexedLibrary> m_libraries;
};

// The index is downloaded outside input: never read beyond this.
inline constexpr std::size_t k_library_index_limit = 256 * 1024 * 1024;

std::filesystem::path library_index_path(const std::filesystem::path& data_folder);

// Reads "library_index.json" of the data folder.
Result<LibraryIndex> read_library_index(const std::filesystem::path& data_folder);

// Members the CLI's documents leave out when empty.
void set_if_present(json::Object& object, std::string key, const std::string& text);
void set_if_present(json::Object& object, std::string key, const std::vector<std::string>& items);

// A release as the CLI's JSON documents show it ("latest" of a search, "release" of a list).
json::Value release_document(const LibraryRelease& release);

}  // namespace zarn::cli::lib_commands
