/*
 * Keeps records in a list, most recently used first, with a map from key to list position, and
 * stores them in one JSON file. Lookups, keeps and prunes first make sure that file was read, then
 * work under `m_mutex`; a lookup may drop a record whose inputs no longer hold. Changes stay in
 * memory until `write`, which copies the records under the lock, encodes them outside it and
 * replaces the file. The document structs stand between the records in memory and their JSON form.
 */
#include "platform/fs/kept_records.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::platform::fs {

namespace {

// Far more than the most recent values of a user's sketches hold; past it the oldest go.
constexpr std::size_t k_max_file_bytes = 8 * 1024 * 1024;

// A version as its identity words: none for a missing path, the entry's own, then a final link's target.
struct InputDocument {
    std::string path;
    bool follow = false;
    std::vector<std::uint64_t> version;
};

struct RecordDocument {
    std::string key;
    std::string value;
    std::vector<InputDocument> inputs;
};

const json::Record<InputDocument>& json_record(json::Tag<InputDocument>) {
    // Static, so the description is built once, on first use, and the returned reference stays
    // valid.
    static const json::Record<InputDocument> record{
        "InputDocument",
        {json::member<&InputDocument::path>("path"), json::member<&InputDocument::follow>("follow"),
         json::member<&InputDocument::version>("version")}};
    return record;
}

const json::Record<RecordDocument>& json_record(json::Tag<RecordDocument>) {
    static const json::Record<RecordDocument> record{
        "RecordDocument",
        {json::member<&RecordDocument::key>("key"), json::member<&RecordDocument::value>("value"),
         json::member<&RecordDocument::inputs>("inputs")}};
    return record;
}

// An input without a version gets an empty word list, which `input_of` turns back into an input
// without a version.
InputDocument document_of(const MemoInput& input) {
    return {input.path, input.final_link == FinalLink::follow,
            input.version ? version_words(*input.version) : std::vector<std::uint64_t>{}};
}

// Gives nothing only for words that `version_from_words` does not accept. An empty list is a valid
// input: the path was missing when the value was kept.
std::optional<MemoInput> input_of(const InputDocument& document) {
    MemoInput input{document.path, document.follow ? FinalLink::follow : FinalLink::refuse, std::nullopt};
    if (document.version.empty()) {
        return input;
    }
    input.version = version_from_words(document.version);
    if (!input.version) {
        return std::nullopt;
    }
    return input;
}

// Versions prove a value for a later process only where the change time is the system's own: on FAT or
// exFAT a rewrite that puts the write time back keeps every version, so nothing read there is kept.
bool proven_by_versions(const std::vector<MemoInput>& inputs) {
    // Devices already found to be dated: three inputs on one device need a single
    // `on_dated_file_system` call.
    std::vector<dev_t> dated;
    for (const MemoInput& input : inputs) {
        // A missing path has no version and so no device to look up; it does not stand against the
        // value.
        if (!input.version || std::ranges::find(dated, input.version->own.device) != dated.end()) {
            continue;
        }
        if (!on_dated_file_system(input.path)) {
            return false;
        }
        dated.push_back(input.version->own.device);
    }
    return true;
}

}  // namespace

KeptRecords::KeptRecords(std::filesystem::path file, std::size_t max_records)
    : m_file(std::move(file)), m_max_records(max_records) {}

void KeptRecords::load_locked() {
    if (m_loaded) {
        return;
    }
    // Set before the read, so that a missing or damaged file is tried once and the store then goes
    // on empty.
    m_loaded = true;
    const Result<std::string> bytes = read_regular_file_bounded(m_file, k_max_file_bytes);
    if (!bytes) {
        return;
    }
    const Result<std::vector<RecordDocument>> documents =
        json::read_document<std::vector<RecordDocument>>(*bytes, json::Utf8Check::strings_taken);
    if (!documents) {
        return;
    }
    // Filled aside, so that one input with unusable version words leaves the store empty instead
    // of half loaded.
    std::list<Record> records;
    for (const RecordDocument& document : *documents) {
        Record record{document.key, document.value, {}};
        for (const InputDocument& input : document.inputs) {
            std::optional<MemoInput> taken = input_of(input);
            if (!taken) {
                return;
            }
            record.inputs.push_back(std::move(*taken));
        }
        records.push_back(std::move(record));
    }
    m_records = std::move(records);
    // The file holds the records in order of use, as `write` copies them front to back, so nothing
    // is sorted here. The map can hold list iterators because they stay valid while other records
    // are added, moved or erased.
    for (auto record = m_records.begin(); record != m_records.end(); ++record) {
        if (!m_by_key.emplace(record->key, record).second) {
            // A key twice is no record this store wrote.
            m_records.clear();
            m_by_key.clear();
            return;
        }
    }
}

void KeptRecords::load() {
    std::lock_guard lock(m_mutex);
    load_locked();
}

std::optional<std::string> KeptRecords::find(const std::string& key) {
    std::lock_guard lock(m_mutex);
    // The pointer leads into the list and holds only under the lock, so the value is copied out
    // before the lock goes.
    const Record* found = find_locked(key);
    return found ? std::optional(found->value) : std::nullopt;
}

std::optional<KeptRecords::Found> KeptRecords::find_with_inputs(const std::string& key, InputsLook look) {
    std::lock_guard lock(m_mutex);
    const Record* found = find_locked(key, look);
    return found ? std::optional(Found{found->value, found->inputs}) : std::nullopt;
}

