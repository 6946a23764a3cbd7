#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "cli/lib_commands/library_index.hpp"

namespace zarn::cli::lib_commands {

enum class TermMatch { contains, equals };

// One search term, lower-cased. A qualified term ("name:servo", "author=arduino") tests one field
// of the index entry; a plain one tests author, name, paragraph, provided includes and sentence.
struct SearchTerm {
    std::optional<std::string> field;
    TermMatch match = TermMatch::contains;
    std::string value;

    friend bool operator==(const SearchTerm&, const SearchTerm&) = default;
};

// The search words joined by blanks and split again at blanks outside double quotes; quotes group
// words and are dropped, a backslash takes the next character literally.
std::vector<SearchTerm> parse_search_terms(std::span<const std::string> arguments);

// True when the library's newest release satisfies every term.
bool matches_all_terms(const IndexedLibrary& library, std::span<const SearchTerm> terms);

// The matching libraries: a name equal to the whole query (ignoring case) first, then by name.
std::vector<const IndexedLibrary*> search_libraries(const LibraryIndex& index,
                                                    std::span<const std::string> arguments);

enum class ReleaseDetails { all, omit };

// The document of "lib search --format json".
json::Value search_document(std::span<const IndexedLibrary* const> results, ReleaseDetails details);

enum class SearchListing { full, names_only };

// The text of "lib search".
std::string search_text(std::span<const IndexedLibrary* const> results, SearchListing listing);

}  // namespace zarn::cli::lib_commands
