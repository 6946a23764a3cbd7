#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/codec.hpp"
#include "base/json/value.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "platform/fs/file_access.hpp"

// What a successful compile read, kept until the compiler observation of its run takes it: the
// observation is only worth something when it describes exactly that build.
namespace zarn::app::observation {

inline constexpr std::string_view k_snapshot_unavailable = "recognition.snapshot.unavailable";
inline constexpr std::string_view k_snapshot_lock = "recognition.lock";
inline constexpr std::string_view k_file_limit = "recognition.file.limit";
inline constexpr std::string_view k_sources_limit = "recognition.sources.limit";
inline constexpr std::string_view k_source_changed = "recognition.source.changed";
inline constexpr std::string_view k_dependencies_invalid = "recognition.dependencies.invalid";

inline constexpr std::uint64_t k_compile_commands_limit = 8'000'000;
inline constexpr std::uint64_t k_source_limit = 64'000'000;
inline constexpr std::uint64_t k_dependency_file_limit = 2'000'000;
inline constexpr std::size_t k_max_sources = 4096;
inline constexpr std::size_t k_max_commands = 256;

// Canonical path text -> SHA-256 of the file's bytes.
using SourceMap = std::map<std::string, std::string, std::less<>>;

// One row of the build's compile database as the observation reads it; other members are ignored.
struct CompileCommand {
    std::optional<std::string> directory;
    std::vector<std::string> arguments;
    std::string file;
};

const json::Record<CompileCommand>& json_record(json::Tag<CompileCommand>);

struct RecognitionSnapshot {
    std::filesystem::path build_dir;
    std::filesystem::path toolchain_root;
    json::Value context;
    std::string code_sha256;
    std::string compile_commands_sha256;
    SourceMap sources;
};

// The digests of files read before, by canonical path, each with the file's identity (device, inode,
// size, modification and change times) when it was read: the Core's and libraries' headers are the
// same for build after build, and a file whose identity is unchanged is not read again.
class SourceDigestCache {
public:
    // The file's digest under `key`: the remembered one while its identity holds, else read afresh.
    Result<std::string> digest(const std::string& key, const std::filesystem::path& path);

private:
    struct Entry {
        platform::fs::FileIdentity identity;
        std::string sha256;
    };
    runtime::PoisonMutex<std::map<std::string, Entry, std::less<>>> m_entries;
};

// Snapshots by runId, at most eight (a ninth evicts the oldest); owned by the compile services of the
// application.
class RecognitionSnapshotStore {
public:
    // What the build read, none when it cannot be told completely; never reports. It leaves the store
    // alone, so it may run while the compile still builds its result, which decides whether `keep`
    // stores the snapshot.
    std::optional<RecognitionSnapshot> capture(const std::filesystem::path& build_dir,
                                               const std::filesystem::path& toolchain_root,
                                               std::string_view code, json::Value context);
    // Stores the snapshot under `run_id`.
    void keep(const std::string& run_id, RecognitionSnapshot snapshot);
    // The snapshot of `run_id`, which leaves the store.
    Result<RecognitionSnapshot> take(const std::string& run_id);
    // Remembers the files and compile database an observation of `run_id` described (at most eight runs).
    void observed(const std::string& run_id, const std::filesystem::path& build_dir,
                  std::vector<std::string> sources);
    // What those files hold now, so the page can tell whether the observation still describes the
    // project: {compileCommandsSha256, sources: [{path, sha256}]}; a file that cannot be read is left
    // out (and the database's digest empty), which the page sees as changed.
    Result<json::Value> current_digests(const std::string& run_id);

private:
    struct Observed {
        std::filesystem::path build_dir;
        std::vector<std::string> sources;
    };
    struct Stored {
        std::map<std::string, RecognitionSnapshot, std::less<>> snapshots;
        std::deque<std::string> order;  // run ids, oldest first
        std::map<std::string, Observed, std::less<>> observed;
        std::deque<std::string> observed_order;
    };
    runtime::PoisonMutex<Stored> m_stored;
    SourceDigestCache m_digests;
};

// The file's bytes (links followed); "recognition.file.limit" when it is larger than `limit`.
Result<std::string> read_capture_file_bounded(const std::filesystem::path& path, std::uint64_t limit);
// The canonical absolute form of an existing path, without a Windows verbatim prefix.
Result<std::filesystem::path> canonical_capture_path(const std::filesystem::path& path);
// Canonical keys by path text, for one recording: the Core's headers recur in the dependencies of
// every command, and resolving a path looks at every folder on its way.
using CanonicalKeys = std::map<std::string, std::string, std::less<>>;

// Adds the file under its canonical path, or confirms that it is there with the same digest. With a
// cache, a file whose identity is unchanged since the cache read it is not read again; with `keys`, a
// path text resolved before is not resolved again.
Result<void> register_recognition_source(SourceMap& sources, const std::filesystem::path& path,
                                         SourceDigestCache* cache = nullptr, CanonicalKeys* keys = nullptr);
// The prerequisites of a make-style dependency file, in file order.
Result<std::vector<std::filesystem::path>> parse_make_dependencies(const std::filesystem::path& path);
// The compile database's rows; the reader's message for anything that is not an array of rows.
Result<std::vector<CompileCommand>> parse_compile_commands(std::string_view bytes);
// The object path's dependency file: its extension replaced by "d".
std::filesystem::path dependency_file_of(std::filesystem::path object);

}  // namespace zarn::app::observation
