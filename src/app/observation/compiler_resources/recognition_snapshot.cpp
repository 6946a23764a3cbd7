/*
 * Records what a build was made of as SHA-256 digests, so that a later step can tell whether it
 * changed. A capture reads the compile database, then enters each command's source and the files
 * in its dependency list into one map keyed by canonical path. The store keeps snapshots by run id
 * and hands each out once; separately it keeps the list of observed sources, whose digests are
 * computed afresh on request. Taking needs an earlier keep, and asking for current digests needs
 * an earlier observed call. Both lists sit behind one lock, while file digests are cached behind
 * another.
 */
#include "app/observation/compiler_resources/recognition_snapshot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::observation {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Applies to the snapshots and to the observed runs separately, so eight of each can be held.
constexpr std::size_t k_max_snapshots = 8;
// Far more files than a few boards' Cores and libraries hold; beyond it the cache starts over.
constexpr std::size_t k_max_cached_digests = 65536;
// A file changed one second ago is hashed again on the next request; one changed a minute ago can
// be remembered.
constexpr std::chrono::seconds k_settled_file_age{2};

// Keeps `value` for the run among the latest eight runs. The oldest goes, not all: the runs before
// may still be waiting for their observation.
template <typename Value>
void keep_latest(std::map<std::string, Value, std::less<>>& values, std::deque<std::string>& order,
                 const std::string& run_id, Value value) {
    // Erasing returns 0 only for a run not held yet, so storing a known run again evicts nothing
    // and just moves it to the newest place. With runs 1 to 8 held, run 9 drops run 1, while run 3
    // again drops none. `order` and `values` must hold the same ids.
    if (std::erase(order, run_id) == 0 && values.size() >= k_max_snapshots) {
        // The map entry goes first because its key is read from the front of the queue.
        values.erase(order.front());
        order.pop_front();
    }
    order.push_back(run_id);
    values.insert_or_assign(run_id, std::move(value));
}

Result<std::string> read_source_digest(const fs::path& path) {
    return hash::sha256_hex(ZARN_TRY(read_capture_file_bounded(path, k_source_limit)));
}

// Remembers the canonical text for each spelling of a path, which saves resolving a header again
// for every unit that includes it. Two spellings of one file get two entries with the same text.
// Failures are not remembered, and a null `keys` turns the memory off.
Result<std::string> canonical_key(const fs::path& path, CanonicalKeys* keys) {
    if (keys != nullptr) {
        if (const auto known = keys->find(path.native()); known != keys->end()) {
            return known->second;
        }
    }
    std::string key = path_text::path_to_text(ZARN_TRY(canonical_capture_path(path)));
    if (keys != nullptr) {
        keys->emplace(path.native(), key);
    }
    return key;
}

}  // namespace

const json::Record<CompileCommand>& json_record(json::Tag<CompileCommand>) {
    static const json::Record<CompileCommand> record{
        "CompileCommand",
        {json::member<&CompileCommand::directory>("directory"),
         json::member<&CompileCommand::arguments>("arguments"), json::member<&CompileCommand::file>("file")}};
    return record;
}

// A file over the limit fails as a whole and is never cut short, so a digest cannot stand for part
// of a file. A size equal to the limit passes.
Result<std::string> read_capture_file_bounded(const fs::path& path, std::uint64_t limit) {
    struct stat status {};
    if (disk::look_following(path.c_str(), status) != 0) {
        return fail(std::error_code(errno, std::system_category()).message());
    }
    if (static_cast<std::uint64_t>(status.st_size) > limit) {
        return fail(std::string(k_file_limit));
    }
    // The limit is passed on because the file can grow between the size check and the read.
    return platform::fs::read_file_following_links_bounded(path, static_cast<std::size_t>(limit));
}

// The path must exist, since links are resolved on disk.
Result<fs::path> canonical_capture_path(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) {
        return fail(error.message());
    }
    const std::string text = path_text::path_to_text(canonical);
    // Drops the Windows extended-length prefix, four characters long, so `\\?\C:\a` becomes `C:\a`
    // and matches the plain spelling.
    if (text.starts_with("\\\\?\\")) {
        return fs::path(text.substr(4));
    }
    return canonical;
}

