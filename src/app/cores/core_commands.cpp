/*
 * Carries out the core commands: installing, cancelling and removing cores, setting the package
 * index, cleaning the CLI cache, and answering what is installed or on offer. `command_bodies`
 * binds each command name to a handler, which takes a `BodyInput`, finds the toolchain root or
 * resource folder it needs, calls the client libraries and turns a failed `Result` into a
 * rejection. Install, index update and removal hold the managed package gate while they change
 * packages, and questions to the user come before that. Cancelling takes no gate, so it can reach
 * an install that is holding it.
 */
#include "app/cores/core_commands.hpp"
#include "app/accel/prewarm_boards/prewarm_boards.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/accel/package_gate/package_gate.hpp"
#include "app/accel/prewarm_boards/prewarm_boards.hpp"
#include "app/boards/board_lookups.hpp"
#include "app/boards/passport/core_compatibility.hpp"
#include "app/boards/passport/core_requirement.hpp"
#include "app/libraries/registry_http.hpp"
#include "app/records/board_packages.hpp"
#include "arduino_client/client/arduino_cli_client.hpp"
#include "arduino_client/client/managed_cli.hpp"
#include "arduino_client/core_install/core_install.hpp"
#include "arduino_client/core_install/install_cleanup.hpp"
#include "arduino_client/streaming/cli_invocation.hpp"
#include "arduino_client/streaming/streaming_runner.hpp"
#include "base/json/codec.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/log/app_logger.hpp"
#include "base/path_text/file_url.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "engine/libraries/search_roots.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/url_parts.hpp"

