/*
 * Binds the library command names to their bodies, which read the arguments, run the work through
 * the managed CLI or on the app's own library packages, and turn the result into a JSON value or
 * an error text. Bodies that need the CLI go through run_with_cli, which fails before their work
 * starts when the CLI cannot be found. The CLI's library list is held in one process-wide cache
 * behind a mutex, and an install or removal through the CLI drops it once it has succeeded. A
 * search tries the local index first and falls back to the CLI.
 */
#include "app/libraries/library_commands.hpp"

#include <chrono>
#include <filesystem>
#include <string>

#include "app/libraries/arduino_zip_gate.hpp"
#include "app/libraries/install_debug_log.hpp"
#include "app/libraries/library_catalog.hpp"
#include "app/libraries/library_listing.hpp"
#include "app/libraries/library_packages.hpp"
#include "app/libraries/registry_install.hpp"
#include "arduino_client/client/managed_cli.hpp"
#include "arduino_client/library_commands/library_search.hpp"
#include "arduino_client/library_commands/library_tasks.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/search_roots.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::libraries {

namespace {

namespace tasks = arduino_client::library_commands;
using dispatch::BodyInput;
using dispatch::CommandOutcome;

// Has the members of a search answer plus a status, which tells a blank query apart from a search
// that found nothing.
constexpr std::string_view k_empty_query_result = R"({"libraries":[],"total":0,"status":"empty_query"})";

// A success becomes one JSON string even when the text is itself JSON, such as a library list, so
// the receiver has to parse it again. Of an error only the message is passed on.
CommandOutcome answer(Result<std::string> result) {
    if (!result) {
        return std::unexpected(json::Value{std::move(result.error().message)});
    }
    return json::Value{std::move(*result)};
}

}  // namespace

// Either lookup can fail, and its error then ends the command before any process starts. Program
// and configuration come from the same root, so they belong together.
Result<tasks::LibraryCli> library_cli(dispatch::CommandContext& context) {
    const std::filesystem::path root = ZARN_TRY(context.paths.toolchain_root());
    std::filesystem::path cli = ZARN_TRY(arduino_client::client::require_managed_arduino_cli(root));
    return tasks::LibraryCli{std::move(cli), arduino_client::client::arduino_cli_config_path(root),
                             context.install};
}

