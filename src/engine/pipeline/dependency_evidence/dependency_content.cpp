#include "engine/pipeline/dependency_evidence/dependency_content.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/runtime/parallel_tasks.hpp"
#include "base/runtime/processors.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/file_digest.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/build_services/make_depfile.hpp"
#include "engine/build_services/real_paths.hpp"
#include "engine/build_services/relink_evidence.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/documents/native_relink_manifest.hpp"
#include "engine/pipeline/library_trees/library_tree_signature.hpp"
#include "platform/fs/content_digest_store.hpp"
#include "platform/fs/content_stream.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/kept_records.hpp"
#include "platform/fs/tree_identity.hpp"

namespace zarn::engine::pipeline {

namespace fs = std::filesystem;
using build_services::CompileCommandEntry;
using documents::k_compile_commands_file_name;
using documents::k_compile_commands_max_bytes;

namespace {

// Everything one signature covers, keyed by forward-slash text so the order is fixed.
struct DependencyInputs {
    std::set<std::string> working_folders;
    std::map<std::string, fs::path> files;
    // The libraries the build compiled or read a file of.
    std::map<std::string, fs::path> libraries;
    // The ".d" files read, each at the version it had before it was read.
    std::vector<platform::fs::MemoInput> depfiles;
    // The library root above each resolved folder searched.
    std::map<fs::path, std::optional<fs::path>> library_of_folder;
};

// One answer per key within one proof: the first run to ask resolves it, a run asking meanwhile waits
// for that answer.
template <typename Key>
class ResolvedOnce {
public:
    template <typename Resolve>
    std::optional<fs::path> get(const Key& key, const Resolve& resolve) {
        std::unique_lock lock(m_mutex);
        auto [found, added] = m_answers.try_emplace(key);
        if (!added) {
            const std::shared_future<std::optional<fs::path>> answer = found->second;
            lock.unlock();
            return answer.get();
        }
        std::promise<std::optional<fs::path>> promise;
        found->second = promise.get_future().share();
        lock.unlock();
        std::optional<fs::path> answer = resolve();
        promise.set_value(answer);
        return answer;
    }

    // Every answer; only once no run asks any more.
    std::map<Key, std::optional<fs::path>> answers() const {
        std::map<Key, std::optional<fs::path>> all;
        for (const auto& [key, answer] : m_answers) {
            all.emplace(key, answer.get());
        }
        return all;
    }

private:
    std::mutex m_mutex;
    std::map<Key, std::shared_future<std::optional<fs::path>>> m_answers;
};

// What the runs of one proof resolve, shared by them: the Core's and the variant's headers and the rows'
// working folder recur in every run's rows, and each run resolving them again would repeat every
// canonicalisation. Nothing outlives the proof, whose look again at the end sees what moved meanwhile.
class ProofLookups {
public:
    // The library root above a file; `plain_file`: the entry itself is a file, no link, so it resolves to
    // its folder resolved and the headers of one folder resolve that folder once.
    std::optional<fs::path> library_root(const fs::path& path, bool plain_file) {
        const auto of_searched_folder = [&] {
            fs::path folder = build_services::library_search_folder(path);
            return m_library_of_folder.get(folder, [&] { return build_services::library_root_from(folder); });
        };
        if (!plain_file) {
            return of_searched_folder();
        }
        return m_library_of_parent.get(path.parent_path().string(), of_searched_folder);
    }

    // A row's working folder resolved, by its text: every row names the same one.
    std::optional<fs::path> working_folder(const std::string& text, const fs::path& root) {
        return m_working_of_text.get(text, [&] { return build_services::resolve_relative_to_base(text, root); });
    }