namespace zarn::app::cores {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using dispatch::BodyInput;
using dispatch::CommandOutcome;

// The longest `cancel_core_install` waits for the registered install processes to end before it
// rejects with the number still active.
constexpr std::chrono::seconds k_cancel_timeout{10};
// The package index that ships in the resource folder: the cores a new user can install offline.
constexpr std::string_view k_bundled_index_folder = "packages";
constexpr std::string_view k_bundled_index_name = "package_zarn_avr_index.json";
// Size bound of 16 MiB for the read in `get_bundled_package_index`; when that read gives no text,
// the command answers null.
constexpr std::size_t k_bundled_index_max_bytes = 16 * 1024 * 1024;

// A command's error is itself a JSON value, here a plain string, so the text given is what the
// caller receives.
CommandOutcome reject(std::string text) {
    return std::unexpected(json::Value{std::move(text)});
}

// Nullopt means the key is absent. A key that is present with an empty string stays a value, so
// callers that treat blank as missing, such as `confirm_index`, must test for it themselves.
std::optional<std::string> optional_text(const dispatch::Arguments& arguments, std::string_view key) {
    const json::Value* value = arguments.find(key);
    return value != nullptr ? std::optional<std::string>(value->as_string()) : std::nullopt;
}

// The managed CLI when it passes its checks; otherwise its expected place, which the installation then
// reports as missing.
fs::path managed_cli_or_expected(const fs::path& root) {
    auto managed = arduino_client::client::require_managed_arduino_cli(root);
    return managed ? *managed : arduino_client::client::arduino_cli_executable_path(root);
}

// Whether a core from `index_url` is taken on the index's word alone: the default index and the one that
// ships with the program are; every other is the user's to trust.
bool is_known_index(const dispatch::CommandContext& context, std::string_view index_url) {
    // Compared byte for byte, so another spelling of the default address does not count as the
    // default index.
    if (index_url == engine::sysroot::k_default_main_index_url) {
        return true;
    }
    // `resource_folder` is a callable that may be unset. Without it there is no bundled index to
    // compare with, so a file address is then unknown like any other.
    if (!path_text::is_file_url(index_url) || !context.paths.resource_folder) {
        return false;
    }
    const std::optional<std::string> path = path_text::file_url_path(index_url);
    const auto resources = context.paths.resource_folder();
    if (!path || !resources) {
        return false;
    }
    std::error_code error;
    // Both paths are made canonical, so links and dot segments do not matter: a path through
    // `packages/../packages` still equals the bundled one.
    const fs::path bundled = fs::weakly_canonical(*resources / k_bundled_index_folder / k_bundled_index_name, error);
    // The order matters, because both calls share `error`. The first test reads the result for
    // `bundled` before the second call overwrites it, and the last test covers the user's path. A
    // failure on either side makes the index unknown.
    return !error && fs::weakly_canonical(*path, error) == bundled && !error;
}

// The host of the index at `url` as the question names it; empty for an index on this computer.
std::string index_host(std::string_view url) {
    const auto parts = platform::http::parse_url(url);
    // A file address may carry a host part of its own, so the scheme decides, and the host is
    // dropped for file addresses.
    return parts && parts->scheme != "file" ? parts->host : std::string();
}

// The user's yes, asked on a surface the page cannot answer: a platform's recipes run at each build, so
// it is the user who takes an index's word for them. `facts` name what the yes covers.
Result<void> ask_trust(const BodyInput& input, std::string_view url, json::Object facts, std::string message) {
    // The redacted form goes into the facts, the question and the failure text alike. The raw
    // address is used here only to get the host.
    const std::string shown = platform::http::redact_url(url);
    facts.set("host", index_host(url));
    facts.set("url", shown);
    // Anything but a yes becomes a failed `Result`, so callers need only stop on the error and
    // pass its message on.
    if (!input.context.ask_user(input.window,
                                shell::CoreQuestion{json::Value(std::move(facts)), shown, std::move(message)})) {
        return fail("The index {} was not trusted by the user", shown);
    }
    return {};
}

// The place as the bilingual messages name it. An empty host would leave a gap in the sentence, so
// fixed words stand in for it.
std::string source_words(std::string_view url) {
    const std::string host = index_host(url);
    return host.empty() ? "此电脑 / this computer" : host;
}

// Before an index the program does not know is added.
Result<void> confirm_index(const BodyInput& input, const std::optional<std::string>& index_url) {
    // A missing argument and one of blanks alone both end as an empty string here, and neither
    // leads to a question, since no index is named.
    const std::string url(index_url ? text::trim_white_space(*index_url) : std::string_view());
    if (url.empty() || is_known_index(input.context, url)) {
        return {};
    }
    json::Object facts;
    facts.set("action", "index");
    // The question is about an index as a whole, so no single package can be named.
    facts.set("package", "");
    return ask_trust(input, url, std::move(facts),
                     fmt::format("添加软件包索引 {0}？\n其中平台的配方会在每次编译时（在隔离环境中）运行。\n\n"
                                 "Add the package index {0}?\nThe recipes of its platforms run at each build, in the box.",
                                 source_words(url)));
}

// Before an install takes an archive from an index the program does not know: the question names the
// release and the platform's archive the CLI chose from what the indexes hold now, and the install then
// takes exactly that content (see `run_core_install`), so a yes never covers an index changed since, a
// version it did not name or a release of an index nobody named.
Result<void> confirm_sources(const BodyInput& input, std::string_view package,
                             const arduino_client::core_install::CoreInstallSources& sources) {
    // Pointers into `sources`, which outlives this call. The platform goes first, so when both it
    // and a tool come from unknown indexes, the question names the platform's index.
    std::vector<const arduino_client::core_install::InstallSource*> taken{&sources.platform};
    for (const auto& tool : sources.tools) {
        taken.push_back(&tool);
    }
    // One unknown index among the platform and its tools is enough to ask. A platform from the
    // default index whose tool comes from elsewhere still needs the user's yes.
    const auto unknown = std::ranges::find_if(taken, [&](const auto* source) {
        return !is_known_index(input.context, source->index);
    });
    if (unknown == taken.end()) {
        return {};
    }
    const std::string version = sources.version();
    const std::string archive = platform::http::redact_url(sources.platform.url);
    json::Object facts;
    facts.set("action", "install");
    facts.set("package", std::string(package));
    facts.set("version", version);
    facts.set("archive", archive);
    return ask_trust(
        input, (*unknown)->index, std::move(facts),
        fmt::format("从 {2} 的索引安装 {0} {1}？\n归档：{3}\n该平台的配方会在每次编译时（在隔离环境中）运行。\n\n"
                    "Install {0} {1} from the index on {2}?\nArchive: {3}\nIts platform's recipes run at each build, in the box.",
                    package, version, source_words((*unknown)->index), archive));
}

// The host keeps a reference to `context` in its callback and a copy of `root`, so it must not
// outlive the context. The CLI path is settled once, when the host is built.
arduino_client::core_install::CoreInstallHost core_install_host(dispatch::CommandContext& context,
                                                                const fs::path& root) {
    return {
        .state = context.install,
        .toolchain_root = root,
        .cli = managed_cli_or_expected(root),
        .emit = context.emit_event,
        .invalidate_board_package_caches = boards::clear_board_caches,
        .sync_prewarm_boards = [&context, root]() -> Result<void> {
            // The success value of the sync is dropped, as the callback only reports whether it
            // worked; a failure leaves the lambda early through `ZARN_TRY`.
            ZARN_TRY(accel::sync_prewarm_boards_from_cli(*context.compile_accel, context.install, root));
            return {};
        },
    };
}

// What the install would take is read first, then judged (the question waits without the package gate),
// then installed as read.
CommandOutcome install_core(const BodyInput& input) {
    dispatch::CommandContext& context = input.context;
    const arduino_client::core_install::CoreInstallRequest request{
        input.arguments.text("package"), optional_text(input.arguments, "version"),
        optional_text(input.arguments, "indexUrl")};
    const auto root = context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    // One host serves both the reading of the sources and the install, so both steps use the same
    // root and the same CLI path.
    const auto host = core_install_host(context, *root);
    // The lambda exists to bound the guard's life: the gate is released when it returns, before
    // the user is asked. Held any longer, it would keep other package work waiting for as long as
    // the question stays open.
    Result<arduino_client::core_install::CoreInstallSources> sources = [&] {
        const accel::ManagedPackageGuard gate = accel::acquire_managed_package_gate(
            *context.compile_accel, context.emit_event, accel::k_core_installation);
        return arduino_client::core_install::read_core_install_sources(host, request);
    }();
    if (!sources) {
        return reject(std::move(sources.error().message));
    }
    // Runs between the two gate holds. A refusal ends the command here, before `run_core_install`
    // is called.
    if (auto confirmed = confirm_sources(input, request.package, *sources); !confirmed) {
        return reject(std::move(confirmed.error().message));
    }
    // Taken a second time, because other package work may have run while the question was open.
    // That is why `sources` is passed on below: the install is tied to what was read and
    // confirmed, not to what the indexes say by now.
    const accel::ManagedPackageGuard gate = accel::acquire_managed_package_gate(
        *context.compile_accel, context.emit_event, accel::k_core_installation);
    auto installed = arduino_client::core_install::run_core_install(host, request, *sources);
    if (!installed) {
        return reject(std::move(installed.error().message));
    }
    return json::Value{std::move(*installed)};
}

CommandOutcome update_package_index(const BodyInput& input) {
    dispatch::CommandContext& context = input.context;
    // Asked before the gate is taken, so a question left open does not hold up other package work.
    if (auto confirmed = confirm_index(input, optional_text(input.arguments, "indexUrl")); !confirmed) {
        return reject(std::move(confirmed.error().message));
    }
    const accel::ManagedPackageGuard gate = accel::acquire_managed_package_gate(
        *context.compile_accel, context.emit_event, accel::k_package_index_update);
    const auto root = context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    auto updated = arduino_client::core_install::set_board_manager_url(
        context.install, *root, managed_cli_or_expected(*root), optional_text(input.arguments, "indexUrl"));
    if (!updated) {
        return reject(std::move(updated.error().message));
    }
    return json::Value{std::move(*updated)};
}

CommandOutcome cancel_core_install(const BodyInput& input) {
    dispatch::CommandContext& context = input.context;
    const engine::processes::InstallDrainReport drained =
        engine::processes::cancel_core_install_processes(*context.install, k_cancel_timeout);
    // On a timeout the command leaves before the cache cleanup below, since the processes still
    // alive may be using those files. Of three active processes with one left over, the message
    // reports one.
    if (drained.timed_out) {
        return reject(fmt::format(
            "Core installation cancellation timed out with {} registered process(es) still active",
            drained.remaining_count));
    }
    log::info("Core installation cancellation completed; {} process tree(s) were active.",
              drained.initial_count);
    const auto root = context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    // Runs only once the drain has finished, so no registered install process is still working on
    // the cache being cleaned.
    arduino_client::core_install::clean_cli_cache_task(managed_cli_or_expected(*root), *root,
                                                       context.install);
    return json::Value{};
}

}  // namespace