// Returns the remembered digest while the file's identity is unchanged, and otherwise hashes the
// file. The lock is not held during the read, so a large file does not block other callers; two
// callers may then hash the same file, and both store their result. A damaged cache only costs the
// reuse.
Result<std::string> SourceDigestCache::digest(const std::string& key, const fs::path& path) {
    struct stat before {};
    if (disk::look_following(path.c_str(), before) != 0) {
        return fail(std::error_code(errno, std::system_category()).message());
    }
    const platform::fs::FileIdentity identity = platform::fs::identity_of(before);
    {
        auto entries = m_entries.lock();
        if (const auto found = entries->find(key);
            !entries.damaged() && found != entries->end() && found->second.identity == identity) {
            return found->second.sha256;
        }
    }
    std::string sha256 = ZARN_TRY(read_source_digest(path));
    struct stat after {};
    // Only a read the file did not change under is worth remembering, and only of a file not written
    // just now: a rewrite within the file system's timestamp tick could keep every part of its identity.
    const auto settled = [&after] {
        // Uses the time of the last status change, which also moves when a file's modification
        // time is set by hand.
        const std::chrono::system_clock::time_point written{std::chrono::seconds(after.st_ctim.tv_sec)};
        return disk::wall_now() - written > k_settled_file_age;
    };
    // The digest is returned whether or not it is stored; failing this check only means the next
    // call reads the file again.
    if (disk::look_following(path.c_str(), after) == 0 && platform::fs::identity_of(after) == identity && settled()) {
        auto entries = m_entries.lock();
        if (!entries.damaged()) {
            if (entries->size() >= k_max_cached_digests) {
                entries->clear();
            }
            entries->insert_or_assign(key, Entry{identity, sha256});
        }
    }
    return sha256;
}

// Adds one file under its canonical path. The count is checked first, so a full map refuses every
// further call, even for a path it already holds.
Result<void> register_recognition_source(SourceMap& sources, const fs::path& path, SourceDigestCache* cache,
                                         CanonicalKeys* keys) {
    if (sources.size() >= k_max_sources) {
        return fail(std::string(k_sources_limit));
    }
    const std::string key = ZARN_TRY(canonical_key(path, keys));
    const std::string digest = ZARN_TRY(cache ? cache->digest(key, path) : read_source_digest(path));
    // A header shared by several units arrives here many times. The first digest stays, and a
    // different one later means the file changed during the capture.
    const auto [entry, inserted] = sources.emplace(key, digest);
    if (!inserted && entry->second != digest) {
        return fail(std::string(k_source_changed));
    }
    return {};
}

Result<std::vector<fs::path>> parse_make_dependencies(const fs::path& path) {
    const std::string bytes = ZARN_TRY(read_capture_file_bounded(path, k_dependency_file_limit));
    if (!text::is_valid_utf8(bytes)) {
        return fail("stream did not contain valid UTF-8");
    }
    std::string joined;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // `i + 1` is at most the size, a position compare accepts, so a backslash at the very end
        // is simply kept. A continuation becomes a space so that the words on both sides stay
        // apart.
        if (bytes[i] == '\\' && bytes.compare(i + 1, 2, "\r\n") == 0) {
            joined += ' ';
            i += 2;
        } else if (bytes[i] == '\\' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            joined += ' ';
            i += 1;
        } else {
            joined += bytes[i];
        }
    }
    // Searched after the lines are joined, so a target followed directly by a continuation still
    // has its ": ". The colon of a drive letter, as in `C:\a.o: a.c`, has no space after it and is
    // passed over.
    const std::size_t separator = joined.find(": ");
    if (separator == std::string::npos) {
        return fail(std::string(k_dependencies_invalid));
    }
    std::vector<fs::path> words;
    std::string word;
    const std::string_view rest = std::string_view(joined).substr(separator + 2);
    for (std::size_t i = 0; i < rest.size();) {
        const text::Utf8Step step = text::decode_utf8(rest, i);
        // Only a backslash before a space is an escape; any other stays in the word, which keeps
        // Windows separators intact.
        if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == ' ') {
            word += ' ';
            i += 2;
            continue;
        }
        if (text::is_unicode_white_space(step.code_point)) {
            if (!word.empty()) {
                words.emplace_back(std::move(word));
                // A moved-from string has unspecified content, so it is emptied before the next
                // word.
                word.clear();
            }
        } else {
            word.append(rest.substr(i, step.length));
        }
        i += step.length;
    }
    // The last word has no white space after it when the file lacks a final newline.
    if (!word.empty()) {
        words.emplace_back(std::move(word));
    }
    return words;
}

Result<std::vector<CompileCommand>> parse_compile_commands(std::string_view bytes) {
    return json::read_document<std::vector<CompileCommand>>(bytes, json::Utf8Check::strings_taken);
}

// Swaps only the last extension, so `a.c.o` gives `a.c.d`, the name GCC's -MD option uses beside
// that object.
fs::path dependency_file_of(fs::path object) {
    object.replace_extension("d");
    return object;
}

