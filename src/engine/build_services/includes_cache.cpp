/*
 * Converts include-discovery steps to a pretty-printed JSON array of objects and back, keeping
 * their order in both directions.
 */
#include "engine/build_services/includes_cache.hpp"

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace zarn::engine::build_services {

std::string includes_cache_json(const std::vector<IncludeCacheEntry>& entries) {
    json::Array rows;
    for (const IncludeCacheEntry& entry : entries) {
        json::Object row;
        row.set("Sourcefile", entry.source_file);
        row.set("Include", entry.include);
        row.set("Includepath", entry.include_path);
        rows.emplace_back(std::move(row));
    }
    return json::write(json::Value(std::move(rows)), json::Layout::pretty);
}

std::vector<IncludeCacheEntry> parse_includes_cache(std::string_view text) {
    auto document = json::parse(text);
    if (!document || document->kind() != json::Kind::array) {
        return {};
    }
    std::vector<IncludeCacheEntry> entries;
    for (const json::Value& row : document->as_array()) {
        if (row.kind() != json::Kind::object) {
            // A single row that is no object discards the rows already read as well, so callers
            // get the complete list or nothing.
            return {};
        }
        const json::Object& object = row.as_object();
        // A missing member becomes empty text and does not fail the row. The member names must
        // stay identical to those set in includes_cache_json, or written entries would read back
        // empty.
        entries.push_back({json::string_or(object, "Sourcefile", ""), json::string_or(object, "Include", ""),
                           json::string_or(object, "Includepath", "")});
    }
    return entries;
}

}  // namespace zarn::engine::build_services