namespace {

// The newest of the version folders: by their numbers where they have some, otherwise by their bytes;
// on a tie the earlier folder stays.
std::string newest_version_folder(const fs::path& architecture) {
    // Stays empty when there is no version folder, which `list_installed_cores` reads as "not
    // installed".
    std::string best;
    for (const fs::path& entry : engine::libraries::list_directory(architecture)) {
        if (!platform::fs::disk::is_folder(entry)) {
            continue;
        }
        std::string candidate = engine::libraries::lossy_file_name(entry);
        const auto numbers = engine::libraries::parse_version_numbers(candidate);
        const auto best_numbers = engine::libraries::parse_version_numbers(best);
        // Numbers are compared before bytes because text order misplaces longer parts: between
        // 1.9.0 and 1.10.0 the bytes would pick 1.9.0, the numbers pick 1.10.0. A numbered name
        // also replaces a current best that has no numbers.
        const bool newer = numbers ? (!best_numbers || *numbers > *best_numbers) : candidate > best;
        if (newer) {
            best = std::move(candidate);
        }
    }
    return best;
}

}  // namespace

// Reads the installed cores from the folder layout alone,
// `packages/<vendor>/hardware/<architecture>/<version>`, without running the CLI. Plain files at
// the vendor or architecture level are passed over.
std::vector<records::InstalledCoreEntry> list_installed_cores(const fs::path& toolchain_root) {
    std::vector<records::InstalledCoreEntry> cores;
    for (const fs::path& vendor : engine::libraries::list_directory(toolchain_root / "packages")) {
        if (!platform::fs::disk::is_folder(vendor)) {
            continue;
        }
        for (const fs::path& architecture : engine::libraries::list_directory(vendor / "hardware")) {
            if (!platform::fs::disk::is_folder(architecture)) {
                continue;
            }
            std::string installed = newest_version_folder(architecture);
            // An architecture folder can be left behind without any version in it; it is not an
            // installed core.
            if (installed.empty()) {
                continue;
            }
            std::string id = engine::libraries::lossy_file_name(vendor) + ":" +
                             engine::libraries::lossy_file_name(architecture);
            // The folders hold no display name that is read here, so the id, such as
            // `arduino:avr`, serves as the name too. `latest` stays unset because no index is
            // consulted.
            cores.push_back(
                {.id = id, .installed = std::move(installed), .name = id, .latest = std::nullopt});
        }
    }
    return cores;
}

