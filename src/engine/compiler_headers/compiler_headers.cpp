/*
 * Finds the folders a board's compiler searches for headers by running its preprocessor recipe
 * with -v, and keeps the answers in memory and on disk. A request looks in the memory list first,
 * then in the records below the data root, and runs the compiler only when both miss. One mutex
 * guards the list and the run count, another the choice of record store, and neither is held
 * during a run. A step that fails on the way to an answer gives no search rather than a partial
 * one.
 */
#include "engine/compiler_headers/compiler_headers.hpp"

#include <algorithm>
#include <cstdint>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/log/app_logger.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/build_services/build_box.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/platform_config/recipe_arguments.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/fs/private_temp_root.hpp"

namespace zarn::engine::compiler_headers {

namespace fs = std::filesystem;
namespace platform_config = engine::platform_config;

namespace {

// The form in which a search is written to the record: plain strings and a fixed-width number in
// place of paths and a `std::size_t`.
struct SearchDocument {
    std::vector<std::string> quoted;
    std::vector<std::string> angled;
    // An index into `angled`; it may equal the size of that list, which means that no folder there
    // is the compiler's own.
    std::uint64_t first_compiler_folder = 0;
};

const json::Record<SearchDocument>& json_record(json::Tag<SearchDocument>) {
    static const json::Record<SearchDocument> record{
        "SearchDocument",
        {json::member<&SearchDocument::quoted>("quoted"), json::member<&SearchDocument::angled>("angled"),
         json::member<&SearchDocument::first_compiler_folder>("firstCompilerFolder")}};
    return record;
}

std::vector<std::string> folder_texts(const std::vector<fs::path>& folders) {
    std::vector<std::string> texts;
    for (const fs::path& folder : folders) {
        texts.push_back(folder.native());
    }
    return texts;
}

std::string search_record(const libraries::CompilerSearch& search) {
    return json::serialize(SearchDocument{folder_texts(search.folders.quoted), folder_texts(search.folders.angled),
                                          search.first_compiler_folder});
}

// A text that cannot be read, or an index past the end of the angled folders, counts as no record,
// so the caller runs the compiler again. With three angled folders the indexes 0 to 3 are taken
// and 4 is refused.
std::optional<libraries::CompilerSearch> search_of_record(const std::string& text) {
    const Result<SearchDocument> document = json::read_document<SearchDocument>(text, json::Utf8Check::strings_taken);
    if (!document || document->first_compiler_folder > document->angled.size()) {
        return std::nullopt;
    }
    libraries::CompilerSearch search;
    search.folders.quoted.assign(document->quoted.begin(), document->quoted.end());
    search.folders.angled.assign(document->angled.begin(), document->angled.end());
    search.first_compiler_folder = static_cast<std::size_t>(document->first_compiler_folder);
    return search;
}

// A build folder of the search's own below the private temporary root, removed with it.
class SearchBuildFolder {
public:
    static std::optional<SearchBuildFolder> make() {
        const Result<fs::path> temp_root = platform::fs::private_temp_root();
        const Result<uuid::Uuid> name = uuid::random_uuid_v4();
        if (!temp_root || !name) {
            return std::nullopt;
        }
        fs::path folder = *temp_root / ("zarn-compiler-search-" + uuid::to_hyphenated_text(*name));
        std::error_code error;
        // `create_directory` returns false without an error when the folder already exists. That
        // counts as a failure too, as the owner made below would otherwise remove a folder this
        // call did not create.
        if (!fs::create_directory(folder, error) || error) {
            return std::nullopt;
        }
        return std::optional<SearchBuildFolder>(std::in_place, std::move(folder));
    }

    explicit SearchBuildFolder(fs::path folder)
        : m_owned(std::make_unique<platform::fs::OwnedFolder>(std::move(folder))) {}

    const fs::path& path() const { return m_owned->path(); }

