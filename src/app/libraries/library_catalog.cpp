/*
 * Answers library searches from the index file in the CLI's data folder. A search checks the
 * query, finds the data folder, loads the catalogue and ranks the matching entries. The built
 * catalogue is kept in the file memo together with the version of the file it came from. Where a
 * step cannot give a sound answer it returns none, which leaves the query to the CLI. Index text
 * and query words go through the same normalization, so matching is a plain substring search.
 */
#include "app/libraries/library_catalog.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include <yaml-cpp/yaml.h>

#include "base/json/codec.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "base/text/unicode_class.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"

namespace zarn::app::libraries {

namespace fs = std::filesystem;
using records::library_index::Release;

namespace {

constexpr std::size_t k_config_max_bytes = 1u << 20;

bool is_ascii(std::string_view text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as ASCII without the
    // cast.
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Queries that are CLI syntax rather than words go to the CLI.
bool passes_query_gate(std::string_view query) {
    if (text::trim_white_space(query).empty() || query.starts_with('-')) {
        return false;
    }
    // A query such as name=Servo holds one of these characters and is therefore not answered here.
    return query.find_first_of("\":=\\") == std::string_view::npos;
}

std::optional<fs::path> configured_data_folder(const fs::path& cli_config,
                                               const std::optional<std::string>& data_variable) {
    // The variable wins over the config file, which is then not read at all.
    if (data_variable) {
        return fs::path(*data_variable);
    }
    const auto bytes = platform::fs::read_file_following_links_bounded(cli_config, k_config_max_bytes);
    if (!bytes || !text::is_valid_utf8(*bytes)) {
        return std::nullopt;
    }
    try {
        // Text that is not YAML, or a root that cannot be subscripted, throws here; the handler
        // below turns both into none.
        const YAML::Node data = YAML::Load(*bytes)["directories"]["data"];
        if (!data.IsScalar()) {
            return std::nullopt;
        }
        return fs::path(data.Scalar());
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

// The query's words: maximal runs of letters and digits, normalized.
std::vector<std::string> query_tokens(std::string_view query) {
    std::vector<std::string> tokens;
    std::string current;
    // Called at each separator and once more after the loop, or a word at the end of the query
    // would be lost. Repeated separators add no empty tokens: "Wi-Fi  2" gives "wi", "fi" and "2".
    const auto flush = [&] {
        if (!current.empty()) {
            tokens.push_back(normalize_catalog_text(current));
            current.clear();
        }
    };
    for (std::size_t offset = 0; offset < query.size();) {
        const text::Utf8Step step = text::decode_utf8(query, offset);
        if (text::is_letter_or_number(step.code_point)) {
            current.append(query.substr(offset, step.length));
        } else {
            flush();
        }
        offset += step.length;
    }
    flush();
    return tokens;
}

// Splits at white space only, so "wi-fi 2" gives "wi-fi" and "2", unlike the tokens above. The
// words are views into `text`, which must outlive them.
std::vector<std::string_view> white_space_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t offset = 0; offset <= text.size();) {
        const bool at_end = offset == text.size();
        // One imagined space past the end closes the last word, so no separate step is needed
        // after the loop.
        const text::Utf8Step step = at_end ? text::Utf8Step{U' ', 1} : text::decode_utf8(text, offset);
        if (text::is_unicode_white_space(step.code_point)) {
            if (start != std::string_view::npos) {
                words.push_back(text.substr(start, offset - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = offset;
        }
        offset += step.length;
    }
    return words;
}

// Lower is better. For the query "servo", the name "servo" gives 0, "servo easing" 1 and "esp
// servo" 2. For "servo esp", the name "esp servo" gives 3, as both words occur in another order.
// Level 4 is left for entries matched through their other fields. The tests run from strict to
// loose, because a name that passes an earlier one would pass the next too.
int match_level(std::string_view lower_name, std::string_view lower_query,
                const std::vector<std::string_view>& words) {
    if (lower_name == lower_query) {
        return 0;
    }
    if (lower_name.starts_with(lower_query)) {
        return 1;
    }
    if (lower_name.find(lower_query) != std::string_view::npos) {
        return 2;
    }
    const bool every_word = !words.empty() && std::ranges::all_of(words, [&](std::string_view word) {
        return lower_name.find(word) != std::string_view::npos;
    });
    return every_word ? 3 : 4;
}

json::Value result_item(const LibraryCatalogEntry& entry) {
    json::Array versions;
    for (const std::string& version : entry.versions) {
        versions.emplace_back(version);
    }
    json::Object latest;
    latest.set("author", entry.release.author);
    latest.set("paragraph", entry.release.paragraph);
    latest.set("sentence", entry.release.sentence);
    latest.set("version", entry.release.version);
    json::Object item;
    item.set("available_versions", std::move(versions));
    item.set("latest", std::move(latest));
    item.set("name", entry.release.name);
    return item;
}

// Runs once per entry, after the last release has been folded in, because the texts derived here
// come from the release that won.
void finish_entry(LibraryCatalogEntry& entry) {
    std::ranges::sort(entry.versions, [](const std::string& a, const std::string& b) {
        return text::compare_versions(a, b) < 0;
    });
    // unique removes only equal neighbours, so the sort has to come first.
    entry.versions.erase(std::ranges::unique(entry.versions).begin(), entry.versions.end());
    // The spaces keep a token from matching across the end of one field and the start of the next,
    // since tokens hold only letters and digits.
    std::string joined = entry.release.name + " " + entry.release.paragraph + " " + entry.release.sentence +
                         " " + entry.release.author;
    for (const std::string& include : entry.release.provides_includes) {
        joined += " " + include;
    }
    entry.search_text = normalize_catalog_text(joined);
    // Lowercased for ASCII only, just as the search lowers its query, so that the two can be
    // compared when ranking.
    entry.lower_name = text::to_ascii_lowercase(entry.release.name);
}

// The largest index read.
constexpr std::size_t k_library_index_max_bytes = 256 * 1024 * 1024;

// The catalogue of the index file `index_path` (no final link), kept in the file memo under its rule.
// Kept with no bytes of the memo's bound: one value per data folder, and the bound is for file contents.
std::shared_ptr<const LibraryCatalog> load_catalog(const fs::path& index_path) {
    using Kept = std::shared_ptr<const LibraryCatalog>;
    const std::string key = "library-catalog:" + index_path.native();
    // Taken before the read and compared with a second look afterwards, so a catalogue is kept
    // only when the file had the same version on both sides of the read.
    const std::optional<platform::fs::FileVersion> version =
        platform::fs::file_version(index_path, platform::fs::FinalLink::refuse);
    if (!version) {
        return nullptr;
    }
    if (const std::shared_ptr<const Kept> kept = platform::fs::file_memo().find<Kept>(
            key, {{index_path.native(), platform::fs::FinalLink::refuse, version}})) {
        // Copies the inner shared pointer, so the caller shares ownership of the catalogue and it
        // stays alive even if the memo lets go of it.
        return *kept;
    }
    // Taken before the first byte is read, since the memo is told when the read began and not when
    // it ended.
    const std::timespec read_started = platform::fs::file_clock_now();
    const auto bytes = platform::fs::read_regular_file_bounded(index_path, k_library_index_max_bytes);
    if (!bytes || !text::is_valid_utf8(*bytes)) {
        return nullptr;
    }
    std::optional<LibraryCatalog> catalog = build_library_catalog(*bytes);
    const std::optional<platform::fs::FileVersion> after =
        platform::fs::file_version(index_path, platform::fs::FinalLink::refuse);
    if (!catalog || after != version) {
        return nullptr;  // changed while it was read: the CLI answers
    }
    auto shared = std::make_shared<const LibraryCatalog>(std::move(*catalog));
    platform::fs::file_memo().keep<Kept>(key, {{index_path.native(), platform::fs::FinalLink::refuse, version}},
                                         {after}, read_started, shared);
    return shared;
}

}  // namespace

// Index text and query tokens must both pass through here, or a match would depend on case or
// marks. ASCII text has no marks to strip, so the short path gives the same kind of result at less
// cost.
std::string normalize_catalog_text(std::string_view text) {
    if (is_ascii(text)) {
        return text::to_ascii_lowercase(text);
    }
    const std::string valid = text::to_valid_utf8(text);
    return text::strip_nonspacing_marks(text::to_unicode_lowercase(valid));
}

// Folds the releases into one entry per exact name, in the order the names first appear. For
// 1.0.0, 1.2.0 and 1.1.0 the entry lists three versions and keeps the details of 1.2.0. An index
// that cannot be read gives none, while one without usable releases gives an empty catalogue.
std::optional<LibraryCatalog> build_library_catalog(std::string_view index_text) {
    auto index = json::read_document<records::library_index::Index>(index_text);
    if (!index) {
        return std::nullopt;
    }
    LibraryCatalog catalog;
    // Holds positions rather than pointers, because the catalogue moves its entries when it grows.
    std::map<std::string, std::size_t, std::less<>> by_name;
    for (Release& release : index->libraries) {
        // One bad release must not take the whole catalogue with it.
        if (!text::is_semantic_version(release.version)) {
            continue;
        }
        const auto found = by_name.find(release.name);
        if (found == by_name.end()) {
            by_name.emplace(release.name, catalog.size());
            // Copied first: the braces below are evaluated from left to right, so the release has
            // already been moved from when the version list is built.
            std::string version = release.version;
            catalog.push_back(LibraryCatalogEntry{std::move(release), {std::move(version)}, {}, {}});
            continue;
        }
        LibraryCatalogEntry& entry = catalog[found->second];
        // Has to happen before the release may be moved away below.
        entry.versions.push_back(release.version);
        // With equal versions the release read first stays.
        if (text::compare_versions(release.version, entry.release.version) > 0) {
            entry.release = std::move(release);
        }
    }
    for (LibraryCatalogEntry& entry : catalog) {
        finish_entry(entry);
    }
    return catalog;
}

std::optional<std::string> search_catalog(const LibraryCatalog& catalog, std::string_view query,
                                          std::size_t limit) {
    const std::vector<std::string> tokens = query_tokens(query);
    // A query of punctuation alone has no tokens and gives none. A query with tokens but no
    // matches is still an answer, with an empty list and a total of 0.
    if (tokens.empty()) {
        return std::nullopt;
    }
    // Must stay alive as long as `words`, which points into it.
    const std::string lower_query = text::to_ascii_lowercase(text::trim_white_space(query));
    const std::vector<std::string_view> words = white_space_words(lower_query);
    using Key = std::tuple<int, std::size_t, std::string_view, std::string_view>;
    std::vector<std::pair<Key, const LibraryCatalogEntry*>> matches;
    for (const LibraryCatalogEntry& entry : catalog) {
        const bool matches_all = std::ranges::all_of(tokens, [&](const std::string& token) {
            return entry.search_text.find(token) != std::string::npos;
        });
        if (matches_all) {
            // Ties within a level go to the shorter name, then to alphabetical order, and last to
            // the original spelling, which separates names that differ only in case. The key's
            // views point into the catalogue, so no text is copied.
            matches.push_back({Key{match_level(entry.lower_name, lower_query, words), entry.lower_name.size(),
                                   entry.lower_name, entry.release.name},
                               &entry});
        }
    }
    std::ranges::sort(matches, {}, &std::pair<Key, const LibraryCatalogEntry*>::first);
    json::Array libraries;
    // The limit cuts the list but not the total: 30 matches with a limit of 10 give 10 libraries
    // and a total of 30.
    for (std::size_t i = 0; i < matches.size() && i < limit; ++i) {
        libraries.push_back(result_item(*matches[i].second));
    }
    json::Object answer;
    answer.set("libraries", std::move(libraries));
    answer.set("total", static_cast<std::uint64_t>(matches.size()));
    return json::write(answer, json::Layout::compact_sorted);
}

std::optional<std::string> search_library_catalog(const fs::path& cli_config,
                                                  const std::optional<std::string>& data_variable,
                                                  std::string_view query, std::size_t limit) {
    if (!passes_query_gate(query)) {
        return std::nullopt;
    }
    const std::optional<fs::path> data = configured_data_folder(cli_config, data_variable);
    // A relative folder would be resolved against this process's working directory, which need not
    // be the CLI's, so it is not used.
    if (!data || !data->is_absolute()) {
        return std::nullopt;
    }
    // Holding the shared pointer here keeps the catalogue alive until the search has written its
    // answer.
    const std::shared_ptr<const LibraryCatalog> catalog = load_catalog(*data / "library_index.json");
    if (!catalog) {
        return std::nullopt;
    }
    return search_catalog(*catalog, query, limit);
}

}  // namespace zarn::app::libraries
