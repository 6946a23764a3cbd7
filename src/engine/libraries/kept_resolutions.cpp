#include "engine/libraries/kept_resolutions.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/resolution_pipeline.hpp"
#include "platform/fs/atomic_file.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

// Far more than the record of the most recent resolutions of a user's sketches holds.
constexpr std::size_t k_max_file_bytes = 8 * 1024 * 1024;

struct LineDocument {
    std::uint64_t target = 0;
    std::string text;
};

struct ResolutionDocument {
    std::string key;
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
    static const json::Record<LineDocument> record{
        "LineDocument", {json::member<&LineDocument::target>("target"), json::member<&LineDocument::text>("text")}};
    return record;
}

const json::Record<ResolutionDocument>& json_record(json::Tag<ResolutionDocument>) {
    static const json::Record<ResolutionDocument> record{
        "ResolutionDocument",
        {json::member<&ResolutionDocument::key>("key"), json::member<&ResolutionDocument::proof>("proof"),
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

// The record's form of a resolution; none for one whose texts the record cannot hold as they are.
std::optional<ResolutionDocument> document_of(const std::string& key, const StoredResolution& stored) {
    const LibraryResolution& result = *stored.recorded.result;
    ResolutionDocument document{key, hash::to_hex(stored.proof), hash::to_hex(stored.outputs), {}, result.headers,
                                result.resolved_report, result.installed_report, result.unmatched_headers, {}};
    for (const stdfs::path& folder : result.libraries) {
        document.libraries.push_back(folder.native());
    }
    for (const auto& [target, text] : stored.recorded.lines) {
        document.lines.push_back({static_cast<std::uint64_t>(target), text});
    }
    std::vector<const std::string*> texts{&document.key};
    for (const std::vector<std::string>* list : {&document.libraries, &document.headers, &document.resolved_report,
                                                 &document.installed_report, &document.unmatched_headers}) {
        for (const std::string& text : *list) {
            texts.push_back(&text);
        }
    }
    for (const LineDocument& line : document.lines) {
        texts.push_back(&line.text);
    }
    if (!std::ranges::all_of(texts, [](const std::string* text) { return text::is_valid_utf8(*text); })) {
        return std::nullopt;
    }
    return document;
}

}  // namespace

stdfs::path kept_resolutions_path(const stdfs::path& data_root) {
    return data_root / "state" / "library-resolutions-v1.json";
}

stdfs::path kept_offers_path(const stdfs::path& data_root) {
    return data_root / "state" / "library-offers-v1.json";
}

void KeptResolutions::load_locked() {
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    const std::optional<std::string> bytes = read_file_bounded(m_file, k_max_file_bytes);
    if (!bytes) {
        return;
    }
    const Result<std::vector<ResolutionDocument>> documents =
        json::read_document<std::vector<ResolutionDocument>>(*bytes, json::Utf8Check::strings_taken);
    if (!documents) {
        return;
    }
    std::vector<Record> records;
    for (const ResolutionDocument& document : *documents) {
        std::optional<StoredResolution> stored = stored_of(document);
        if (!stored) {
            return;
        }
        records.push_back({document.key, std::move(*stored)});
    }
    m_records = std::move(records);
}

std::optional<StoredResolution> KeptResolutions::find(const std::string& key, const hash::Sha256Digest& proof) {
    std::lock_guard lock(m_mutex);
    load_locked();
    const auto found = std::ranges::find_if(
        m_records, [&](const Record& record) { return record.key == key && record.stored.proof == proof; });
    return found == m_records.end() ? std::nullopt : std::optional(found->stored);
}

void KeptResolutions::keep(const std::string& key, const StoredResolution& stored) {
    const std::optional<ResolutionDocument> document = document_of(key, stored);
    if (!document) {
        return;
    }
    std::lock_guard lock(m_mutex);
    load_locked();
    std::erase_if(m_records, [&key](const Record& record) { return record.key == key; });
    m_records.insert(m_records.begin(), {key, stored});
    if (m_records.size() > k_max_records) {
        m_records.resize(k_max_records);
    }
    std::vector<ResolutionDocument> documents;
    for (const Record& record : m_records) {
        if (std::optional<ResolutionDocument> kept = document_of(record.key, record.stored)) {
            documents.push_back(std::move(*kept));
        }
    }
    std::error_code error;
    stdfs::create_directories(m_file.parent_path(), error);
    (void)platform::fs::write_file_atomically(m_file, json::serialize(documents), platform::fs::Durability::rebuildable);
}

void KeptResolutions::reset() {
    std::lock_guard lock(m_mutex);
    m_loaded = false;
    m_records.clear();
}

}  // namespace zarn::engine::libraries