const KeptRecords::Record* KeptRecords::find_locked(const std::string& key, InputsLook look) {
    load_locked();
    const auto indexed = m_by_key.find(key);
    if (indexed == m_by_key.end()) {
        return nullptr;
    }
    // Copied out of the map entry first, as erasing that entry invalidates `indexed` while the
    // list position is still needed.
    const auto found = indexed->second;
    if (look == InputsLook::now && !inputs_hold(found->inputs)) {
        m_by_key.erase(indexed);
        m_records.erase(found);
        // The drop has to reach the file too, or a later process would read the record again.
        m_dirty = true;
        return nullptr;
    }
    // The order is written with the next value kept: a look alone writes nothing.
    m_records.splice(m_records.begin(), m_records, found);
    // A splice relinks the node without copying it, so `found` and the iterator in the map still
    // lead to this record.
    return &*found;
}

void KeptRecords::renew(const std::string& key) {
    std::lock_guard lock(m_mutex);
    (void)find_locked(key, InputsLook::by_caller);
}

void KeptRecords::keep(std::string key, std::string value, std::vector<MemoInput> inputs) {
    // JSON text is UTF-8, so other bytes could not come back unchanged. Both checks read only the
    // arguments and run before the lock; a value turned away here leaves an earlier one for the
    // key in place.
    const bool representable = text::is_valid_utf8(key) && text::is_valid_utf8(value) &&
                               std::ranges::all_of(inputs, [](const MemoInput& input) {
                                   return text::is_valid_utf8(input.path);
                               });
    if (!representable || !proven_by_versions(inputs)) {
        return;
    }
    std::lock_guard lock(m_mutex);
    load_locked();
    // The old record goes first, because `emplace` below would not replace an existing map entry.
    if (const auto indexed = m_by_key.find(key); indexed != m_by_key.end()) {
        m_records.erase(indexed->second);
        m_by_key.erase(indexed);
    }
    m_records.push_front({std::move(key), std::move(value), std::move(inputs)});
    // The key is read from the list, as the argument was moved from.
    m_by_key.emplace(m_records.front().key, m_records.begin());
    // With a bound of 2 and records b, a, keeping c gives c, b, a, and a goes. A bound of 0 drops
    // even the new record.
    while (m_records.size() > m_max_records) {
        drop_last_locked();
    }
    m_dirty = true;
}

// `gone` runs with `m_mutex` held, so it must not call back into this store: the mutex is not
// recursive.
void KeptRecords::forget_if(const std::function<bool(const std::string& key)>& gone) {
    std::lock_guard lock(m_mutex);
    load_locked();
    for (auto record = m_records.begin(); record != m_records.end();) {
        if (!gone(record->key)) {
            ++record;
            continue;
        }
        // The map entry goes first, while the record that holds the key still exists.
        m_by_key.erase(record->key);
        record = m_records.erase(record);
        m_dirty = true;
    }
}

Result<void> KeptRecords::write() {
    // One write at a time, so that the file never goes back to an older copy; finds and keeps go on
    // meanwhile, as they wait only for the copy.
    std::lock_guard writing(m_write_mutex);
    // Where both mutexes are held, `m_write_mutex` was taken first; taking them the other way
    // round could deadlock.
    std::vector<RecordDocument> documents;
    {
        std::lock_guard lock(m_mutex);
        if (!m_dirty) {
            return {};
        }
        for (const Record& record : m_records) {
            RecordDocument document{record.key, record.value, {}};
            std::ranges::transform(record.inputs, std::back_inserter(document.inputs), document_of);
            documents.push_back(std::move(document));
        }
        // Cleared in the same locked step as the copy: a keep during the encoding sets it again,
        // and the next write takes that value along.
        m_dirty = false;
    }
    // The most recently used that fit the bound, each encoded once.
    std::string bytes = "[";
    // Counts the records taken and so is the index of the first one left out. With records of 10
    // bytes the first needs 1 + 0 + 10 + 1 = 12 bytes, the second 11 + 1 + 10 + 1 = 23.
    std::size_t fitting = 0;
    for (; fitting < documents.size(); ++fitting) {
        const std::string encoded = json::serialize(documents[fitting]);
        const std::string_view separator = fitting == 0 ? "" : ",";
        // With the closing bracket.
        if (bytes.size() + separator.size() + encoded.size() + 1 > k_max_file_bytes) {
            // Stops at the first that does not fit, even where a smaller one follows, so what is
            // left out is the older end of the list.
            break;
        }
        bytes += separator;
        bytes += encoded;
    }
    bytes += "]";
    // The value goes with the key, so that `forget_unwritten` can tell the copied record from a
    // newer one.
    std::vector<std::pair<std::string, std::string>> unwritten;
    for (RecordDocument& document : std::span(documents).subspan(fitting)) {
        unwritten.emplace_back(std::move(document.key), std::move(document.value));
    }
    // Called without `m_mutex`, which it takes itself.
    forget_unwritten(unwritten);
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    return write_file_atomically(m_file, bytes, Durability::rebuildable);
}

void KeptRecords::forget_unwritten(const std::vector<std::pair<std::string, std::string>>& unwritten) {
    if (unwritten.empty()) {
        return;
    }
    // Past the bound the least recently used go, unless one was kept again since it was copied.
    std::lock_guard lock(m_mutex);
    for (const auto& [key, value] : unwritten) {
        if (const auto indexed = m_by_key.find(key);
            indexed != m_by_key.end() && indexed->second->value == value) {
            m_records.erase(indexed->second);
            m_by_key.erase(indexed);
        }
    }
}

// Changes not yet written are lost; the next look reads the file again.
void KeptRecords::reset() {
    std::lock_guard lock(m_mutex);
    m_loaded = false;
    m_dirty = false;
    m_records.clear();
    m_by_key.clear();
}

// Needs a non-empty list. The map entry goes first, as its key is read from the record.
void KeptRecords::drop_last_locked() {
    m_by_key.erase(m_records.back().key);
    m_records.pop_back();
}

}  // namespace zarn::platform::fs