    // Makes, empty, each file a word names in the folder, whole or as an option file ("@file"): what the
    // build's own steps write there before its preprocessor runs.
    bool hold_named_files(const std::vector<std::string>& words) const {
        // The closing slash keeps a sibling from matching: for the folder /t/a, the word /t/ab/x
        // does not start with /t/a/.
        const std::string prefix = path().native() + '/';
        for (std::string_view word : words) {
            if (word.starts_with('@')) {
                word.remove_prefix(1);
            }
            // Other words, such as flags and paths elsewhere, are left alone, and so is the bare
            // folder with its slash, which names no file.
            if (!word.starts_with(prefix) || word.size() == prefix.size()) {
                continue;
            }
            // The prefix test alone would let a word climb out again. For the folder /t/b,
            // /t/b/x/../../y starts with /t/b/ but normalises to /t/y, which is ../y relative to
            // the folder, so it is skipped and nothing is written outside.
            const fs::path file = fs::path(word).lexically_normal();
            if (file.lexically_relative(path()).native().starts_with("..")) {
                continue;
            }
            std::error_code error;
            fs::create_directories(file.parent_path(), error);
            if (error || !platform::fs::write_file_atomically(file, "", platform::fs::Durability::rebuildable)) {
                return false;
            }
        }
        return true;
    }

private:
    // The pointer makes this type movable but not copyable, so the folder has one owner at a time;
    // `path` must not be called on a moved-from object.
    std::unique_ptr<platform::fs::OwnedFolder> m_owned;
};

// The key of the memory list. It leaves out the recipe's words, unlike `kept_key`, so a hit in
// memory needs no resolving of the board's properties.
std::string search_key(const std::string& toolchain_identity, const fs::path& root, const fqbn::BoardTarget& board) {
    return toolchain_identity + '\n' + root.native() + '\n' + board.text();
}

// What the answer depends on: the toolchain on disk (its identity), where it lies, the board and the
// recipe's own words, which a property the identity does not cover could change.
std::string kept_key(const std::string& toolchain_identity, const fs::path& root, const fqbn::BoardTarget& board,
                     const SearchCommand& command) {
    std::vector<std::string> texts{toolchain_identity, root.native(), board.text()};
    texts.insert(texts.end(), command.arguments.begin(), command.arguments.end());
    return hash::contract_digest("compiler search", texts);
}

}  // namespace

std::optional<SearchCommand> search_command(const fs::path& root, const fqbn::BoardTarget& board,
                                            const fs::path& build_path) {
    const auto properties = platform_config::resolve_platform_properties(
        {.root = root,
         .fqbn = board.text(),
         .build_path = build_path,
         .source_path = build_path,
         .project_name = "sketch.ino",
         .extra_properties = {}},
        board);
    if (!properties) {
        return std::nullopt;
    }
    // The folders come first because the recipe's "includes" value below is built from them.
    SearchCommand command{.arguments = {}, .folders = platform_config::core_include_folders(*properties)};
    auto arguments = platform_config::recipe_arguments(
        *properties, "recipe.preproc.macros",
        {{"source_file", std::string("/dev/null")},
         {"preprocessed_file_path", std::string("/dev/null")},
         {"includes", platform_config::include_flags(command.folders)}});
    // Past this check there is at least one word, which `run_compiler_search` relies on when it
    // takes the first as the program.
    if (!arguments || arguments->empty()) {
        return std::nullopt;
    }
    // -MMD would have the compiler write a dependency file as a side effect, while -v makes it
    // print its search folders on standard error, where `run_compiler_search` reads them.
    std::erase(*arguments, "-MMD");
    arguments->push_back("-v");
    command.arguments = std::move(*arguments);
    return command;
}

// The build folder is made first because the recipe's words contain its path, and it stays until
// the function returns, so it outlives the run.
std::optional<libraries::CompilerSearch> run_compiler_search(const fs::path& root, const fqbn::BoardTarget& board) {
    const std::optional<SearchBuildFolder> build_folder = SearchBuildFolder::make();
    if (!build_folder) {
        return std::nullopt;
    }
    const std::optional<SearchCommand> search = search_command(root, board, build_folder->path());
    if (!search || !build_folder->hold_named_files(search->arguments)) {
        return std::nullopt;
    }
    platform::process::ProcessCommand command;
    command.program = search->arguments.front();
    command.arguments.assign(search->arguments.begin() + 1, search->arguments.end());
    // Where a build's runs work: a compiler may find its own files from there.
    command.working_directory = root;
    build_services::BuildBoxInputs inputs = build_services::toolchain_box_inputs(root, board);
    inputs.read_only.push_back(build_folder->path());
    const build_services::BuildContext context = build_services::new_build_cancel_handle();
    // The box is set up after the named files are written, since the build folder is one of its
    // read-only inputs. Being declared later than the folder, it also ends before the folder is
    // removed.
    const build_services::BuildBoxScope box(context, std::move(inputs));
    const auto run = build_services::run_managed_subprocess(command, context);
    if (!run || run->status != 0) {
        return std::nullopt;
    }
    return libraries::compiler_search(run->stderr_bytes, search->folders, root);
}

fs::path kept_searches_path(const fs::path& data_root) {
    return data_root / "state" / "compiler-searches-v1.json";
}

// Looks in memory alone, not in the records on disk, and leaves the order of use as it is. It is
// also true for a key whose kept answer is null.
bool CompilerSearches::holds(const std::string& toolchain_identity, const fs::path& root,
                             const fqbn::BoardTarget& board) {
    const std::lock_guard lock(m_mutex);
    return std::ranges::find(m_kept, search_key(toolchain_identity, root, board), &Kept::key) != m_kept.end();
}

std::shared_ptr<const libraries::CompilerSearch> CompilerSearches::search_for(const std::string& toolchain_identity,
                                                                              const fs::path& root,
                                                                              const fqbn::BoardTarget& board) {
    const std::string key = search_key(toolchain_identity, root, board);
    {
        const std::lock_guard lock(m_mutex);
        if (const auto kept = std::ranges::find(m_kept, key, &Kept::key); kept != m_kept.end()) {
            // Moves the entry to the front as the most recently used. Splicing a list keeps its
            // iterators valid, so `kept` can still be read on the next line.
            m_kept.splice(m_kept.begin(), m_kept, kept);
            return kept->search;
        }
    }
    // Outside the lock: another board's compile need not wait for it.
    std::shared_ptr<const libraries::CompilerSearch> search = kept_or_run(toolchain_identity, root, board);
    const std::lock_guard lock(m_mutex);
    // Looks again because another thread may have added the same key while the lock was free. Its
    // entry then stays, and this call returns its own answer without adding a duplicate.
    if (std::ranges::find(m_kept, key, &Kept::key) == m_kept.end()) {
        // A null answer is stored as well, so a search that failed is not tried again in this
        // process until its entry is evicted.
        m_kept.push_front({key, search});
        // Entries enter at the front and move there on use, so the last is the least recently
        // used: the 17th entry pushes it out.
        if (m_kept.size() > k_kept) {
            m_kept.pop_back();
        }
    }
    return search;
}

std::size_t CompilerSearches::runs() const {
    const std::lock_guard lock(m_mutex);
    return m_runs;
}

// Must be called without `m_mutex` held: it locks that mutex itself to count the run, and a
// `std::mutex` cannot be locked twice by one thread.
std::shared_ptr<const libraries::CompilerSearch> CompilerSearches::kept_or_run(const std::string& toolchain_identity,
                                                                               const fs::path& root,
                                                                               const fqbn::BoardTarget& board) {
    // The recipe's words with the root as its build folder, as the run's own folder differs each time.
    const std::optional<SearchCommand> command = search_command(root, board, root);
    if (!command) {
        return nullptr;
    }
    const std::string key = kept_key(toolchain_identity, root, board, *command);
    const std::shared_ptr<platform::fs::KeptRecords> store = kept_store(root);
    if (const std::optional<std::string> text = store->find(key)) {
        // A record that does not read back falls through to a new run.
        if (auto kept = search_of_record(*text)) {
            return std::make_shared<const libraries::CompilerSearch>(std::move(*kept));
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        // Counted before the run, so one that fails counts too; answers from memory or from the
        // record do not.
        ++m_runs;
    }
    std::optional<libraries::CompilerSearch> found = run_compiler_search(root, board);
    if (!found) {
        return nullptr;
    }
    // Proven by its key: the identity changes with the toolchain on disk.
    store->keep(key, search_record(*found), {});
    // A failed write costs only the record for later processes: it is logged, and the search is
    // still returned.
    if (auto written = store->write(); !written) {
        log::warn("Could not keep the compiler's search: {}", written.error().message);
    }
    return std::make_shared<const libraries::CompilerSearch>(std::move(*found));
}

// One store is open at a time, and another root replaces it. The shared pointer lets a caller go
// on using the store it was given even if another thread switches roots meanwhile.
std::shared_ptr<platform::fs::KeptRecords> CompilerSearches::kept_store(const fs::path& root) {
    const std::lock_guard lock(m_store_mutex);
    if (!m_store || m_store_root != root) {
        m_store_root = root;
        m_store = std::make_shared<platform::fs::KeptRecords>(kept_searches_path(root), k_kept_search_records);
    }
    return m_store;
}

}  // namespace zarn::engine::compiler_headers