namespace {

// The CLI in its configured form, run as a registered, not cancellable child.
Result<arduino_client::streaming::CliRunOutput> run_cli(dispatch::CommandContext& context,
                                                        const fs::path& root,
                                                        std::vector<std::string> arguments,
                                                        std::string label) {
    return arduino_client::streaming::run_arduino_cli_streaming(
        context.install, {.command = arduino_client::streaming::cli_command(
                              managed_cli_or_expected(root),
                              arduino_client::client::arduino_cli_config_path(root), std::move(arguments)),
                          .label = std::move(label)});
}

// A vendor folder still serves a core while one of its architectures holds an installed version.
bool vendor_has_cores(const fs::path& vendor) {
    // Any entry inside an architecture folder counts, whether or not its name looks like a
    // version. A vendor without a `hardware` folder has nothing to test and so serves no core.
    const auto holds_entries = [](const fs::path& folder) {
        const auto entries = platform::fs::folder_entries(folder);
        return entries && !entries->empty();
    };
    return std::ranges::any_of(platform::fs::folder_entries(vendor / "hardware").value_or(std::vector<platform::fs::FolderEntry>{}),
                               [&](const platform::fs::FolderEntry& arch) { return holds_entries(arch.path); });
}

CommandOutcome uninstall_core(const BodyInput& input) {
    dispatch::CommandContext& context = input.context;
    const std::string& package = input.arguments.text("package");
    // The vendor becomes a folder to remove: only a core name may reach the disk or the CLI.
    if (auto checked = arduino_client::core_install::check_core_package(package); !checked) {
        return reject(checked.error().message);
    }
    const accel::ManagedPackageGuard gate = accel::acquire_managed_package_gate(
        *context.compile_accel, context.emit_event, accel::k_core_removal);
    const auto root = context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    const auto run = run_cli(context, *root, {"core", "uninstall", package}, "arduino-cli core uninstall");
    if (!run) {
        return reject(run.error().message);
    }
    // The CLI started but refused or failed. Its own error text is returned, made valid UTF-8 so
    // it can travel as JSON, and the vendor folder is left as it is.
    if (run->exit_code != 0) {
        return reject(text::to_valid_utf8(run->stderr_bytes));
    }
    std::string result = text::to_valid_utf8(run->stdout_bytes);
    // The part before the colon: `arduino:avr` gives `arduino`. The name check at the top is what
    // makes this usable as a single folder name.
    const std::string vendor = package.substr(0, package.find(':'));
    const fs::path vendor_folder = *root / "packages" / vendor;
    std::error_code error;
    // Reached only after the CLI has removed the core, so the test sees what remains. With
    // `arduino:avr` gone but `arduino:samd` still present, the folder stays, because its tools may
    // still be needed.
    if (disk::is_folder(vendor_folder, disk::Links::own) && !vendor_has_cores(vendor_folder)) {
        log::info("No remaining cores for vendor '{}', removing entire vendor directory including tools",
                  vendor);
        // The overload with an error code reports a failed removal instead of throwing. The core
        // itself is already gone, so a failure here is only logged and the command still succeeds,
        // without the extra line in its result.
        fs::remove_all(vendor_folder, error);
        if (error) {
            log::warn("Failed to remove vendor directory {}: {}", vendor_folder.string(), error.message());
        } else {
            result += "\n\n已彻底清理 " + vendor + " 的工具链";
        }
    }
    // Board lookups cached before the removal could still list the boards of the removed core.
    boards::clear_board_caches();
    // The removed platform's boards stop being warm-up targets, queued or running.
    if (auto withdrawn =
            accel::withdraw_board_package_warmups(*context.compile_accel, context.install, *root, package);
        !withdrawn) {
        // The uninstall is not undone by this, so the failure is logged and the caller still gets
        // the CLI's output.
        log::warn("[AUTO PREWARM] uninstall_core succeeded but sync failed: {}", withdrawn.error().message);
    }
    return json::Value{std::move(result)};
}

CommandOutcome clean_cache(const BodyInput& input) {
    const auto root = input.context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    const auto run = run_cli(input.context, *root, {"cache", "clean"}, "arduino-cli cache clean");
    if (!run) {
        return reject(run.error().message);
    }
    // A failed clean is no cleared cache.
    if (run->exit_code != 0) {
        return reject(fmt::format("arduino-cli cache clean failed with exit code {}: {}", run->exit_code,
                                  text::to_valid_utf8(run->stderr_bytes)));
    }
    return json::Value{"Cache Cleared"};
}

// Blanks go first, then every leading lower-case `v`: " v1.8.6 " becomes `1.8.6`. A capital `V` is
// kept.
std::string trimmed_version(std::string_view text) {
    std::string_view version = text::trim_white_space(text);
    while (version.starts_with('v')) {
        version.remove_prefix(1);
    }
    return std::string(version);
}

// The installed versions of "vendor:architecture", blanks around either part ignored.
std::vector<std::string> installed_versions(const fs::path& root, std::string_view package) {
    const std::size_t colon = package.find(':');
    // A name without a colon gives an empty list and no error, so the two installed checks answer
    // false for it.
    if (colon == std::string_view::npos) {
        return {};
    }
    // The parts are trimmed one by one, so " arduino : avr " is looked up as `arduino:avr`.
    return engine::libraries::list_installed_core_versions(
        root, fmt::format("{}:{}", text::trim_white_space(package.substr(0, colon)),
                          text::trim_white_space(package.substr(colon + 1))));
}

CommandOutcome check_core_installed(const BodyInput& input) {
    const auto root = input.context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    return json::Value{!installed_versions(*root, input.arguments.text("package")).empty()};
}

CommandOutcome check_core_version_installed(const BodyInput& input) {
    const auto root = input.context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    const std::string wanted = trimmed_version(input.arguments.text("version"));
    const std::vector<std::string> versions = installed_versions(*root, input.arguments.text("package"));
    // Both sides are trimmed the same way, so `v1.8.6` matches an installed `1.8.6`. What is left
    // is compared as text: `1.8` does not match `1.8.0`.
    return json::Value{
        std::ranges::any_of(versions, [&](const std::string& v) { return trimmed_version(v) == wanted; })};
}

CommandOutcome check_core_compatibility(const BodyInput& input) {
    const auto root = input.context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    json::Object requirement;
    // A missing or null requirement leaves the object empty, so the check then rests on the
    // package alone. Any other kind than an object is rejected before it is read as one.
    if (const json::Value* given = input.arguments.find("requirement");
        given != nullptr && !given->is_null()) {
        if (given->kind() != json::Kind::object) {
            return reject("Core compatibility requirement must be a JSON object");
        }
        requirement = given->as_object();
    }
    // Set after the given members are copied, so the command's own `package` argument is the one
    // checked, even when the requirement carries a package of its own.
    requirement.set("package", json::Value{input.arguments.text("package")});
    const auto parsed = boards::passport::parse_arduino_core_requirement(json::Value{std::move(requirement)});
    if (!parsed) {
        return reject(parsed.error().message);
    }
    return json::to_value(boards::passport::check_core_requirement(*root, *parsed));
}

// 32 MiB. `fetch_core_versions` spells this number out in its error text, so the two must change
// together.
constexpr std::size_t k_max_package_index_bytes = 32u << 20;
// Counted in bytes, so a version with characters outside ASCII reaches the limit with fewer
// characters.
constexpr std::size_t k_max_version_bytes = 128;

// Keeps out of the list a version that could not be named plainly later. `@` is refused because
// the CLI writes a release as `package@version`, where a second one would be ambiguous.
bool is_listable_version(std::string_view version) {
    if (version.empty() || version.size() > k_max_version_bytes ||
        version.find('@') != std::string_view::npos || text::contains_white_space(version)) {
        return false;
    }
    for (std::size_t offset = 0; offset < version.size();) {
        const text::Utf8Step step = text::decode_utf8(version, offset);
        // Refuses the control characters: those below 0x20, and the range 0x7F to 0x9F. Whole code
        // points are tested, because the bytes 0x80 to 0x9F also occur inside ordinary multi-byte
        // characters.
        if (step.code_point < 0x20 || (step.code_point >= 0x7F && step.code_point <= 0x9F)) {
            return false;
        }
        // Moves on by at least one byte, so the loop ends even if a step reports length zero.
        offset += std::max<std::size_t>(step.length, 1);
    }
    return true;
}

}  // namespace