    std::map<fs::path, std::optional<fs::path>> searched_folders() const { return m_library_of_folder.answers(); }

private:
    ResolvedOnce<fs::path> m_library_of_folder;
    ResolvedOnce<std::string> m_library_of_parent;
    ResolvedOnce<std::string> m_working_of_text;
};

// How a row's file was found by one look at the entry itself: a link alone is looked at again, followed.
enum class FileEntry { none, plain_file, linked_file };

FileEntry look_at_file(const fs::path& path) {
    struct stat status {};
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        return FileEntry::none;
    }
    if (S_ISREG(status.st_mode)) {
        return FileEntry::plain_file;
    }
    return S_ISLNK(status.st_mode) && platform::fs::disk::is_file(path) ? FileEntry::linked_file : FileEntry::none;
}

void add_file(DependencyInputs& inputs, const fs::path& path) {
    inputs.files.emplace(path_text::to_forward_slash_path(path), path);
}

// Adds one row's inputs; false when the row's evidence does not hold.
bool collect_row(DependencyInputs& inputs, ProofLookups& lookups, const CompileCommandEntry& entry,
                 const fs::path& root, DependencyContentContract contract) {
    const fs::path source = build_services::resolve_entry_path(entry);
    const FileEntry source_entry = look_at_file(source);
    if (source_entry == FileEntry::none) {
        return false;
    }
    add_file(inputs, source);
    if (const std::optional<fs::path> library =
            lookups.library_root(source, source_entry == FileEntry::plain_file)) {
        if (contract == DependencyContentContract::native) {
            return false;
        }
        inputs.libraries.emplace(path_text::to_forward_slash_path(*library), *library);
    }
    const std::optional<fs::path> object = build_services::ccdb_entry_output_path(entry);
    if (!object) {
        return false;
    }
    const fs::path depfile_path = build_services::dependency_file_of(*object);
    inputs.depfiles.push_back({depfile_path.native(), platform::fs::FinalLink::follow,
                               platform::fs::file_version(depfile_path, platform::fs::FinalLink::follow)});
    const std::optional<std::string> depfile =
        build_services::read_text_file(depfile_path, k_compile_commands_max_bytes);
    if (!depfile) {
        return false;
    }
    const std::vector<std::string> prerequisites = build_services::parse_make_depfile(*depfile);
    const std::optional<fs::path> working = lookups.working_folder(entry.directory, root);
    if (prerequisites.empty() || !working) {
        return false;
    }
    inputs.working_folders.insert(path_text::to_forward_slash_path(*working));
    for (const std::string& prerequisite : prerequisites) {
        const fs::path path =
            fs::path(prerequisite).is_absolute() ? fs::path(prerequisite) : *working / prerequisite;
        std::string key = path_text::to_forward_slash_path(path);
        // The Core's headers recur in every row: a file an earlier row named was checked then.
        if (inputs.files.contains(key)) {
            continue;
        }
        const FileEntry found = look_at_file(path);
        if (found == FileEntry::none) {
            return false;
        }
        // A library the build read a file of is proven whole, as one it compiled: the linker may take more
        // of it than the compiler read, as a precompiled library's archive.
        if (const std::optional<fs::path> library = lookups.library_root(path, found == FileEntry::plain_file)) {
            if (contract == DependencyContentContract::native) {
                return false;
            }
            inputs.libraries.emplace(path_text::to_forward_slash_path(*library), *library);
        }
        inputs.files.emplace(std::move(key), path);
    }
    return true;
}

// Rows one run collects; a build of the Core alone has a few dozen.
constexpr std::size_t k_rows_per_run = 8;

std::optional<DependencyInputs> collect_rows(std::span<const CompileCommandEntry> rows, ProofLookups& lookups,
                                             const fs::path& root, DependencyContentContract contract) {
    DependencyInputs inputs;
    for (const CompileCommandEntry& entry : rows) {
        if (!collect_row(inputs, lookups, entry, root, contract)) {
            return std::nullopt;
        }
    }
    return inputs;
}

// The rows are collected in a few runs at once, sharing their lookups. Every set is ordered by its text,
// so their union is what one run over all rows collects; any row whose evidence does not hold leaves
// none.
std::optional<DependencyInputs> collect_inputs(const std::vector<CompileCommandEntry>& rows,
                                               const fs::path& root, DependencyContentContract contract) {
    const std::size_t runs = runtime::parallel_worker_count(
        runtime::available_processors(), (rows.size() + k_rows_per_run - 1) / k_rows_per_run);
    const std::size_t per_run = (rows.size() + runs - 1) / runs;
    std::vector<std::optional<DependencyInputs>> parts(runs);
    ProofLookups lookups;
    runtime::run_in_parallel(runs, [&](std::size_t index) {
        const std::size_t begin = std::min(rows.size(), index * per_run);
        parts[index] = collect_rows(std::span(rows).subspan(begin, std::min(per_run, rows.size() - begin)),
                                    lookups, root, contract);
        return parts[index].has_value();
    });
    DependencyInputs merged;
    for (std::optional<DependencyInputs>& part : parts) {
        if (!part) {
            return std::nullopt;
        }
        merged.working_folders.merge(part->working_folders);
        merged.files.merge(part->files);
        merged.libraries.merge(part->libraries);
        std::ranges::move(part->depfiles, std::back_inserter(merged.depfiles));
    }
    merged.library_of_folder = lookups.searched_folders();
    return merged;
}

void feed_field(platform::fs::ContentStream& digest, std::string_view field) {
    digest.update(field);
    digest.update(std::string_view("\0", 1));
}

std::optional<std::vector<CompileCommandEntry>> read_rows(const fs::path& build_folder) {
    const std::optional<std::string> text = build_services::read_text_file(
        build_folder / k_compile_commands_file_name, k_compile_commands_max_bytes);
    if (!text) {
        return std::nullopt;
    }
    auto rows = documents::read_compile_database<CompileCommandEntry>(*text);
    if (!rows || rows->empty()) {
        return std::nullopt;
    }
    return std::move(*rows);
}

// Whether the committed state names library roots; none when it cannot be read as a state.
std::optional<bool> state_has_library_roots(const fs::path& state_path) {
    const Result<std::string> text =
        platform::fs::read_regular_file_bounded(state_path, documents::k_native_relink_manifest_max_bytes);
    if (!text) {
        return std::nullopt;
    }
    const auto manifest = documents::deserialize_native_relink_manifest(*text);
    if (!manifest) {
        return std::nullopt;
    }
    return !manifest->library_roots.empty();
}

// The metadata files whose absence made a searched folder no library, or whose presence made one: every
// folder from each searched one up to the library root found (to the file system's root for none).
void stand_for_library_lookups(platform::fs::ContentStream& digest, const DependencyInputs& inputs) {
    std::set<fs::path> looked;
    for (const auto& [searched, root] : inputs.library_of_folder) {
        for (fs::path folder = searched; !folder.empty() && looked.insert(folder).second;
             folder = folder.parent_path()) {
            for (const char* name : {"library.properties", "library.json"}) {
                const fs::path metadata = folder / name;
                digest.listed_folder({metadata.native(), platform::fs::FinalLink::refuse,
                                      platform::fs::file_version(metadata, platform::fs::FinalLink::refuse)});
            }
            if (folder == root || folder == folder.parent_path()) {
                break;
            }
        }
    }
}

std::string kept_signature_key(const fs::path& build_folder, const fs::path& root,
                               DependencyContentContract contract) {
    return std::string(contract == DependencyContentContract::build ? k_build_dependency_contract
                                                                    : k_native_dependency_contract) +
           '\n' + root.native() + '\n' + build_folder.native();
}

// Keeps the signature under every entry the rows and the stream named, when every one outside the build
// folder had settled before the reads began and none moved since: the build folder's own files are what
// a finished build of ours wrote, and only the next build of ours writes them again. The stream's own
// entries come from its look (`ContentStream::look_again`); the rows' are looked at here.
void keep_signature(platform::fs::KeptRecords& kept, std::string key, std::vector<platform::fs::MemoInput> proof,
                    const std::timespec& read_started, DependencyInputs inputs, platform::fs::MemoInput database,
                    const fs::path& build_folder, std::string signature) {
    std::vector<platform::fs::MemoInput> rows = std::move(inputs.depfiles);
    rows.push_back(std::move(database));
    const std::string own = build_folder.native() + "/";
    const bool held = std::ranges::all_of(rows, [&](const platform::fs::MemoInput& input) {
        const std::optional<platform::fs::FileVersion> now = platform::fs::file_version(input.path, input.final_link);
        return now == input.version &&
               (!now || input.path.starts_with(own) || platform::fs::settled_for_reuse(*now, read_started));
    });
    if (held) {
        std::ranges::move(rows, std::back_inserter(proof));
        // The build folder's own entries first: each build writes them again, and the next look at the
        // record ends at the first one that moved.
        std::ranges::stable_partition(proof, [&own](const platform::fs::MemoInput& input) {
            return input.path.starts_with(own);
        });
        kept.keep(std::move(key), std::move(signature), std::move(proof));
    }
}

}  // namespace

