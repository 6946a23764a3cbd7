/*
 * Turns the words of a library search into terms, filters the index with them and renders the hits
 * as JSON or text. The words are joined into one query, split into tokens that respect quotes, and
 * each token becomes either a field term or a plain one. A library is kept when its latest release
 * satisfies every term, so older releases never influence a match. Both renderers take the
 * resulting pointers, which refer into the index; the index must therefore outlive them and stay
 * unchanged.
 */
#include "cli/lib_commands/library_search.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/text/utf8.hpp"

namespace zarn::cli::lib_commands {

namespace {

// Names accepted before ":" or "=" in a term. Each needs a matching case in field_matches, whose
// last fallback is the website: a name added only here would silently search that instead.
constexpr std::array<std::string_view, 13> k_fields{
    "architectures", "author",   "category", "dependencies", "license", "maintainer", "name",
    "paragraph",     "provides", "sentence", "types",        "version", "website"};

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits at blanks outside quotes. For example, name:"servo motor" dht gives the tokens
// "name:servo motor" and "dht". An unclosed quote runs to the end of the query, and a backslash as
// the very last character is kept as itself.
std::vector<std::string> split_query(std::string_view query) {
    std::vector<std::string> tokens;
    std::string current;
    bool quoted = false;
    // Tracks whether a token has begun, separately from its text, so that a pair of quotes with
    // nothing between them still yields an empty token.
    bool started = false;
    for (std::size_t i = 0; i < query.size(); ++i) {
        const char c = query[i];
        if (c == '\\' && i + 1 < query.size()) {
            current += query[++i];
            started = true;
        } else if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (started) {
                tokens.push_back(std::move(current));
                // A moved-from string has unspecified content, so it is cleared before the next
                // token is collected.
                current.clear();
                started = false;
            }
        } else {
            current += c;
            started = true;
        }
    }
    if (started) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

SearchTerm term_of(std::string_view token) {
    const std::size_t separator = token.find_first_of(":=");
    if (separator != std::string_view::npos && separator > 0 &&
        std::all_of(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(separator), is_ascii_letter)) {
        const std::string field = text::to_ascii_lowercase(token.substr(0, separator));
        if (std::find(k_fields.begin(), k_fields.end(), field) != k_fields.end()) {
            return {field, token[separator] == '=' ? TermMatch::equals : TermMatch::contains,
                    text::to_ascii_lowercase(token.substr(separator + 1))};
        }
    }
    return {std::nullopt, TermMatch::contains, text::to_ascii_lowercase(token)};
}

// Only the release's value is lowered here; the term must arrive in lower case, as term_of
// delivers it, or it can't match. An empty value with contains matches any text, while "license="
// matches only an empty license.
bool value_matches(std::string_view value, const SearchTerm& term) {
    const std::string lowered = text::to_ascii_lowercase(value);
    return term.match == TermMatch::equals ? lowered == term.value
                                           : lowered.find(term.value) != std::string::npos;
}

// An empty list matches nothing, not even an empty term: "types:" leaves out releases that have no
// types.
bool any_matches(const std::vector<std::string>& values, const SearchTerm& term) {
    return std::any_of(values.begin(), values.end(),
                       [&](const std::string& value) { return value_matches(value, term); });
}

std::vector<std::string> dependency_names(const LibraryRelease& release) {
    std::vector<std::string> names;
    for (const LibraryDependency& dependency : release.dependencies) {
        names.push_back(dependency.name);
    }
    return names;
}

// Expects a lower-case name from k_fields. List fields match when one of their items does, so
// "equals" compares against single items and not the joined list.
bool field_matches(const LibraryRelease& release, std::string_view field, const SearchTerm& term) {
    if (field == "architectures") {
        return any_matches(release.architectures, term);
    }
    if (field == "types") {
        return any_matches(release.types, term);
    }
    if (field == "provides") {
        return any_matches(release.provides_includes, term);
    }
    if (field == "dependencies") {
        return any_matches(dependency_names(release), term);
    }
    const std::string* value = field == "author"       ? &release.author
                               : field == "category"   ? &release.category
                               : field == "license"    ? &release.license
                               : field == "maintainer" ? &release.maintainer
                               : field == "name"       ? &release.name
                               : field == "paragraph"  ? &release.paragraph
                               : field == "sentence"   ? &release.sentence
                               : field == "version"    ? &release.version
                                                       : &release.website;
    return value_matches(*value, term);
}

// Each plain term may be satisfied by a different field: with "adafruit sensor" one word can match
// the author and the other the sentence.
bool term_matches(const LibraryRelease& release, const SearchTerm& term) {
    if (term.field) {
        return field_matches(release, *term.field, term);
    }
    return value_matches(release.author, term) || value_matches(release.name, term) ||
           value_matches(release.paragraph, term) || any_matches(release.provides_includes, term) ||
           value_matches(release.sentence, term);
}

std::string joined(std::span<const std::string> items, std::string_view separator) {
    return fmt::format("{}", fmt::join(items, separator));
}

// Drops a version only when it repeats the one just before it, so 1.0.0, 1.0.0, 1.1.0 becomes
// 1.0.0, 1.1.0. Equal versions must be neighbours in the releases for this to remove them all.
json::Array available_versions(const IndexedLibrary& library) {
    json::Array versions;
    for (const LibraryRelease& release : library.releases) {
        if (versions.empty() || versions.back().as_string() != release.version) {
            versions.emplace_back(release.version);
        }
    }
    return versions;
}

// Empty values leave out the whole line, label included.
void append_line(std::string& out, std::string_view label, std::string_view value) {
    if (!value.empty()) {
        out += fmt::format("  {}: {}\n", label, value);
    }
}

}  // namespace

// Joining first lets a quoted phrase span several arguments. It also means that a single argument
// containing a blank is split into two terms unless it carries quotes of its own.
std::vector<SearchTerm> parse_search_terms(std::span<const std::string> arguments) {
    std::vector<SearchTerm> terms;
    for (const std::string& token : split_query(joined(arguments, " "))) {
        terms.push_back(term_of(token));
    }
    return terms;
}

// Without terms the result is true, so a search with no words lists the whole index.
bool matches_all_terms(const IndexedLibrary& library, std::span<const SearchTerm> terms) {
    return std::all_of(terms.begin(), terms.end(),
                       [&](const SearchTerm& term) { return term_matches(library.latest(), term); });
}

std::vector<const IndexedLibrary*> search_libraries(const LibraryIndex& index,
                                                    std::span<const std::string> arguments) {
    const std::vector<SearchTerm> terms = parse_search_terms(arguments);
    std::vector<const IndexedLibrary*> results;
    for (const IndexedLibrary& library : index.libraries()) {
        if (matches_all_terms(library, terms)) {
            results.push_back(&library);
        }
    }
    // Compared as typed, not as parsed terms: "servo" lifts the library Servo to the front,
    // whereas "name:servo" finds it but leaves it in index order.
    const std::string query = text::to_ascii_lowercase(joined(arguments, " "));
    // The index is ordered by name already; a stable partition only lifts the exact matches.
    std::stable_partition(results.begin(), results.end(), [&](const IndexedLibrary* library) {
        return text::to_ascii_lowercase(library->name) == query;
    });
    return results;
}

json::Value search_document(std::span<const IndexedLibrary* const> results, ReleaseDetails details) {
    json::Array libraries;
    for (const IndexedLibrary* library : results) {
        json::Object entry;
        entry.set("name", library->name);
        // Omitting the details drops just the per-version map; the latest release and the version
        // list are written in either case.
        if (details == ReleaseDetails::all) {
            json::Object releases;
            for (const LibraryRelease& release : library->releases) {
                releases.set(release.version, release_document(release));
            }
            entry.set("releases", std::move(releases));
        }
        entry.set("latest", release_document(library->latest()));
        entry.set("available_versions", available_versions(*library));
        libraries.emplace_back(std::move(entry));
    }
    json::Object document;
    document.set("libraries", std::move(libraries));
    document.set("status", "success");
    return document;
}

std::string search_text(std::span<const IndexedLibrary* const> results, SearchListing listing) {
    if (results.empty()) {
        return "No libraries matching your search.\n";
    }
    std::string out;
    for (const IndexedLibrary* library : results) {
        out += fmt::format("Name: \"{}\"\n", library->name);
        if (listing == SearchListing::names_only) {
            continue;
        }
        const LibraryRelease& latest = library->latest();
        append_line(out, "Author", latest.author);
        append_line(out, "Maintainer", latest.maintainer);
        append_line(out, "Sentence", latest.sentence);
        append_line(out, "Paragraph", latest.paragraph);
        append_line(out, "Website", latest.website);
        append_line(out, "Category", latest.category);
        append_line(out, "Architecture", joined(latest.architectures, ", "));
        append_line(out, "Types", joined(latest.types, ", "));
        std::vector<std::string> versions;
        // Uses the same list as the JSON document, so both outputs show the same versions; the
        // values are unpacked to strings for joining.
        for (const json::Value& version : available_versions(*library)) {
            versions.push_back(version.as_string());
        }
        // The brackets make this value non-empty, so the line is printed even where the other
        // lists would be skipped.
        append_line(out, "Versions", fmt::format("[{}]", joined(versions, ", ")));
        append_line(out, "Provides includes", joined(latest.provides_includes, ", "));
        append_line(out, "Dependencies", joined(dependency_names(latest), ", "));
        append_line(out, "License", latest.license);
    }
    return out;
}

}  // namespace zarn::cli::lib_commands
