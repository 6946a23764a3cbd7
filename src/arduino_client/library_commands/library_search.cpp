#include "arduino_client/library_commands/library_search.hpp"

#include <algorithm>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"

namespace zarn::arduino_client::library_commands {

namespace {

// The text split at Unicode white space, empty pieces dropped.
std::vector<std::string> white_space_terms(std::string_view text) {
    std::vector<std::string> terms;
    std::string current;
    for (std::size_t offset = 0; offset < text.size();) {
        const text::Utf8Step step = text::decode_utf8(text, offset);
        const std::string_view bytes = text.substr(offset, step.length);
        offset += step.length;
        if (step.valid && text::is_unicode_white_space(step.code_point)) {
            if (!current.empty()) {
                terms.push_back(std::exchange(current, {}));
            }
            continue;
        }
        current += bytes;
    }
    if (!current.empty()) {
        terms.push_back(std::move(current));
    }
    return terms;
}

std::string lower_trimmed(std::string_view text) {
    return text::to_ascii_lowercase(text::trim_white_space(text));
}

int match_level(std::string_view name, std::string_view query, const std::vector<std::string>& terms) {
    if (name == query) {
        return 0;
    }
    if (!query.empty()) {
        if (name.starts_with(query)) {
            return 1;
        }
        if (name.find(query) != std::string_view::npos) {
            return 2;
        }
    }
    const bool all_terms = std::ranges::all_of(
        terms, [&](const std::string& term) { return name.find(term) != std::string_view::npos; });
    return !terms.empty() && all_terms ? 3 : 4;
}

}  // namespace

std::vector<std::string> tokenize_library_query(std::string_view query) {
    const std::string_view trimmed = text::trim_white_space(query);
    std::vector<std::string> tokens;
    std::string current;
    bool quoted = false;
    for (std::size_t offset = 0; offset < trimmed.size();) {
        const text::Utf8Step step = text::decode_utf8(trimmed, offset);
        const std::string_view bytes = trimmed.substr(offset, step.length);
        offset += step.length;
        if (bytes == "\"") {
            quoted = !quoted;
        } else if (!quoted && step.valid && text::is_unicode_white_space(step.code_point)) {
            if (!current.empty()) {
                tokens.push_back(std::exchange(current, {}));
            }
            continue;
        }
        current += bytes;
    }
    if (!current.empty()) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

LibrarySearchSortKey library_search_sort_key(const json::Value& entry, std::string_view lower_query,
                                             const std::vector<std::string>& terms) {
    std::string name;
    if (entry.kind() == json::Kind::object) {
        const json::Value* member = entry.as_object().find("name");
        if (member != nullptr && member->kind() == json::Kind::string) {
            name = lower_trimmed(member->as_string());
        }
    }
    const int level = match_level(name, lower_query, terms);
    const std::size_t length = name.size();
    return {level, length, std::move(name)};
}

Result<std::string> parse_library_search_json(std::string_view output, std::string_view query,
                                              std::size_t limit) {
    auto document = json::parse(output);
    if (!document) {
        return fail("Invalid Arduino library search JSON: {}", document.error().message);
    }
    json::Array entries;
    const json::Value* status = nullptr;
    if (document->kind() == json::Kind::object) {
        const json::Value* libraries = document->as_object().find("libraries");
        if (libraries != nullptr && libraries->kind() == json::Kind::array) {
            entries = libraries->as_array();
        }
        status = document->as_object().find("status");
    }
    const std::size_t total = entries.size();
    const std::string lower_query = lower_trimmed(query);
    const std::vector<std::string> terms = white_space_terms(lower_query);

    std::vector<std::pair<LibrarySearchSortKey, std::size_t>> order;
    order.reserve(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        order.emplace_back(library_search_sort_key(entries[index], lower_query, terms), index);
    }
    std::ranges::stable_sort(order, {},
                             [](const auto& keyed) -> const LibrarySearchSortKey& { return keyed.first; });

    json::Array kept;
    for (std::size_t rank = 0; rank < order.size() && rank < limit; ++rank) {
        kept.push_back(std::move(entries[order[rank].second]));
    }
    json::Object result;
    result.set("libraries", json::Value{std::move(kept)});
    if (status != nullptr) {
        result.set("status", *status);
    }
    result.set("total", json::Value{static_cast<std::uint64_t>(total)});
    return json::write(json::Value{std::move(result)});
}

}  // namespace zarn::arduino_client::library_commands