std::optional<std::string> compute_ccdb_dependency_content(
    const fs::path& build_folder, const fs::path& toolchain_root, platform::fs::ContentDigestStore* kept_digests,
    DependencyContentContract contract, std::shared_ptr<const platform::fs::SeenIdentities> seen,
    const std::optional<std::timespec>& built_since, platform::fs::KeptRecords* kept) {
    const std::optional<fs::path> root = build_services::canonical_real_directory(toolchain_root);
    if (!root) {
        return std::nullopt;
    }
    const std::string key = kept_signature_key(build_folder, *root, contract);
    if (kept != nullptr) {
        if (std::optional<std::string> found = kept->find(key)) {
            return found;
        }
    }
    const std::timespec read_started = platform::fs::file_clock_now();
    const fs::path database_path = build_folder / k_compile_commands_file_name;
    platform::fs::MemoInput database{database_path.native(), platform::fs::FinalLink::follow,
                                     platform::fs::file_version(database_path, platform::fs::FinalLink::follow)};
    const std::optional<std::vector<CompileCommandEntry>> rows = read_rows(build_folder);
    if (!rows) {
        return std::nullopt;
    }
    std::optional<DependencyInputs> inputs = collect_inputs(*rows, *root, contract);
    if (!inputs) {
        return std::nullopt;
    }
    // The candidates' kept digest is taken unlooked first: the look again below looks at every entry it
    // stands on anyway, and a move of any entry (the build folder's own too) makes the stream again with
    // the record looked at first.
    bool candidates_unlooked = false;
    using InputsLook = platform::fs::KeptRecords::InputsLook;
    const auto stream_of = [&](InputsLook candidates_look) {
        // A file is read again only once its identity moved: every compile, a changed one too, would
        // otherwise read every installed library.
        platform::fs::ContentStream digest(read_started, seen, kept_digests);
        feed_field(digest, contract == DependencyContentContract::build ? k_build_dependency_contract
                                                                        : k_native_dependency_contract);
        feed_field(digest, path_text::to_forward_slash_path(*root));
        for (const std::string& folder : inputs->working_folders) {
            feed_field(digest, "ccdb-working-directory");
            feed_field(digest, folder);
        }
        for (const auto& [key, path] : inputs->files) {
            feed_field(digest, key);
            digest.sized_file(path);
        }
        if (contract == DependencyContentContract::build) {
            // A build may also change when anything in a library it compiled or read a file of changes, or
            // when the Arduino CLI could now choose another library for one of its headers.
            for (const auto& [key, library] : inputs->libraries) {
                library_trees::hash_library_root_contents(digest, library, "selected-library");
            }
            candidates_unlooked =
                library_trees::hash_library_resolution_candidates(digest, build_folder, kept, candidates_look);
        }
        stand_for_library_lookups(digest, *inputs);
        return digest;
    };
    // A record is only taken from `kept`, and with it the stream is always looked at again.
    platform::fs::ContentStream digest = stream_of(InputsLook::by_caller);
    std::optional<hash::Sha256Digest> signature = digest.digest();
    if (!signature) {
        return std::nullopt;
    }
    if (!built_since && kept == nullptr) {
        return hash::to_hex(*signature);
    }
    platform::fs::ContentStream::Look look = digest.look_again(built_since, build_folder);
    if (look.moved && candidates_unlooked) {
        digest = stream_of(InputsLook::now);
        signature = digest.digest();
        if (!signature) {
            return std::nullopt;
        }
        look = digest.look_again(built_since, build_folder);
    }
    std::string hex = hash::to_hex(*signature);
    if (built_since && !look.unchanged) {
        return std::nullopt;
    }
    if (kept != nullptr && look.settled) {
        keep_signature(*kept, key, std::move(look.inputs), digest.read_started(), std::move(*inputs),
                       std::move(database), build_folder, hex);
    }
    return hex;
}

