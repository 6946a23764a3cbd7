#include "platform/fs/tree_identity.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/file_memo.hpp"

namespace zarn::platform::fs {

namespace {

using Walked = std::vector<EntryIdentity>;

// Links are recorded, never entered; the root's entries side by side.
Walked walk_of(const std::filesystem::path& path, std::size_t level_limit,
               std::function<bool(std::string_view name)> looks_at_file) {
    return walk_tree(path, {.depth = level_limit,
                            .links = WalkLinks::record,
                            .side_by_side = true,
                            .looks_at_file = std::move(looks_at_file)});
}

struct KeptWalk {
    Walked entries;
    // Whether it holds the files recorded by name alone below the root's own entries.
    bool whole = true;
};

// What proves a walk: every entry it looked at, with the version it saw.
std::vector<MemoInput> looked_entries(const Walked& entries) {
    std::vector<MemoInput> inputs;
    for (const EntryIdentity& entry : entries) {
        if (entry.looked_at()) {
            inputs.push_back({entry.path, FinalLink::refuse, entry.version});
        }
    }
    return inputs;
}

// Whether a kept walk holds the entry: a name alone counts only at the root's level.
bool kept_in_walk(const EntryIdentity& entry) {
    return entry.looked_at() || entry.level <= 1;
}

// The entries a kept walk holds.
Walked kept_form(const Walked& entries) {
    Walked kept;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(kept), kept_in_walk);
    return kept;
}

// The entries a record for the next process holds, one line each: kind, level, marks and error, then the
// path after the root's, its length first. Their versions are the record's inputs, in the same order.
// None when an entry lies outside the root's path text.
std::optional<std::string> walk_text(const Walked& entries, std::string_view root) {
    std::string text;
    for (const EntryIdentity& entry : entries) {
        const std::string_view path = entry.path;
        if (!path.starts_with(root)) {
            return std::nullopt;
        }
        if (kept_in_walk(entry)) {
            const std::string_view below = path.substr(root.size());
            fmt::format_to(std::back_inserter(text), "{} {} {} {} {} {} {}:{}\n",
                           static_cast<int>(entry.kind), entry.level, entry.link ? 1 : 0,
                           entry.unlisted ? 1 : 0, entry.version ? 1 : 0, entry.error.code, below.size(),
                           below);
        }
    }
    return text;
}

// Takes a number and the character after it.
template <class Number>
bool take_number(std::string_view& text, Number& number, char end = ' ') {
    const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || last == text.data() + text.size() || *last != end) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(last - text.data()) + 1);
    return true;
}

// One entry of a record's text; the version is the caller's to set.
std::optional<EntryIdentity> take_entry(std::string_view& text, const std::string& root, bool& versioned) {
    int kind = 0;
    int link = 0;
    int unlisted = 0;
    int version = 0;
    std::size_t length = 0;
    EntryIdentity entry;
    if (!take_number(text, kind) || kind < 0 || kind > static_cast<int>(WalkKind::special) ||
        !take_number(text, entry.level) || !take_number(text, link) || !take_number(text, unlisted) ||
        !take_number(text, version) || !take_number(text, entry.error.code) ||
        !take_number(text, length, ':') || text.size() <= length || text[length] != '\n') {
        return std::nullopt;
    }
    entry.kind = static_cast<WalkKind>(kind);
    entry.link = link != 0;
    entry.unlisted = unlisted != 0;
    entry.path = root + std::string(text.substr(0, length));
    text.remove_prefix(length + 1);
    versioned = version != 0;
    return entry;
}

// The walk a record holds, each entry looked at with its input's version; none when the text and the
// inputs are no record's.
std::optional<Walked> walk_of_text(std::string_view text, const std::string& root,
                                   const std::vector<MemoInput>& inputs) {
    Walked entries;
    auto input = inputs.begin();
    while (!text.empty()) {
        bool versioned = false;
        std::optional<EntryIdentity> entry = take_entry(text, root, versioned);
        if (!entry) {
            return std::nullopt;
        }
        if (entry->kind != WalkKind::file || versioned) {
            if (input == inputs.end() || input->path != entry->path ||
                input->version.has_value() != versioned) {
                return std::nullopt;
            }
            entry->version = (input++)->version;
        }
        entries.push_back(std::move(*entry));
    }
    return input == inputs.end() ? std::optional(std::move(entries)) : std::nullopt;
}

