/*
 * Turns finished resolutions into JSON records and back, so that a later process can reuse them.
 * Keeping runs from StoredResolution through `document_of` to text; finding runs from text through
 * `stored_of`, which checks the digests and line targets, and ends with the comparison of the
 * proof. A record that fails at one of these steps counts as absent, which the caller sees as an
 * ordinary miss. A field added to one direction has to be added to the other and to the JSON
 * record as well.
 */
#include "engine/libraries/kept_resolutions.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/json/codec.hpp"
#include "engine/libraries/resolution_pipeline.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

struct LineDocument {
    std::uint64_t target = 0;
    std::string text;
};

struct ResolutionDocument {
    std::string proof;
    std::string outputs;
    std::vector<std::string> libraries;
    std::vector<std::string> headers;
    std::vector<std::string> resolved_report;
    std::vector<std::string> installed_report;
    std::vector<std::string> unmatched_headers;
    std::vector<LineDocument> lines;
};

const json::Record<LineDocument>& json_record(json::Tag<LineDocument>) {
    // The quoted names are the ones in written records, apart from the C++ names: renaming a
    // member need not change them, while changing them cuts off the records already on disk.
    static const json::Record<LineDocument> record{
        "LineDocument", {json::member<&LineDocument::target>("target"), json::member<&LineDocument::text>("text")}};
    return record;
}

const json::Record<ResolutionDocument>& json_record(json::Tag<ResolutionDocument>) {
    static const json::Record<ResolutionDocument> record{
        "ResolutionDocument",
        {json::member<&ResolutionDocument::proof>("proof"),
         json::member<&ResolutionDocument::outputs>("outputs"),
         json::member<&ResolutionDocument::libraries>("libraries"),
         json::member<&ResolutionDocument::headers>("headers"),
         json::member<&ResolutionDocument::resolved_report>("resolvedReport"),
         json::member<&ResolutionDocument::installed_report>("installedReport"),
         json::member<&ResolutionDocument::unmatched_headers>("unmatchedHeaders"),
         json::member<&ResolutionDocument::lines>("lines")}};
    return record;
}

std::optional<StoredResolution> stored_of(const ResolutionDocument& document) {
    const std::optional<hash::Sha256Digest> proof = hash::digest_from_hex(document.proof);
    const std::optional<hash::Sha256Digest> outputs = hash::digest_from_hex(document.outputs);
    // The cast to LineTarget further down checks nothing, so one line with a target of 3 refuses
    // the whole record here. A new target above 2 would be refused as well until this bound is
    // raised.
    if (!proof || !outputs ||
        std::ranges::any_of(document.lines, [](const LineDocument& line) { return line.target > 2; })) {
        return std::nullopt;
    }
    LibraryResolution result;
    result.libraries.assign(document.libraries.begin(), document.libraries.end());
    result.headers = document.headers;
    result.resolved_report = document.resolved_report;
    result.installed_report = document.installed_report;
    result.unmatched_headers = document.unmatched_headers;
    StoredResolution stored{{std::make_shared<const LibraryResolution>(std::move(result)), {}}, *proof, *outputs};
    for (const LineDocument& line : document.lines) {
        stored.recorded.lines.emplace_back(static_cast<LineTarget>(line.target), line.text);
    }
    return stored;
}

ResolutionDocument document_of(const StoredResolution& stored) {
    const LibraryResolution& result = *stored.recorded.result;
    // Filled by position, so the values follow the member order of ResolutionDocument. The two
    // empty braces are the libraries and the lines, whose elements need converting and are added
    // below.
    ResolutionDocument document{hash::to_hex(stored.proof), hash::to_hex(stored.outputs), {}, result.headers,
                                result.resolved_report, result.installed_report, result.unmatched_headers, {}};
    for (const stdfs::path& folder : result.libraries) {
        // The path's bytes go in as they are. A folder whose name is not valid UTF-8 makes a
        // record that cannot be held, and the key's earlier one then stays.
        document.libraries.push_back(folder.native());
    }
    for (const auto& [target, text] : stored.recorded.lines) {
        document.lines.push_back({static_cast<std::uint64_t>(target), text});
    }
    return document;
}

}  // namespace

// Records of an earlier form matched headers to files without their letter case: their answers are not
// taken back.
stdfs::path kept_resolutions_path(const stdfs::path& data_root) {
    return data_root / "state" / "library-resolutions-v4.json";
}

stdfs::path kept_offers_path(const stdfs::path& data_root) {
    return data_root / "state" / "library-offers-v2.json";
}

stdfs::path kept_walks_path(const stdfs::path& data_root) {
    return data_root / "state" / "library-walks-v1.json";
}

std::optional<StoredResolution> find_kept_resolution(platform::fs::KeptRecords& kept, const std::string& key,
                                                     const hash::Sha256Digest& proof) {
    const std::optional<std::string> text = kept.find(key);
    if (!text) {
        return std::nullopt;
    }
    const Result<ResolutionDocument> document =
        json::read_document<ResolutionDocument>(*text, json::Utf8Check::strings_taken);
    std::optional<StoredResolution> stored = document ? stored_of(*document) : std::nullopt;
    // The key alone does not make a match: a record kept under "a" with one proof is no answer for
    // "a" with another, even though it decoded well.
    if (!stored || stored->proof != proof) {
        return std::nullopt;
    }
    return stored;
}

void keep_resolution_record(platform::fs::KeptRecords& kept, const std::string& key, const StoredResolution& stored) {
    // Proven by the digest it holds: the record checks no versions itself.
    kept.keep(key, json::serialize(document_of(stored)), {});
}

}  // namespace zarn::engine::libraries