namespace {

// Runs `work` with the library CLI.
template <class Work>
Result<std::string> run_with_cli(dispatch::CommandContext& context, Work work) {
    const tasks::LibraryCli cli = ZARN_TRY(library_cli(context));
    return work(cli);
}

// The trimmed name is both what the CLI receives and what the command answers: " DHT " becomes
// "DHT". A blank name fails here, before the CLI is looked up.
Result<std::string> nonblank_name(const BodyInput& input) {
    const std::string_view name = text::trim_white_space(input.arguments.text("name"));
    if (name.empty()) {
        return fail("Library name is empty");
    }
    return std::string(name);
}

CommandOutcome update_arduino_library_index(const BodyInput& input) {
    return answer(run_with_cli(input.context, [](const tasks::LibraryCli& cli) -> Result<std::string> {
        return tasks::update_library_index_task(cli);
    }));
}

// The CLI's last library list, reused for 10 s: the UI lists again and again while it refreshes. Each
// install or removal starts a new generation; a list the CLI began in an older one is not stored, as
// it may predate the change.
struct ArduinoLibraryListCache {
    std::string text;  // empty: nothing stored
    // Has a meaning only while `text` is not empty. The clock is steady, so setting the system
    // time neither ages nor renews a list.
    std::chrono::steady_clock::time_point stored_at;
    // Raised by forget_library_list and never set back, so an older list cannot match it again.
    std::uint64_t generation = 0;
};

// The static is built on first use and shared by the whole process. Its content may be touched
// only through the lock.
runtime::PoisonMutex<ArduinoLibraryListCache>& arduino_library_list_cache() {
    static runtime::PoisonMutex<ArduinoLibraryListCache> cache;
    return cache;
}

// The generation is filled in on a miss too, because the caller hands it back to
// store_library_list with the list it then gets from the CLI.
struct CachedList {
    std::optional<std::string> text;  // when fresh
    std::uint64_t generation = 0;
};

// Copies the text out under the lock, so the lock is not held while the list is enriched or the
// CLI runs.
CachedList fresh_library_list() {
    auto cache = arduino_library_list_cache().lock();
    // A damaged cache counts as a miss, and store_library_list refuses it as well, so listing goes
    // on by asking the CLI each time.
    if (cache.damaged()) {
        return {};
    }
    // A list that is exactly 10 s old is already stale.
    if (cache->text.empty() ||
        std::chrono::steady_clock::now() - cache->stored_at >= std::chrono::seconds(10)) {
        return {std::nullopt, cache->generation};
    }
    return {cache->text, cache->generation};
}

// If a list is begun at generation 3 and a removal raises it to 4 meanwhile, 4 does not equal 3
// and the text is dropped. The command that fetched it still answers with it; only the next one
// asks the CLI again.
void store_library_list(std::string text, std::uint64_t generation) {
    auto cache = arduino_library_list_cache().lock();
    if (!cache.damaged() && cache->generation == generation) {
        cache->text = std::move(text);
        cache->stored_at = std::chrono::steady_clock::now();
    }
}

// The cache holds the CLI's raw text and the enrichment runs for each answer, so a hit and a miss
// pass through the same step. A hit does not look up the CLI at all.
CommandOutcome list_arduino_libraries(const BodyInput& input) {
    // The generation has to be read before the CLI starts. Read afterwards, it would let a list
    // begun before an install pass as current.
    const CachedList cached = fresh_library_list();
    if (cached.text) {
        return answer(enrich_arduino_library_list(*cached.text));
    }
    return answer(run_with_cli(input.context, [&](const tasks::LibraryCli& cli) -> Result<std::string> {
        std::string listed = ZARN_TRY(tasks::list_libraries_task(cli));
        store_library_list(listed, cached.generation);
        return enrich_arduino_library_list(listed);
    }));
}

CommandOutcome search_arduino_libraries(const BodyInput& input) {
    const std::string query(text::trim_white_space(input.arguments.text("query")));
    if (query.empty()) {
        return json::Value{k_empty_query_result};
    }
    const std::optional<std::string> data_variable = input.context.environment("ARDUINO_DIRECTORIES_DATA");
    // The CLI is looked up even when the catalogue can answer, since the configuration path comes
    // with it; without a managed CLI the search fails.
    return answer(run_with_cli(input.context, [&](const tasks::LibraryCli& cli) -> Result<std::string> {
        // No answer means that the catalogue declines, as for "name:Servo", and the CLI then gets
        // the same text. The query is already trimmed, so " -servo" arrives as "-servo" and goes
        // to the CLI too.
        if (auto answered =
                search_library_catalog(cli.config, data_variable, query, tasks::k_library_search_limit)) {
            return std::move(*answered);
        }
        return tasks::search_libraries_task(cli, query);
    }));
}

CommandOutcome install_arduino_library(const BodyInput& input) {
    const auto name = nonblank_name(input);
    if (!name) {
        return answer(std::unexpected(name.error()));
    }
    std::string spec = *name;
    if (const json::Value* version = input.arguments.find("version")) {
        if (const std::string_view trimmed = text::trim_white_space(version->as_string()); !trimmed.empty()) {
            spec += "@" + std::string(trimmed);
        }
    }
    return answer(run_with_cli(input.context, [spec](const tasks::LibraryCli& cli) -> Result<std::string> {
        ZARN_TRY(tasks::install_library_with_cli(cli, spec));
        // Comes after the CLI has finished: raised earlier, the generation would let a list begun
        // during the install be stored as current.
        forget_library_list();
        return spec;
    }));
}

// Works as the install does: the trimmed name is passed on and answered, and the list is forgotten
// once the CLI has succeeded.
CommandOutcome uninstall_arduino_library(const BodyInput& input) {
    const auto name = nonblank_name(input);
    if (!name) {
        return answer(std::unexpected(name.error()));
    }
    return answer(
        run_with_cli(input.context, [name = *name](const tasks::LibraryCli& cli) -> Result<std::string> {
            ZARN_TRY(tasks::uninstall_library_task(cli, name));
            forget_library_list();
            return name;
        }));
}

// Accepts ".ZIP" as well as ".zip" and refuses ".zipx" by its length. A file named just ".zip" has
// no extension for std::filesystem and is refused.
bool has_zip_extension(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    return extension.size() == 4 && text::to_ascii_lowercase(extension) == ".zip";
}

// Both checks on the file run before the CLI is looked up, so a wrong choice gets its own message
// even without a CLI.
CommandOutcome install_arduino_library_zip(const BodyInput& input) {
    const std::filesystem::path zip(text::trim_white_space(input.arguments.text("path")));
    if (!platform::fs::disk::is_file(zip)) {
        return answer(fail("Arduino library ZIP does not exist"));
    }
    if (!has_zip_extension(zip)) {
        return answer(fail("Please select a .zip Arduino library package"));
    }
    return answer(run_with_cli(input.context, [&](const tasks::LibraryCli& cli) -> Result<std::string> {
        // The target is derived from the folder of the CLI's configuration, so the package lands
        // where that CLI keeps its libraries.
        const std::filesystem::path libraries = sketchbook_libraries_folder(cli.config.parent_path());
        const std::filesystem::path temp = ZARN_TRY(input.context.paths.temp_root());
        // The gate is handed to the install task by name and must outlive that call. It works in
        // its own folder below the temp root.
        ArduinoLibraryZipGate gate(libraries, temp / k_zip_gate_work_folder);
        const std::filesystem::path installed =
            ZARN_TRY(tasks::install_library_zip_task(cli, zip, libraries, gate));
        forget_library_list();
        // A Linux path may hold any bytes, while the answer is a JSON string, so invalid sequences
        // are replaced.
        return text::to_valid_utf8(installed.string());
    }));
}

// Missing and null both give none, but an empty string stays a value, so the functions that
// receive it must deal with blank text themselves.
std::optional<std::string> optional_text(const BodyInput& input, std::string_view key) {
    const json::Value* value = input.arguments.find(key);
    return value == nullptr || value->is_null() ? std::nullopt
                                                : std::optional<std::string>(value->as_string());
}

// Without a desktop data root the bundled scope is left out, as nothing can be found there.
Result<quality::BoardPackageRoots> board_package_roots(const dispatch::CommandContext& context) {
    const std::filesystem::path data = ZARN_TRY(context.paths.data_root());
    const auto desktop = context.paths.desktop_data_root();
    // An empty desktop path stands for "no desktop root"; the listing tests for it before it scans
    // the bundled scope.
    return quality::BoardPackageRoots{desktop ? *desktop : std::filesystem::path(), data};
}

// Answers with a JSON array of entries, not with JSON wrapped in a string as the CLI's list is.
CommandOutcome get_all_libraries(const BodyInput& input) {
    const auto roots = board_package_roots(input.context);
    if (!roots) {
        return answer(std::unexpected(roots.error()));
    }
    auto entries = list_libraries_for_board(*roots, optional_text(input, "board"),
                                            optional_text(input, "boardPackageId"));
    if (!entries) {
        return answer(std::unexpected(entries.error()));
    }
    json::Array list;
    for (const records::LibraryListEntry& entry : *entries) {
        list.push_back(json::to_value(entry));
    }
    return json::Value{std::move(list)};
}

// With a path, the id and the board play no part in the deletion; without one, they name the
// folder.
CommandOutcome delete_library_command(const BodyInput& input) {
    const auto roots = board_package_roots(input.context);
    if (!roots) {
        return answer(std::unexpected(roots.error()));
    }
    return answer(delete_library(*roots, input.arguments.text("id"), input.arguments.text("board"),
                                 optional_text(input, "path")));
}

CommandOutcome get_install_debug_log(const BodyInput& input) {
    const auto data = input.context.paths.data_root();
    if (!data) {
        return answer(std::unexpected(data.error()));
    }
    return answer(read_install_debug_log(*data));
}

CommandOutcome import_library(const BodyInput& input) {
    const auto roots = board_package_roots(input.context);
    if (!roots) {
        return answer(std::unexpected(roots.error()));
    }
    return answer(import_library_package(*roots, std::filesystem::path(input.arguments.text("path")),
                                         input.arguments.text("board"),
                                         optional_text(input, "boardPackageId")));
}

CommandOutcome fetch_custom_registry(const BodyInput& input) {
    const auto addresses = read_service_addresses(input.context.environment);
    if (!addresses) {
        return answer(std::unexpected(addresses.error()));
    }
    return answer(fetch_custom_registry_entries(input.arguments.text("url"), optional_text(input, "provider"),
                                                *addresses, input.context.blocking_pool));
}

// The three places are read before anything is fetched. If several fail, the first in the order
// addresses, roots, temp is reported.
CommandOutcome install_library_from_url_command(const BodyInput& input) {
    const auto addresses = read_service_addresses(input.context.environment);
    const auto roots = board_package_roots(input.context);
    const auto temp = input.context.paths.temp_root();
    if (!addresses || !roots || !temp) {
        return answer(std::unexpected(!addresses ? addresses.error()
                                      : !roots   ? roots.error()
                                                 : temp.error()));
    }
    return answer(install_library_from_url(
        input.arguments.text("url"), input.arguments.text("board"), optional_text(input, "boardPackageId"),
        UrlInstallPlaces{*roots, *temp}, *addresses, input.context.blocking_pool));
}

}  // namespace

