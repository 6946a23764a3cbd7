/*
 * Keeps a map from keys to file versions and content digests, and saves it as one checksummed
 * binary record. `find` and `keep` load the record on first use, then work in memory; `write`
 * copies the map, picks what fits, encodes it and replaces the file. `encode`, `encoded_size` and
 * `decode` must agree on the layout byte for byte. `m_mutex` guards the map and the flags, while
 * `m_write_mutex` is taken before it and held for a whole write, so lookups do not wait for
 * encoding or disk writes.
 */
#include "platform/fs/content_digest_store.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/bytes/little_endian.hpp"
#include "platform/fs/atomic_file.hpp"

namespace zarn::platform::fs {

namespace {

// The record: this header, the entry count, the entries, then the SHA-256 of everything before it.
constexpr std::string_view k_header = "zarn-content-digests-v1\n";
// A key is a path with a short prefix; a longer one is no path this system can open.
constexpr std::size_t k_max_key_bytes = 4096 + 64;
constexpr std::size_t k_identity_bytes = std::tuple_size_v<IdentityWords> * 8;
// Bounds both the read in `load_once` and the selection in `write`, so raising it for one alone
// would let records be written that are not read back.
constexpr std::size_t k_max_record_bytes = 16 * 1024 * 1024;
// What a record costs before its first entry: header, 8-byte count and 32-byte checksum.
constexpr std::size_t k_frame_bytes = k_header.size() + 8 + 32;

// Lowest byte first, whatever the machine's own order: 0x0102 is written as 02 01 and six zero
// bytes.
void put_u64(std::string& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void put_identity(std::string& out, const FileIdentity& identity) {
    for (const std::uint64_t word : identity_words(identity)) {
        put_u64(out, word);
    }
}

// Reads a record front to back; every read past its end fails the whole record.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_rest(bytes) {}

    // Checks the length before cutting, so a failed read consumes nothing. `out` is a view into
    // the record's bytes and lives only as long as they do.
    bool take(std::size_t count, std::string_view& out) {
        if (m_rest.size() < count) {
            return false;
        }
        out = m_rest.substr(0, count);
        m_rest.remove_prefix(count);
        return true;
    }

    bool u64(std::uint64_t& value) {
        std::string_view field;
        if (!take(8, field)) {
            return false;
        }
        value = bytes::little_endian(field, 0, 8);
        return true;
    }

    // Sets `identity` only once all its words were read.
    bool identity(FileIdentity& identity) {
        IdentityWords words{};
        for (std::uint64_t& word : words) {
            if (!u64(word)) {
                return false;
            }
        }
        identity = identity_from_words(words);
        return true;
    }

    bool at_end() const { return m_rest.empty(); }

private:
    std::string_view m_rest;
};

// A template because `Entry` is private to the store: its type can be deduced here but not named.
template <class Entry>
std::size_t encoded_size(const std::string& key, const Entry& entry) {
    // Key length, key, target flag, one or two identities, content size and digest. A 10-byte key
    // without a target takes 59 bytes plus one identity.
    return 8 + key.size() + 1 + k_identity_bytes * (entry.version.target ? 2 : 1) + 8 + 32;
}

template <class Entry>
std::string encode(const std::vector<std::pair<std::string, Entry>>& entries) {
    std::string out(k_header);
    put_u64(out, entries.size());
    for (const auto& [key, entry] : entries) {
        put_u64(out, key.size());
        out.append(key);
        // The flag tells `decode` whether a second identity follows.
        out.push_back(entry.version.target ? '\1' : '\0');
        put_identity(out, entry.version.own);
        if (entry.version.target) {
            put_identity(out, *entry.version.target);
        }
        put_u64(out, entry.content.size);
        out.append(reinterpret_cast<const char*>(entry.content.sha256.data()), entry.content.sha256.size());
    }
    hash::Sha256 digest;
    digest.update(out);
    const hash::Sha256Digest sum = digest.finish();
    out.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    return out;
}

// The entries of a whole, sound record; none for anything else.
template <class Entry>
std::optional<std::unordered_map<std::string, Entry>> decode(std::string_view bytes) {
    // The length check comes first, as the subtraction below would wrap on a text shorter than the
    // checksum.
    if (bytes.size() < k_header.size() + 8 + 32 || !bytes.starts_with(k_header)) {
        return std::nullopt;
    }
    const std::string_view body = bytes.substr(0, bytes.size() - 32);
    hash::Sha256 digest;
    digest.update(body);
    const hash::Sha256Digest sum = digest.finish();
    if (std::memcmp(sum.data(), bytes.data() + body.size(), sum.size()) != 0) {
        return std::nullopt;
    }
    Reader reader(body.substr(k_header.size()));
    std::uint64_t count = 0;
    // The count is bounded before `reserve`, so a record cannot ask for a table larger than the
    // store may hold.
    if (!reader.u64(count) || count > ContentDigestStore::k_max_entries) {
        return std::nullopt;
    }
    std::unordered_map<std::string, Entry> entries;
    entries.reserve(count);
    for (std::uint64_t index = 0; index < count; ++index) {
        std::uint64_t key_size = 0;
        std::string_view key;
        std::string_view has_target;
        Entry entry;
        if (!reader.u64(key_size) || key_size == 0 || key_size > k_max_key_bytes ||
            !reader.take(key_size, key) || !reader.take(1, has_target) ||
            (has_target[0] != '\0' && has_target[0] != '\1') || !reader.identity(entry.version.own)) {
            return std::nullopt;
        }
        // `emplace` makes the target in place and the reader fills it; without the flag the target
        // stays empty.
        if (has_target[0] == '\1' && !reader.identity(entry.version.target.emplace())) {
            return std::nullopt;
        }
        std::string_view sha256;
        if (!reader.u64(entry.content.size) || !reader.take(entry.content.sha256.size(), sha256)) {
            return std::nullopt;
        }
        std::memcpy(entry.content.sha256.data(), sha256.data(), sha256.size());
        // A key that comes twice refuses the whole record, so neither entry wins. Decoded entries
        // start with `used` false, which makes them the first to go when room is short.
        if (!entries.try_emplace(std::string(key), entry).second) {
            return std::nullopt;
        }
    }
    // The count must account for the whole body; bytes left over refuse the record.
    if (!reader.at_end()) {
        return std::nullopt;
    }
    return entries;
}

}  // namespace

ContentDigestStore::ContentDigestStore(std::filesystem::path file) : m_file(std::move(file)) {}

// The caller holds `m_mutex`, which is not recursive, so this must not lock it again.
void ContentDigestStore::load_once() {
    if (m_loaded) {
        return;
    }
    // Set before the read, so a missing or refused record leaves the map empty and is not tried
    // again by this object.
    m_loaded = true;
    const Result<std::string> bytes = read_regular_file_bounded(m_file, k_max_record_bytes);
    if (!bytes) {
        return;
    }
    if (auto entries = decode<Entry>(*bytes)) {
        m_entries = std::move(*entries);
    }
}

void ContentDigestStore::load() {
    const std::lock_guard lock(m_mutex);
    load_once();
}

std::optional<FileContent> ContentDigestStore::find(const std::string& key, const std::filesystem::path& file,
                                                    const FileVersion& version) {
    // Asked before the lock is taken, so other threads do not wait on the file system query.
    if (!on_dated_file_system(file)) {
        return std::nullopt;
    }
    const std::lock_guard lock(m_mutex);
    load_once();
    const auto found = m_entries.find(key);
    if (found == m_entries.end() || found->second.version != version) {
        return std::nullopt;
    }
    // Marks the entry for eviction and write order only. `m_dirty` stays as it is, so lookups
    // alone cause no write.
    found->second.used = true;
    return found->second.content;
}

void ContentDigestStore::keep(const std::string& key, const std::filesystem::path& file,
                              const FileVersion& version, const FileContent& content) {
    if (key.empty() || key.size() > k_max_key_bytes || !on_dated_file_system(file)) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    load_once();
    const auto found = m_entries.find(key);
    // The same digest again changes nothing in the record, so no write is asked for.
    if (found != m_entries.end() && found->second.version == version && found->second.content == content) {
        found->second.used = true;
        return;
    }
    // Only a new key can grow the map; replacing an entry needs no room. Entries unused by this
    // process go first, and if all 65,536 were used the map is emptied and starts again with this
    // one.
    if (found == m_entries.end() && m_entries.size() >= k_max_entries) {
        std::erase_if(m_entries, [](const auto& entry) { return !entry.second.used; });
        if (m_entries.size() >= k_max_entries) {
            m_entries.clear();
        }
    }
    m_entries.insert_or_assign(key, Entry{version, content, true});
    m_dirty = true;
}

Result<void> ContentDigestStore::write() {
    const std::lock_guard writing(m_write_mutex);
    // A copy taken under the lock the finds wait on; sorted and encoded after it is let go.
    std::vector<std::pair<std::string, Entry>> order;
    {
        const std::lock_guard lock(m_mutex);
        // The counter moves only when nothing new was kept and the last write failed: 63 such
        // calls return at once and the 64th tries again.
        if (!m_dirty && !(m_unwritten && ++m_passed_since_failure >= k_retry_after_writes)) {
            return {};
        }
        // Cleared together with the copy, so a `keep` that arrives during the encoding sets it
        // again and the next call writes that entry.
        m_dirty = false;
        m_passed_since_failure = 0;
        order.assign(m_entries.begin(), m_entries.end());
    }
    // What this process used first, then by key, as many as the record holds: the same entries give the
    // same bytes, and a record a later process can read.
    std::ranges::sort(order, [](const auto& a, const auto& b) {
        // Keys are unique in the map, so ties cannot occur and the order does not depend on the
        // hash table's.
        return a.second.used != b.second.used ? a.second.used : a.first < b.first;
    });
    std::size_t size = k_frame_bytes;
    std::size_t taken = 0;
    // Stops at the first entry that does not fit, even if a later one is smaller. Entries left out
    // stay in memory.
    while (taken < order.size() &&
           size + encoded_size(order[taken].first, order[taken].second) <= k_max_record_bytes) {
        size += encoded_size(order[taken].first, order[taken].second);
        ++taken;
    }
    order.resize(taken);
    const std::string bytes = encode(order);
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    Result<void> written = write_file_atomically(m_file, bytes, Durability::rebuildable);
    // The first lock on `m_mutex` ended with its block, so it is taken anew to record the outcome.
    // On failure `m_unwritten` keeps the retry alive although `m_dirty` is already cleared.
    const std::lock_guard lock(m_mutex);
    m_unwritten = !written;
    return written;
}

}  // namespace zarn::platform::fs