std::optional<std::string> build_dependency_content_signature(
    const fs::path& build_folder, const fs::path& toolchain_root, platform::fs::ContentDigestStore* kept_digests,
    std::shared_ptr<const platform::fs::SeenIdentities> seen, const std::optional<std::timespec>& built_since,
    platform::fs::KeptRecords* kept) {
    return compute_ccdb_dependency_content(build_folder, toolchain_root, kept_digests,
                                           DependencyContentContract::build, std::move(seen), built_since, kept);
}

std::optional<NativeRelinkDependencyEvidence> capture_native_relink_dependency_evidence(
    const fs::path& build_folder, const fs::path& toolchain_root, platform::fs::ContentDigestStore* kept_digests,
    const fs::path& state_path, std::string_view preprocessor_digest) {
    if (text::trim_white_space(preprocessor_digest).empty()) {
        return std::nullopt;
    }
    const std::optional<fs::path> build = build_services::canonical_real_directory(build_folder);
    if (!build) {
        return std::nullopt;
    }
    const std::optional<fs::path> state = build_services::existing_ordinary_path(state_path);
    const std::optional<fs::path> database =
        build_services::canonicalize_contained_file(*build, *build / k_compile_commands_file_name);
    if (!state || !database) {
        return std::nullopt;
    }
    const std::optional<std::string> state_before = build_services::sha256_file_hex(*state);
    const std::optional<std::string> database_before = build_services::sha256_file_hex(*database);
    const std::optional<bool> library_roots = state_has_library_roots(*state);
    if (!state_before || !database_before || !library_roots) {
        return std::nullopt;
    }
    const DependencyContentContract contract =
        *library_roots ? DependencyContentContract::build : DependencyContentContract::native;
    std::optional<std::string> signature = compute_ccdb_dependency_content(*build, toolchain_root, kept_digests, contract);
    if (build_services::sha256_file_hex(*state) != state_before ||
        build_services::sha256_file_hex(*database) != database_before || !signature ||
        !hash::is_sha256_hex(*signature)) {
        return std::nullopt;
    }
    return NativeRelinkDependencyEvidence{std::move(*signature),
                                          *build,
                                          *state,
                                          *state_before,
                                          *database_before,
                                          std::string(preprocessor_digest),
                                          contract};
}