// Takes the index text as an argument and does no fetching, so it can be used on any body. Vendor
// and architecture must match the index exactly, including case.
Result<std::vector<std::string>> list_core_versions_from_index(std::string_view core_id,
                                                               std::string_view body) {
    const std::size_t colon = core_id.find(':');
    const std::string_view vendor = core_id.substr(0, colon);
    const std::string_view architecture = colon == std::string_view::npos ? "" : core_id.substr(colon + 1);
    // Covers the malformed forms together: `arduino` has no architecture, `:avr` has no vendor,
    // and `a:b:c` would give the architecture `b:c`, which still holds a colon.
    if (vendor.empty() || architecture.empty() || architecture.find(':') != std::string_view::npos) {
        return fail("Invalid Core ID (vendor:architecture required)");
    }
    auto index = json::read_document<records::package_index::Index>(body, json::Utf8Check::strings_taken);
    if (!index) {
        return fail("Invalid Board Manager JSON: {}", index.error().message);
    }
    std::vector<std::string> versions;
    for (const auto& package : index->packages) {
        for (const auto& platform : package.platforms) {
            // A version that occurs twice is listed once, and one that fails `is_listable_version`
            // is left out without an error.
            if (package.name == vendor && platform.architecture == architecture &&
                is_listable_version(platform.version) &&
                std::ranges::find(versions, platform.version) == versions.end()) {
                versions.push_back(platform.version);
            }
        }
    }
    // `greater` puts the newest version first.
    std::ranges::sort(versions, [](const std::string& a, const std::string& b) {
        return text::compare_versions(a, b) == std::strong_ordering::greater;
    });
    // Having nothing to list is an error, not an empty list. This also happens when the core is in
    // the index but none of its versions is listable.
    if (versions.empty()) {
        return fail("No versions for {} in this package index", core_id);
    }
    return versions;
}

