#include "platform/fs/file_memo.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <list>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/runtime/parallel_tasks.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "platform/fs/file_digest.hpp"

namespace zarn::platform::fs {

namespace {

// Entries one run of `versions_now` looks at.
constexpr std::size_t k_entries_per_run = 256;

struct Entry {
    std::string key;
    std::vector<MemoInput> inputs;
    std::shared_ptr<const void> value;
    std::type_index type;
    // What the entry is charged: its declared bytes, its key and its inputs.
    std::size_t cost = 0;
};

std::size_t cost_of(const std::string& key, const std::vector<MemoInput>& inputs, std::size_t declared) {
    std::size_t cost = sizeof(Entry) + key.size() + declared;
    for (const MemoInput& input : inputs) {
        cost += sizeof(MemoInput) + input.path.size();
    }
    return cost;
}

// The entries, the most recently used first, and each one by its key (a view of the entry's own key).
struct Entries {
    std::list<Entry> by_use;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> by_key;
    std::size_t bytes = 0;

    void drop(std::list<Entry>::iterator entry) {
        bytes -= entry->cost;
        by_key.erase(entry->key);
        by_use.erase(entry);
    }

    void clear() {
        by_key.clear();
        by_use.clear();
        bytes = 0;
    }
};

using VersionsByPath = std::unordered_map<std::string_view, const std::optional<FileVersion>*>;

VersionsByPath by_path(const std::vector<MemoInput>& inputs) {
    VersionsByPath versions;
    versions.reserve(inputs.size());
    for (const MemoInput& input : inputs) {
        versions.emplace(input.path, &input.version);
    }
    return versions;
}

// Whether the looked files are exactly the kept ones, each with its kept version.
bool holds_as_looked(const std::vector<MemoInput>& inputs, const std::vector<MemoInput>& looked) {
    if (inputs.size() == 1 && looked.size() == 1) {
        return inputs.front().path == looked.front().path && inputs.front().version == looked.front().version;
    }
    const VersionsByPath kept = by_path(inputs);
    const VersionsByPath now = by_path(looked);
    return kept.size() == now.size() && std::ranges::all_of(kept, [&now](const auto& input) {
               const auto found = now.find(input.first);
               return found != now.end() && *found->second == *input.second;
           });
}

bool holds_again(const std::vector<MemoInput>& inputs, const std::vector<std::optional<FileVersion>>* versions) {
    if (versions == nullptr) {
        return inputs_hold(inputs);
    }
    return std::ranges::equal(inputs, *versions, [](const MemoInput& input, const std::optional<FileVersion>& version) {
        return input.version == version;
    });
}

bool settled(const std::vector<MemoInput>& inputs, const std::timespec& read_started) {
    return std::ranges::all_of(inputs, [&read_started](const MemoInput& input) {
        return !input.version || settled_for_reuse(*input.version, read_started);
    });
}

}  // namespace

// One lock for the whole memo: it is held only to find, order and drop entries, never while a file is
// looked at, so the side-by-side walks that look up every file of a library do not wait on each other's
// looks; and one order of use lets the least recently used entry of the whole memo go first.
struct FileMemo::Store {
    FileMemo::Bounds bounds;
    runtime::PoisonMutex<Entries> entries;
};

FileMemo::FileMemo(Bounds bounds) : m_store(std::make_unique<Store>()) { m_store->bounds = bounds; }
FileMemo::FileMemo() : FileMemo(Bounds{}) {}
FileMemo::~FileMemo() = default;

std::shared_ptr<const void> FileMemo::find_erased(const std::string& key, std::type_index type,
                                                  const std::vector<MemoInput>* looked) const {
    std::vector<MemoInput> inputs;
    std::shared_ptr<const void> value;
    {
        auto entries = m_store->entries.lock();
        if (entries.damaged()) {
            return nullptr;
        }
        const auto found = entries->by_key.find(key);
        if (found == entries->by_key.end() || found->second->type != type) {
            return nullptr;
        }
        const auto entry = found->second;
        if (looked != nullptr) {
            if (!holds_as_looked(entry->inputs, *looked)) {
                entries->drop(entry);
                return nullptr;
            }
            entries->by_use.splice(entries->by_use.begin(), entries->by_use, entry);
            return entry->value;
        }
        inputs = entry->inputs;
        value = entry->value;
    }
    // Looked at off the lock: a look may be slow, and other keys need not wait for it.
    const bool holds = inputs_hold(inputs);
    auto entries = m_store->entries.lock();
    const auto found = entries->by_key.find(key);
    // The entry looked at, unless another keep replaced it meanwhile.
    if (entries.damaged() || found == entries->by_key.end() || found->second->value != value) {
        return holds ? value : nullptr;
    }
    if (!holds) {
        entries->drop(found->second);
        return nullptr;
    }
    entries->by_use.splice(entries->by_use.begin(), entries->by_use, found->second);
    return value;
}

bool FileMemo::keep_erased(std::string key, std::vector<MemoInput> inputs, const std::timespec& read_started,
                           std::shared_ptr<const void> value, std::type_index type, std::size_t bytes,
                           const std::vector<std::optional<FileVersion>>* versions) {
    if (!settled(inputs, read_started) || !holds_again(inputs, versions)) {
        return false;
    }
    const std::size_t cost = cost_of(key, inputs, bytes);
    if (cost > m_store->bounds.bytes || m_store->bounds.entries == 0) {
        return false;
    }
    auto entries = m_store->entries.lock();
    if (entries.damaged()) {
        return false;
    }
    if (const auto found = entries->by_key.find(key); found != entries->by_key.end()) {
        entries->drop(found->second);
    }
    while (!entries->by_use.empty() && (entries->bytes + cost > m_store->bounds.bytes ||
                                        entries->by_use.size() >= m_store->bounds.entries)) {
        entries->drop(std::prev(entries->by_use.end()));
    }
    entries->by_use.push_front(Entry{std::move(key), std::move(inputs), std::move(value), type, cost});
    entries->by_key.emplace(entries->by_use.front().key, entries->by_use.begin());
    entries->bytes += cost;
    return true;
}

void FileMemo::reset() {
    if (auto entries = m_store->entries.lock(); !entries.damaged()) {
        entries->clear();
    }
}

namespace {

bool at_or_below(std::string_view path, std::string_view folder) {
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool made_below(const Entry& entry, const std::vector<std::string>& folders) {
    return std::ranges::any_of(entry.inputs, [&folders](const MemoInput& input) {
        return input.version && std::ranges::any_of(folders, [&input](const std::string& folder) {
                   return at_or_below(input.path, folder);
               });
    });
}

}  // namespace

void FileMemo::forget_below(const std::vector<std::string>& folders) {
    if (folders.empty()) {
        return;
    }
    auto entries = m_store->entries.lock();
    if (entries.damaged()) {
        return;
    }
    for (auto entry = entries->by_use.begin(); entry != entries->by_use.end();) {
        const auto next = std::next(entry);
        if (made_below(*entry, folders)) {
            entries->drop(entry);
        }
        entry = next;
    }
}

std::size_t FileMemo::size() const {
    auto entries = m_store->entries.lock();
    return entries.damaged() ? 0 : entries->by_use.size();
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
    const auto kept = file_memo().find<hash::Sha256Digest>(file_digest_key(canonical_path),
                                                           {{canonical_path.native(), FinalLink::refuse, version_now}});
    return kept ? std::optional(*kept) : std::nullopt;
}

void keep_file_digest(const std::filesystem::path& canonical_path, const FileVersion& version,
                      const std::timespec& read_started, const hash::Sha256Digest& digest) {
    file_memo().keep(file_digest_key(canonical_path), {{canonical_path.native(), FinalLink::refuse, version}},
                     read_started, digest);
}

namespace {

// Looks at the inputs by index in runs side by side until `look` answers false for one: the runs under way
// end at their next entry and the rest do not start. False when one did.
template <class Look>
bool look_in_runs(const std::vector<MemoInput>& inputs, const Look& look) {
    std::atomic<bool> stopped{false};
    const std::size_t runs = (inputs.size() + k_entries_per_run - 1) / k_entries_per_run;
    runtime::run_in_parallel(runs, [&](std::size_t run) {
        const std::size_t end = std::min(inputs.size(), (run + 1) * k_entries_per_run);
        for (std::size_t index = run * k_entries_per_run; index < end && !stopped.load(); ++index) {
            if (!look(index)) {
                stopped.store(true);
            }
        }
        return !stopped.load();
    });
    return !stopped.load();
}

}  // namespace

std::vector<std::optional<FileVersion>> versions_now(const std::vector<MemoInput>& inputs) {
    std::vector<std::optional<FileVersion>> versions(inputs.size());
    look_in_runs(inputs, [&](std::size_t index) {
        versions[index] = file_version(inputs[index].path, inputs[index].final_link);
        return true;
    });
    return versions;
}

std::vector<std::optional<FileVersion>> carried_versions(const std::vector<MemoInput>& inputs) {
    std::vector<std::optional<FileVersion>> versions;
    versions.reserve(inputs.size());
    std::ranges::transform(inputs, std::back_inserter(versions), &MemoInput::version);
    return versions;
}

bool inputs_hold(const std::vector<MemoInput>& inputs) {
    // The looks end at the first input found moved: a record made before a change is found stale after a
    // few looks rather than one of each of its hundreds of entries.
    return look_in_runs(inputs, [&inputs](std::size_t index) {
        return file_version(inputs[index].path, inputs[index].final_link) == inputs[index].version;
    });
}

std::optional<hash::Sha256Digest> sha256_of_file_kept(const std::filesystem::path& path) {
    const std::timespec read_started = file_clock_now();
    const auto file = open_regular_no_follow(path);
    if (!file) {
        return std::nullopt;
    }
    const auto identity = file_identity(*file, path);
    if (!identity) {
        return std::nullopt;
    }
    const FileVersion version{*identity, std::nullopt};
    if (auto kept = kept_file_digest(path, version)) {
        return kept;
    }
    hash::Sha256 hasher;
    if (!feed_open_file(hasher, *file)) {
        return std::nullopt;
    }
    const hash::Sha256Digest digest = hasher.finish();
    keep_file_digest(path, version, read_started, digest);
    return digest;
}

void reset_file_memos() {
    file_memo().reset();
}

}  // namespace zarn::platform::fs
