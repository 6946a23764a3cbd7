#include "platform/fs/file_memo.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <unordered_map>
#include <utility>

#include "base/runtime/poison_mutex.hpp"

namespace zarn::platform::fs {

namespace {

// Split by key among shards of their own: the libraries of a folder are walked side by side, and every
// file of each is looked up.
constexpr std::size_t k_shards = 16;
// Far more files than a user's libraries and toolchains hold; beyond it a shard starts over.
constexpr std::size_t k_max_shard_entries = 262'144 / k_shards;
// What kept values hold beyond their entries (file contents), all shards together.
constexpr std::size_t k_max_bytes = 16 * 1024 * 1024;

struct Entry {
    std::vector<MemoInput> inputs;
    std::shared_ptr<const void> value;
    std::type_index type;
    std::size_t bytes = 0;
};

struct Shard {
    std::unordered_map<std::string, Entry> entries;
    std::size_t bytes = 0;
};

bool still_holds(const std::vector<MemoInput>& inputs, const std::vector<std::optional<FileVersion>>* versions) {
    if (versions != nullptr) {
        return std::ranges::equal(inputs, *versions,
                                  [](const MemoInput& input, const std::optional<FileVersion>& version) {
                                      return input.version == version;
                                  });
    }
    return std::ranges::all_of(inputs, [](const MemoInput& input) {
        return file_version(input.path, input.final_link) == input.version;
    });
}

bool settled(const std::vector<MemoInput>& inputs, const std::timespec& read_started) {
    return std::ranges::all_of(inputs, [&read_started](const MemoInput& input) {
        return !input.version || settled_for_reuse(*input.version, read_started);
    });
}

}  // namespace

struct FileMemo::Shards {
    std::array<runtime::PoisonMutex<Shard>, k_shards> shards;
    // The bytes kept in all shards together.
    std::atomic<std::size_t> bytes{0};

    runtime::PoisonMutex<Shard>& of(const std::string& key) {
        return shards[std::hash<std::string>{}(key) % k_shards];
    }

    void give_back(Shard& shard, std::size_t count) {
        shard.bytes -= count;
        bytes.fetch_sub(count);
    }

    // Takes `count` bytes of the common budget; false (nothing taken) when they do not fit.
    bool take(std::size_t count) {
        if (bytes.fetch_add(count) + count <= k_max_bytes) {
            return true;
        }
        bytes.fetch_sub(count);
        return false;
    }

    void clear(Shard& shard) {
        shard.entries.clear();
        give_back(shard, shard.bytes);
    }
};

FileMemo::FileMemo() : m_shards(std::make_unique<Shards>()) {}
FileMemo::~FileMemo() = default;

std::shared_ptr<const void> FileMemo::find_erased(const std::string& key, std::type_index type,
                                                  const std::vector<std::optional<FileVersion>>* versions) const {
    Entry entry{{}, nullptr, type, 0};
    {
        auto shard = m_shards->of(key).lock();
        if (shard.damaged()) {
            return nullptr;
        }
        const auto found = shard->entries.find(key);
        if (found == shard->entries.end() || found->second.type != type) {
            return nullptr;
        }
        if (versions != nullptr) {
            return still_holds(found->second.inputs, versions) ? found->second.value : nullptr;
        }
        entry = found->second;
    }
    // Looked at off the lock: a look may be slow, and other keys of the shard need not wait for it.
    return still_holds(entry.inputs, nullptr) ? entry.value : nullptr;
}

bool FileMemo::keep_erased(std::string key, std::vector<MemoInput> inputs, const std::timespec& read_started,
                           std::shared_ptr<const void> value, std::type_index type, std::size_t bytes,
                           const std::vector<std::optional<FileVersion>>* versions) {
    if (!settled(inputs, read_started) || !still_holds(inputs, versions)) {
        return false;
    }
    auto shard = m_shards->of(key).lock();
    if (shard.damaged()) {
        return false;
    }
    if (shard->entries.size() >= k_max_shard_entries) {
        m_shards->clear(*shard);
    }
    if (const auto found = shard->entries.find(key); found != shard->entries.end()) {
        m_shards->give_back(*shard, found->second.bytes);
        shard->entries.erase(found);
    }
    if (!m_shards->take(bytes)) {
        return false;
    }
    shard->bytes += bytes;
    shard->entries.insert_or_assign(std::move(key), Entry{std::move(inputs), std::move(value), type, bytes});
    return true;
}

void FileMemo::reset() {
    for (runtime::PoisonMutex<Shard>& shard : m_shards->shards) {
        if (auto locked = shard.lock(); !locked.damaged()) {
            m_shards->clear(*locked);
        }
    }
}

FileMemo& file_memo() {
    static FileMemo memo;
    return memo;
}

namespace {

std::string file_digest_key(const std::filesystem::path& canonical_path) {
    return "file-digest:" + canonical_path.native();
}

}  // namespace

std::optional<hash::Sha256Digest> kept_file_digest(const std::filesystem::path& canonical_path,
                                                   const std::optional<FileVersion>& version_now) {
    const auto kept = file_memo().find<hash::Sha256Digest>(file_digest_key(canonical_path), {version_now});
    return kept ? std::optional(*kept) : std::nullopt;
}

void keep_file_digest(const std::filesystem::path& canonical_path, const FileVersion& version,
                      const std::timespec& read_started, const hash::Sha256Digest& digest) {
    file_memo().keep(file_digest_key(canonical_path), {{canonical_path.native(), FinalLink::refuse, version}},
                     read_started, digest);
}

void reset_file_memos() {
    file_memo().reset();
}

}  // namespace zarn::platform::fs