namespace {

Result<records::CoreVersionList> fetch_core_versions(std::string_view core_id, std::string_view index_url) {
    const std::string url(text::trim_white_space(index_url));
    const auto parts = platform::http::parse_url(url);
    if (!parts) {
        return fail("Invalid package index URL");
    }
    // File addresses are refused here, unlike in `is_known_index`, as this path goes over the
    // network. An address with a user name or password is refused before any request is made.
    if ((parts->scheme != "http" && parts->scheme != "https") || parts->has_user || parts->has_password) {
        return fail("Package indexes require an HTTP(S) URL without credentials");
    }
    libraries::HttpGetOptions options;
    options.user_agent = "Zarn-Core-Catalog/1";
    // Asks caches on the way to check with the server before they answer, so newly published
    // versions show up.
    options.headers = {"Cache-Control: no-cache"};
    options.max_bytes = k_max_package_index_bytes;
    options.connect_time = std::chrono::seconds(8);
    options.total_time = std::chrono::seconds(25);
    const auto reply = libraries::http_get(url, options);
    if (!reply) {
        return fail("Package index request failed: {}", reply.error().message);
    }
    if (!libraries::is_success(reply->status)) {
        return fail("Package index response failed: HTTP status {}", libraries::status_text(reply->status));
    }
    // Tested before the body is parsed, so an oversized reply is reported by its size and not as
    // broken JSON.
    if (reply->over_limit) {
        return fail("Package index exceeds 32 MiB");
    }
    std::vector<std::string> versions = ZARN_TRY(list_core_versions_from_index(core_id, reply->body));
    // Records the trimmed address that was really requested, and the time, so the caller can tell
    // where and when the list was read.
    return records::make_core_version_list(std::string(core_id), url, std::move(versions),
                                           disk::wall_now());
}

CommandOutcome get_core_versions(const BodyInput& input) {
    auto listed = fetch_core_versions(input.arguments.text("coreId"), input.arguments.text("indexUrl"));
    if (!listed) {
        return reject(std::move(listed.error().message));
    }
    return json::to_value(*listed);
}

CommandOutcome get_installed_cores(const BodyInput& input) {
    const auto root = input.context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    return json::to_value(list_installed_cores(*root));
}

// Offers the cores of the index that ships with the program. Having no usable bundle is an
// ordinary answer, null, and not a rejection; only an index that was read but could not be parsed
// is logged.
CommandOutcome get_bundled_package_index(const BodyInput& input) {
    const dispatch::PathResolver& resources = input.context.paths.resource_folder;
    if (!resources) {
        return json::Value{};
    }
    const auto folder = resources();
    if (!folder) {
        return json::Value{};
    }
    const fs::path index = *folder / k_bundled_index_folder / k_bundled_index_name;
    const auto text = platform::fs::read_regular_file_bounded(index, k_bundled_index_max_bytes);
    if (!text) {
        return json::Value{};
    }
    auto cores = bundled_index_cores(*text);
    if (!cores) {
        log::warn("[CORE] The bundled package index {} is unreadable: {}", index.string(),
                  cores.error().message);
        return json::Value{};
    }
    json::Array listed;
    json::Object versions;
    for (OfferedCore& offered : *cores) {
        // Copied here because the same string is moved into the `versions` object at the end of
        // this pass; swapping the two would list an emptied name.
        listed.emplace_back(offered.core);
        json::Array held;
        for (std::string& version : offered.versions) {
            held.emplace_back(std::move(version));
        }
        // Versions are keyed by core name, while the `cores` array keeps the order of the index.
        // For one core the record holds `arduino:avr` in the array and the same name as a key for
        // its list of versions.
        versions.set(std::move(offered.core), json::Value{std::move(held)});
    }
    json::Object record;
    // Built from the same folder and file name that `is_known_index` compares with, so the address
    // is recognised when it comes back in a later command and raises no trust question.
    record.set("indexUrl", json::Value{path_text::file_url(index)});
    record.set("cores", json::Value{std::move(listed)});
    // An install from the bundle is offered only for a version it holds.
    record.set("versions", json::Value{std::move(versions)});
    return json::Value{std::move(record)};
}

}  // namespace

