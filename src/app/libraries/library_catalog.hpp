#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/library_catalog_stamp.hpp"
#include "app/records/library_index.hpp"
#include "base/runtime/poison_mutex.hpp"

// The Arduino library search answered from the CLI's own "library_index.json", without the CLI.
namespace zarn::app::libraries {

// One library of the index: its newest release and every version it was published in.
struct LibraryCatalogEntry {
    records::library_index::Release release;
    std::vector<std::string> versions;  // ascending, unique
    std::string search_text;
    std::string lower_name;
};

using LibraryCatalog = std::vector<LibraryCatalogEntry>;

// The search form of a text: ASCII lower-cased; other texts also fully lower-cased and stripped of
// their nonspacing marks.
std::string normalize_catalog_text(std::string_view text);

// The catalogue of an index text; none when it does not read as an index. A release whose version is
// no semantic version is left out.
std::optional<LibraryCatalog> build_library_catalog(std::string_view index_text);

// The search answer {"libraries", "total"} over a catalogue; none when the query holds no word.
std::optional<std::string> search_catalog(const LibraryCatalog& catalog, std::string_view query,
                                          std::size_t limit);

// The catalogue of the data folder's "library_index.json", parsed once per state of that file and
// shared by every search of the process.
class LibraryCatalogCache {
public:
    // The answer to `query`, or none when the catalogue cannot answer it (the caller asks the CLI).
    // The data folder is `data_variable` (the value of ARDUINO_DIRECTORIES_DATA) when set, else
    // "directories.data" of `cli_config`.
    std::optional<std::string> search(const std::filesystem::path& cli_config,
                                      const std::optional<std::string>& data_variable, std::string_view query,
                                      std::size_t limit);
    // Forgets the parsed index, so that the next search reads the file again.
    void clear();

private:
    struct Loaded {
        records::LibraryCatalogStamp stamp;
        std::shared_ptr<const LibraryCatalog> catalog;
    };

    std::shared_ptr<const LibraryCatalog> load(const std::filesystem::path& index_path);

    runtime::PoisonMutex<std::optional<Loaded>> m_slot;
};

// The process's one catalogue cache.
LibraryCatalogCache& library_catalog_cache();

}  // namespace zarn::app::libraries