// Clearing the text alone would not do: a list the CLI is still producing would be stored
// afterwards. The raised generation makes store_library_list drop it.
void forget_library_list() {
    auto cache = arduino_library_list_cache().lock();
    if (!cache.damaged()) {
        cache->text.clear();
        ++cache->generation;
    }
}

// Bodies that run the CLI or fetch from an address are wrapped in blocking_body, while those that
// work on local files are entered as they are. A new command that waits on a process or the
// network belongs in the first group.
const dispatch::CommandBodies& command_bodies() {
    static const dispatch::CommandBodies bodies{
        {"update_arduino_library_index", dispatch::blocking_body(update_arduino_library_index)},
        {"list_arduino_libraries", dispatch::blocking_body(list_arduino_libraries)},
        {"search_arduino_libraries", dispatch::blocking_body(search_arduino_libraries)},
        {"install_arduino_library", dispatch::blocking_body(install_arduino_library)},
        {"install_arduino_library_zip", dispatch::blocking_body(install_arduino_library_zip)},
        {"get_all_libraries", get_all_libraries},
        {"delete_library", delete_library_command},
        {"get_install_debug_log", get_install_debug_log},
        {"import_library", import_library},
        {"fetch_custom_registry", dispatch::blocking_body(fetch_custom_registry)},
        {"install_library_from_url", dispatch::blocking_body(install_library_from_url_command)},
        {"uninstall_arduino_library", dispatch::blocking_body(uninstall_arduino_library)},
    };
    return bodies;
}

}  // namespace zarn::app::libraries
