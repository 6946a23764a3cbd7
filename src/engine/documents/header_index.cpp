/*
 * Maps the header index document and its per-folder entries to JSON keys, and reads the whole
 * index from text.
 */
#include "engine/documents/header_index.hpp"

namespace zarn::engine::documents {

using json::member;

const json::Record<HeaderIndexEntryFile>& json_record(json::Tag<HeaderIndexEntryFile>) {
    static const json::Record<HeaderIndexEntryFile> record{
        "HeaderIndexEntryFile",
        {member<&HeaderIndexEntryFile::mtime_ms>("mtime_ms"),
         member<&HeaderIndexEntryFile::headers>("headers")}};
    return record;
}

// The entries map holds values of the record above, so a change to that record's keys or order
// also changes what this document accepts.
const json::Record<HeaderIndexFile>& json_record(json::Tag<HeaderIndexFile>) {
    static const json::Record<HeaderIndexFile> record{
        "HeaderIndexFile",
        {member<&HeaderIndexFile::version>("version"), member<&HeaderIndexFile::entries>("entries")}};
    return record;
}

Result<HeaderIndexFile> deserialize_header_index_file(std::string_view text) {
    return json::read_document<HeaderIndexFile>(text);
}

}  // namespace zarn::engine::documents