std::optional<std::string> windows_path_key(std::string_view text, libraries::NameCase name_case) {
    if (!text::is_valid_utf8(text)) {
        return std::nullopt;
    }
    std::string key(text);
    std::ranges::replace(key, '/', '\\');
    if (key.starts_with("\\\\?\\UNC\\")) {
        key = "\\\\" + key.substr(8);
    } else if (key.starts_with("\\\\?\\")) {
        key.erase(0, 4);
    }
    while (key.ends_with('\\')) {
        key.pop_back();
    }
    return name_case == libraries::NameCase::folded ? text::to_ascii_lowercase(key) : key;
}

bool ccdb_directory_is_stale(const fs::path& build_folder, const fs::path& working_folder,
                             libraries::NameCase name_case) {
    const fs::path database = build_folder / k_compile_commands_file_name;
    struct stat status {};
    if (platform::fs::disk::look(database.c_str(), status) != 0) {
        return errno != ENOENT;
    }
    if (S_ISLNK(status.st_mode) || S_ISDIR(status.st_mode) || status.st_size == 0 ||
        static_cast<std::uint64_t>(status.st_size) > k_compile_commands_max_bytes) {
        return true;
    }
    const Result<std::string> text =
        platform::fs::read_regular_file_bounded(database, k_compile_commands_max_bytes);
    if (!text) {
        return true;
    }
    const auto rows = documents::read_compile_database<CompileCommandEntry>(*text);
    const std::optional<std::string> expected = windows_path_key(working_folder.native(), name_case);
    if (!rows || rows->empty() || !expected) {
        return true;
    }
    return std::ranges::any_of(*rows, [&](const CompileCommandEntry& entry) {
        const std::string_view directory = text::trim_white_space(entry.directory);
        if (directory.empty() ||
            directory.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos ||
            !fs::path(directory).is_absolute()) {
            return true;
        }
        return windows_path_key(directory, name_case) != expected;
    });
}

bool sketchbook_exposes_library(const fs::path& toolchain_root, const fs::path& library_folder) {
    const fs::path sketchbook = toolchain_root / "sketchbook" / "libraries";
    const std::optional<fs::path> canonical_sketchbook = build_services::canonical_real_directory(sketchbook);
    if (!canonical_sketchbook) {
        return false;
    }
    const auto [sketchbook_end, library_rest] = std::ranges::mismatch(sketchbook, library_folder);
    if (sketchbook_end != sketchbook.end()) {
        return false;
    }
    fs::path current = sketchbook;
    for (auto component = library_rest; component != library_folder.end(); ++component) {
        if (*component == "." || *component == ".." || *component == "/" || component->empty()) {
            return false;
        }
        current /= *component;
        struct stat status {};
        if (platform::fs::disk::look(current.c_str(), status) != 0 || S_ISLNK(status.st_mode)) {
            return false;
        }
        if (!S_ISDIR(status.st_mode) && std::next(component) != library_folder.end()) {
            return false;
        }
    }
    const std::optional<fs::path> library = build_services::canonical_real_directory(library_folder);
    return library && *library != *canonical_sketchbook &&
           path_text::is_same_or_below(*library, *canonical_sketchbook);
}

}  // namespace zarn::engine::pipeline
