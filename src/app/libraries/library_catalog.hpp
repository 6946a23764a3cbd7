#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/library_index.hpp"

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

// The answer to `query` from the data folder's "library_index.json", or none when the catalogue cannot
// answer it (the caller asks the CLI). The data folder is `data_variable` (the value of
// ARDUINO_DIRECTORIES_DATA) when set, else "directories.data" of `cli_config`. The parsed index is a value
// of the process's file memo, shared by every search while the file keeps its version.
std::optional<std::string> search_library_catalog(const std::filesystem::path& cli_config,
                                                  const std::optional<std::string>& data_variable,
                                                  std::string_view query, std::size_t limit);

}  // namespace zarn::app::libraries