std::size_t walk_bytes(const Walked& entries) {
    std::size_t bytes = 0;
    for (const EntryIdentity& entry : entries) {
        bytes += sizeof(entry) + entry.path.size();
    }
    return bytes;
}

}  // namespace

void TreeIdentities::add_tree(const std::filesystem::path& path, std::size_t level_limit,
                              std::function<bool(std::string_view name)> looks_at_file) {
    Walked tree = walk_of(path, level_limit, std::move(looks_at_file));
    std::move(tree.begin(), tree.end(), std::back_inserter(m_entries));
}

bool TreeIdentities::add_kept_tree(const std::filesystem::path& path, std::size_t level_limit,
                                   std::string_view rule,
                                   const std::function<bool(std::string_view name)>& looks_at_file,
                                   const std::timespec& read_started, KeptRecords* across_processes) {
    const std::string key = "tree-walk:" + std::string(rule) + "\n" + path.native();
    if (const std::shared_ptr<const KeptWalk> kept = file_memo().find<KeptWalk>(key)) {
        m_entries.insert(m_entries.end(), kept->entries.begin(), kept->entries.end());
        return kept->whole;
    }
    if (std::optional<KeptRecords::Found> found =
            across_processes != nullptr ? across_processes->find_with_inputs(key) : std::nullopt) {
        if (std::optional<Walked> walked = walk_of_text(found->value, path.native(), found->inputs)) {
            const std::vector<std::optional<FileVersion>> versions = carried_versions(found->inputs);
            const std::size_t bytes = walk_bytes(*walked);
            file_memo().keep(key, std::move(found->inputs), versions, read_started, KeptWalk{*walked, false},
                             bytes);
            std::move(walked->begin(), walked->end(), std::back_inserter(m_entries));
            return false;
        }
    }
    Walked walked = walk_of(path, level_limit, looks_at_file);
    std::vector<MemoInput> inputs = looked_entries(walked);
    const std::vector<std::optional<FileVersion>> versions = versions_now(inputs);
    // Both the memo and the next process keep the walk without the deeper names: each later look would
    // otherwise copy every file of every library, most of which no later reader needs.
    KeptWalk kept_walk{kept_form(walked), false};
    kept_walk.whole = kept_walk.entries.size() == walked.size();
    const std::size_t bytes = walk_bytes(kept_walk.entries);
    std::optional<std::string> text =
        across_processes != nullptr ? walk_text(kept_walk.entries, path.native()) : std::nullopt;
    if (file_memo().keep(key, inputs, versions, read_started, std::move(kept_walk), bytes) && text) {
        across_processes->keep(key, std::move(*text), std::move(inputs));
    }
    std::move(walked.begin(), walked.end(), std::back_inserter(m_entries));
    return true;
}

bool TreeIdentities::settled_before(const std::timespec& read_started, const std::filesystem::path& own_outputs) const {
    const std::string outputs = own_outputs.empty() ? std::string() : own_outputs.native() + "/";
    return std::all_of(m_entries.begin(), m_entries.end(), [&](const EntryIdentity& entry) {
        const bool own = !outputs.empty() && entry.path.starts_with(outputs);
        return own || !entry.version || settled_for_reuse(*entry.version, read_started);
    });
}

SeenIdentities::SeenIdentities(TreeIdentities identities) : m_identities(std::move(identities)) {
    const std::vector<EntryIdentity>& entries = m_identities.entries();
    m_by_path.reserve(entries.size());
    for (const EntryIdentity& entry : entries) {
        // A path recorded twice (two trees that overlap) keeps its first record: both are from this walk.
        if (entry.looked_at()) {
            m_by_path.emplace(entry.path, &entry);
        }
    }
}

const EntryIdentity* SeenIdentities::find(std::string_view path) const {
    const auto found = m_by_path.find(path);
    return found == m_by_path.end() ? nullptr : found->second;
}

}  // namespace zarn::platform::fs