// Gives nothing when the database cannot be read or parsed, has too many commands, or names a
// source that cannot be registered. A partial snapshot would let a changed file go unnoticed.
std::optional<RecognitionSnapshot> RecognitionSnapshotStore::capture(const fs::path& build_dir,
                                                                     const fs::path& toolchain_root,
                                                                     std::string_view code,
                                                                     json::Value context) {
    const fs::path database = build_dir / "compile_commands.json";
    const Result<std::string> bytes = read_capture_file_bounded(database, k_compile_commands_limit);
    if (!bytes) {
        return std::nullopt;
    }
    const Result<std::vector<CompileCommand>> commands = parse_compile_commands(*bytes);
    if (!commands || commands->size() > k_max_commands) {
        return std::nullopt;
    }
    SourceMap sources;
    // Shared by all commands, as units of one build tend to include the same headers.
    CanonicalKeys keys;
    for (const CompileCommand& command : *commands) {
        if (!register_recognition_source(sources, command.file, &m_digests, &keys)) {
            return std::nullopt;
        }
        const auto output = std::ranges::find(command.arguments, "-o");
        // Without an output name there is no dependency file to look for; the command's own source
        // is already registered.
        if (output == command.arguments.end() || std::next(output) == command.arguments.end()) {
            continue;
        }
        const auto dependencies = parse_make_dependencies(dependency_file_of(*std::next(output)));
        // A missing or unreadable dependency list leaves the unit with its source alone, while a
        // listed file that cannot be registered ends the whole capture.
        if (!dependencies) {
            continue;
        }
        for (const fs::path& dependency : *dependencies) {
            if (!register_recognition_source(sources, dependency, &m_digests, &keys)) {
                return std::nullopt;
            }
        }
    }
    // The database digest is taken from the bytes parsed above, not from a second read, so it
    // belongs to exactly these commands.
    return RecognitionSnapshot{.build_dir = build_dir,
                               .toolchain_root = toolchain_root,
                               .context = std::move(context),
                               .code_sha256 = hash::sha256_hex(code),
                               .compile_commands_sha256 = hash::sha256_hex(*bytes),
                               .sources = std::move(sources)};
}

// With a damaged store the snapshot is dropped silently, and a later take reports the lock error.
void RecognitionSnapshotStore::keep(const std::string& run_id, RecognitionSnapshot snapshot) {
    auto store = m_stored.lock();
    if (!store.damaged()) {
        keep_latest(store->snapshots, store->order, run_id, std::move(snapshot));
    }
}

// Moves the snapshot out, so a second take for the same run fails as unavailable.
Result<RecognitionSnapshot> RecognitionSnapshotStore::take(const std::string& run_id) {
    auto store = m_stored.lock();
    if (store.damaged()) {
        return fail(std::string(k_snapshot_lock));
    }
    const auto found = store->snapshots.find(run_id);
    if (found == store->snapshots.end()) {
        return fail(std::string(k_snapshot_unavailable));
    }
    RecognitionSnapshot snapshot = std::move(found->second);
    store->snapshots.erase(found);
    // The id must leave the queue too; a leftover would later be chosen for eviction and free no
    // place in the map.
    std::erase(store->order, run_id);
    return snapshot;
}

void RecognitionSnapshotStore::observed(const std::string& run_id, const fs::path& build_dir,
                                        std::vector<std::string> sources) {
    auto store = m_stored.lock();
    if (!store.damaged()) {
        keep_latest(store->observed, store->observed_order, run_id, Observed{build_dir, std::move(sources)});
    }
}

// Copies the run's entry out under the lock and hashes without it, so slow disk reads do not hold
// up the store. The entry stays, so the same run can be asked for again.
Result<json::Value> RecognitionSnapshotStore::current_digests(const std::string& run_id) {
    Observed observed;
    {
        auto store = m_stored.lock();
        if (store.damaged()) {
            return fail(std::string(k_snapshot_lock));
        }
        const auto found = store->observed.find(run_id);
        if (found == store->observed.end()) {
            return fail(std::string(k_snapshot_unavailable));
        }
        observed = found->second;
    }
    json::Array sources;
    for (const std::string& path : observed.sources) {
        // A file that cannot be hashed, for example a deleted one, is left out, so the list may be
        // shorter than the observed one.
        if (const Result<std::string> digest = m_digests.digest(path, path)) {
            json::Object source;
            source.set("path", path);
            source.set("sha256", *digest);
            sources.emplace_back(std::move(source));
        }
    }
    const Result<std::string> database =
        read_capture_file_bounded(observed.build_dir / "compile_commands.json", k_compile_commands_limit);
    json::Object digests;
    // An unreadable database gives empty text, which equals no SHA-256 digest and so compares as
    // changed.
    digests.set("compileCommandsSha256", database ? hash::sha256_hex(*database) : std::string());
    digests.set("sources", json::Value{std::move(sources)});
    return json::Value{std::move(digests)};
}

}  // namespace zarn::app::observation