// Groups the index's platform entries, one per release, into one `OfferedCore` per core, in order
// of first appearance. Only text that is not JSON fails; a document without a `packages` array
// gives an empty list.
Result<std::vector<OfferedCore>> bundled_index_cores(std::string_view index_json) {
    const json::Value document = ZARN_TRY(json::parse(index_json, json::Utf8Check::strings_taken));
    const json::Value* packages = json::find_member(document, "packages");
    std::vector<OfferedCore> cores;
    if (packages == nullptr || packages->kind() != json::Kind::array) {
        return cores;
    }
    for (const json::Value& package : packages->as_array()) {
        const json::Value* platforms = json::find_member(package, "platforms");
        if (platforms == nullptr || platforms->kind() != json::Kind::array) {
            continue;
        }
        for (const json::Value& platform : platforms->as_array()) {
            std::string core =
                json::string_or(package, "name", "") + ":" + json::string_or(platform, "architecture", "");
            // Missing members become empty strings, so an entry without a name yields `:avr`. The
            // name check drops it and the rest of the index is still used.
            if (!arduino_client::core_install::check_core_package(core)) {
                continue;
            }
            auto offered = std::ranges::find(cores, core, &OfferedCore::core);
            if (offered == cores.end()) {
                // An insert can move the whole vector, so the iterator it returns replaces the old
                // one, and the search is repeated for each platform entry.
                offered = cores.insert(cores.end(), OfferedCore{std::move(core), {}});
            }
            // The core is listed even when its entry has no version, then with an empty list.
            // Repeats are dropped, and the order is that of the file, not sorted as in
            // `list_core_versions_from_index`.
            if (std::string version = json::string_or(platform, "version", "");
                !version.empty() && std::ranges::find(offered->versions, version) == offered->versions.end()) {
                offered->versions.push_back(std::move(version));
            }
        }
    }
    return cores;
}

// The table is built on the first call and shared by reference from then on. Its names are what
// callers send, so renaming one breaks them. Bodies that wait for the user, a child process or the
// network are wrapped in `blocking_body`, and a new one of that kind belongs there too.
const dispatch::CommandBodies& command_bodies() {
    static const dispatch::CommandBodies bodies{
        {"install_core", dispatch::blocking_body(install_core)},
        {"cancel_core_install", dispatch::blocking_body(cancel_core_install)},
        {"update_package_index", dispatch::blocking_body(update_package_index)},
        {"get_installed_cores", get_installed_cores},
        {"get_bundled_package_index", get_bundled_package_index},
        {"uninstall_core", dispatch::blocking_body(uninstall_core)},
        {"clean_cache", dispatch::blocking_body(clean_cache)},
        {"check_core_installed", check_core_installed},
        {"check_core_version_installed", check_core_version_installed},
        {"check_core_compatibility", check_core_compatibility},
        {"get_core_versions", dispatch::blocking_body(get_core_versions)},
    };
    return bodies;
}

}  // namespace zarn::app::cores
