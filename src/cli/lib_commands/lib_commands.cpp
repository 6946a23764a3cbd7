/*
 * Dispatches the word after `lib` to one handler and turns that handler's outcome into an exit
 * code. A handler parses its own flags, loads the settings, and passes the folders and URLs
 * derived from them to the index, search, install or listing functions. Failures travel upwards as
 * `Result` values through ZARN_TRY, so the first one ends the command and is reported in one
 * place, `run_lib_command`. Progress lines go through a `ReportLine` that is silent for non-text
 * formats; there the handler prints a single JSON document once its work has succeeded. What one
 * command leaves for the next lives on disk, in the libraries folder and the index file.
 */
#include "cli/lib_commands/lib_commands.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/command_line/arguments.hpp"
#include "cli/command_line/settings.hpp"
#include "cli/index_signature/index_signature.hpp"
#include "cli/lib_commands/installed_libraries.hpp"
#include "cli/lib_commands/library_index.hpp"
#include "cli/lib_commands/library_install.hpp"
#include "cli/lib_commands/library_search.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::cli {

namespace {

namespace stdfs = std::filesystem;
using namespace lib_commands;

using Words = std::span<const std::string>;

constexpr std::string_view k_unsafe_install_refused =
    "--git-url and --zip-path are disabled by default, for more information see: "
    "https://arduino.github.io/arduino-cli/1.4/configuration/#configuration-keys";
constexpr std::string_view k_unsafe_install_warning =
    "--git-url and --zip-path flags allow installing untrusted files, use it at your own risk.";

bool prints_text(const Invocation& invocation) {
    return invocation.globals.format == OutputFormat::text;
}

// Non-text formats get a callable that does nothing, so callers can report progress without asking
// about the format. The lines have to vanish there: mixed into standard output they would make the
// final JSON document unreadable to a parser.
ReportLine line_printer(const Invocation& invocation) {
    if (!prints_text(invocation)) {
        return [](const std::string&) {};
    }
    return [](const std::string& line) { fmt::print("{}\n", line); };
}

// Called before the settings are loaded, so an empty command line fails without touching any file.
// The message can hold a fixed 0 because an empty list is the sole case that fails.
Result<void> require_arguments(const ParsedArguments& arguments) {
    if (arguments.positionals.empty()) {
        return fail("requires at least 1 arg(s), only received 0");
    }
    return {};
}

// Install, uninstall and list all take the folder from here; if one of them built its own path, it
// would stop seeing what the others installed.
stdfs::path libraries_folder(const CliSettings& settings) {
    return settings.user_folder() / "libraries";
}

// The default applies when the settings hold no value. The same URL serves the index download and,
// through `LibraryPlaces`, the resolving of archive addresses, so both must come from here.
std::string index_url(const CliSettings& settings) {
    return settings.text("library.index_url").value_or(std::string(k_default_library_index_url));
}

// As the real CLI does on its first run, a missing index is downloaded before it is needed.
Result<LibraryIndex> load_index(const Invocation& invocation, const CliSettings& settings) {
    // Presence is the whole test: an index that exists is used whatever its age, and one that
    // exists but cannot be read or parsed fails below instead of being fetched again.
    if (!platform::fs::disk::exists(library_index_path(settings.data_folder()))) {
        ZARN_TRY(update_library_index(index_url(settings), settings.data_folder(),
                                      index_signing_key(settings), line_printer(invocation)));
    }
    return read_library_index(settings.data_folder());
}

Result<void> run_update_index(const Invocation& invocation, Words words) {
    // Called for its failure alone; the parsed result is not used.
    ZARN_TRY(parse_arguments(words, {}));
    const CliSettings settings = ZARN_TRY(load_cli_settings(invocation.globals));
    // Downloads even when an index is already on disk, unlike `load_index`.
    ZARN_TRY(update_library_index(index_url(settings), settings.data_folder(), index_signing_key(settings),
                                  line_printer(invocation)));
    if (!prints_text(invocation)) {
        // An empty object, so that a program reading the output still gets a valid document on
        // success.
        print_json(json::Object{}, invocation.globals.format);
    }
    return {};
}

Result<void> run_search(const Invocation& invocation, Words words) {
    static constexpr std::array<FlagSpec, 2> k_flags{{
        {"names", FlagKind::switch_flag},
        {"omit-releases-details", FlagKind::switch_flag},
    }};
    const ParsedArguments arguments = ZARN_TRY(parse_arguments(words, k_flags));
    const CliSettings settings = ZARN_TRY(load_cli_settings(invocation.globals));
    const LibraryIndex index = ZARN_TRY(load_index(invocation, settings));
    // The results are pointers into `index`, which therefore has to stay alive until the output
    // below is written. No argument is required here: an empty list is passed on as it is.
    const std::vector<const IndexedLibrary*> results = search_libraries(index, arguments.positionals);
    if (prints_text(invocation)) {
        // Each flag matters to one kind of output: `names` shortens the text listing,
        // `omit-releases-details` shortens the JSON document, and neither has an effect on the
        // other.
        fmt::print("{}", search_text(results, arguments.has("names") ? SearchListing::names_only
                                                                     : SearchListing::full));
    } else {
        print_json(search_document(results, arguments.has("omit-releases-details") ? ReleaseDetails::omit
                                                                                   : ReleaseDetails::all),
                   invocation.globals.format);
    }
    return {};
}

Result<void> install_by_name(const Invocation& invocation, const ParsedArguments& arguments,
                             const CliSettings& settings) {
    // Loaded once for all arguments. The plans below hold pointers into this index, so it must
    // outlive the loop.
    const LibraryIndex index = ZARN_TRY(load_index(invocation, settings));
    const LibraryPlaces places{libraries_folder(settings), settings.downloads_folder() / "libraries",
                               index_url(settings)};
    const Overwrite overwrite = arguments.has("no-overwrite") ? Overwrite::keep : Overwrite::replace;
    const Dependencies dependencies = arguments.has("no-deps") ? Dependencies::skip : Dependencies::install;
    for (const std::string& argument : arguments.positionals) {
        const LibraryReference reference = ZARN_TRY(parse_library_reference(argument));
        // Planned per argument against a fresh scan. With arguments A and B that both need C,
        // installing A brings in C, and the plan for B then leaves it out. The first failure ends
        // the command, and libraries installed up to that point stay installed.
        const std::vector<const LibraryRelease*> plan =
            ZARN_TRY(plan_install(index, scan_user_libraries(places.libraries), reference, dependencies));
        for (const LibraryRelease* release : plan) {
            // Scanned again each time: a dependency installed a moment ago counts as installed.
            ZARN_TRY(install_release(*release, scan_user_libraries(places.libraries), places, overwrite,
                                     line_printer(invocation)));
        }
    }
    return {};
}

Result<void> install_from_zip(const Invocation& invocation, const ParsedArguments& arguments,
                              const CliSettings& settings) {
    // The setting is checked before any archive is opened, so a refusal leaves the disk unchanged.
    if (!settings.flag("library.enable_unsafe_install")) {
        return fail(std::string(k_unsafe_install_refused));
    }
    const ReportLine report = line_printer(invocation);
    report(std::string(k_unsafe_install_warning));
    const Overwrite overwrite = arguments.has("no-overwrite") ? Overwrite::keep : Overwrite::replace;
    for (const std::string& zip : arguments.positionals) {
        // The positionals are paths of ZIP files here, not library references, so they are neither
        // split at '@' nor looked up in the index, and no dependencies are installed for them.
        ZARN_TRY(install_zip(zip, libraries_folder(settings), overwrite, report));
    }
    return {};
}

Result<void> run_install(const Invocation& invocation, Words words) {
    static constexpr std::array<FlagSpec, 3> k_flags{{
        {"no-deps", FlagKind::switch_flag},
        {"no-overwrite", FlagKind::switch_flag},
        {"zip-path", FlagKind::switch_flag},
    }};
    const ParsedArguments arguments = ZARN_TRY(parse_arguments(words, k_flags));
    ZARN_TRY(require_arguments(arguments));
    const CliSettings settings = ZARN_TRY(load_cli_settings(invocation.globals));
    // The switch changes the meaning of all positionals at once: either every one is a ZIP path or
    // every one is a library reference.
    if (arguments.has("zip-path")) {
        ZARN_TRY(install_from_zip(invocation, arguments, settings));
    } else {
        ZARN_TRY(install_by_name(invocation, arguments, settings));
    }
    // Reached after every argument has succeeded; on a failure ZARN_TRY has already returned, so
    // the empty object is never printed next to an error.
    if (!prints_text(invocation)) {
        print_json(json::Object{}, invocation.globals.format);
    }
    return {};
}

Result<void> run_uninstall(const Invocation& invocation, Words words) {
    const ParsedArguments arguments = ZARN_TRY(parse_arguments(words, {}));
    ZARN_TRY(require_arguments(arguments));
    const CliSettings settings = ZARN_TRY(load_cli_settings(invocation.globals));
    const ReportLine report = line_printer(invocation);
    for (const std::string& argument : arguments.positionals) {
        const LibraryReference reference = ZARN_TRY(parse_library_reference(argument));
        // Scanned again for each argument, so a folder removed for an earlier one no longer
        // counts. `library` below points into this vector and is valid for this round of the loop.
        const std::vector<InstalledLibrary> installed = scan_user_libraries(libraries_folder(settings));
        const InstalledLibrary* library = find_installed(installed, reference.name);
        if (library == nullptr || (reference.version && library->version != *reference.version)) {
            // Nothing to remove is not a failure, as in the real CLI.
            report(fmt::format("Library {} is not installed", argument));
            continue;
        }
        report(fmt::format("Uninstalling {}...", library_reference(*library)));
        std::error_code error;
        // remove_all never follows links: a linked library loses only its link.
        stdfs::remove_all(library->install_dir, error);
        // The overload taking an error code does not throw on file system errors, so a failure
        // becomes an ordinary `Result`. Arguments after the failing one are not processed.
        if (error) {
            return fail("Cannot remove {}: {}", library->install_dir.string(), error.message());
        }
    }
    if (!prints_text(invocation)) {
        print_json(json::Object{}, invocation.globals.format);
    }
    return {};
}

Result<void> run_list(const Invocation& invocation, Words words) {
    static constexpr std::array<FlagSpec, 1> k_flags{{{"updatable", FlagKind::switch_flag}}};
    const ParsedArguments arguments = ZARN_TRY(parse_arguments(words, k_flags));
    const CliSettings settings = ZARN_TRY(load_cli_settings(invocation.globals));
    std::vector<InstalledLibrary> installed = scan_user_libraries(libraries_folder(settings));
    if (!arguments.positionals.empty()) {
        // Exact, case-sensitive comparison, so "servo" does not list "Servo".
        std::erase_if(installed, [&](const InstalledLibrary& library) {
            return library.name != arguments.positionals.front();
        });
    }
    // The list stands without an index; with one it also names newer releases.
    const Result<LibraryIndex> index = read_library_index(settings.data_folder());
    // A null pointer stands for "no usable index". The read error is dropped on purpose of the
    // listing, which needs no index, and nothing is downloaded here. The pointer refers into
    // `index`, so that must stay in scope until the output is printed.
    const LibraryIndex* known_index = index ? &*index : nullptr;
    if (arguments.has("updatable")) {
        // Runs on what the name filter left, so a name and `updatable` together narrow the list
        // twice.
        std::erase_if(installed, [&](const InstalledLibrary& library) {
            return newer_release(library, known_index) == nullptr;
        });
    }
    if (prints_text(invocation)) {
        fmt::print("{}", list_text(installed, known_index));
    } else {
        print_json(list_document(installed, known_index), invocation.globals.format);
    }
    return {};
}

using LibCommand = Result<void> (*)(const Invocation&, Words);

// Built on the first call and shared afterwards. The map is ordered by name, so the usage text
// lists the commands alphabetically. Its keys view string literals, which live as long as the
// program. A new sub-command needs an entry here to be both listed and callable.
const std::map<std::string_view, LibCommand>& sub_commands() {
    static const std::map<std::string_view, LibCommand> commands{
        {"install", run_install},
        {"list", run_list},
        {"search", run_search},
        {"uninstall", run_uninstall},
        {"update-index", run_update_index},
    };
    return commands;
}

}  // namespace

// Returns 0 for the usage text and for success, otherwise what `report_error` returns. A bare
// `lib` counts as a request for help, not as an error.
int run_lib_command(const Invocation& invocation) {
    if (invocation.words.empty()) {
        fmt::print("Usage:\n  arduino-cli lib [command]\n\nAvailable Commands:\n");
        for (const auto& [name, command] : sub_commands()) {
            fmt::print("  {}\n", name);
        }
        return 0;
    }
    const std::string& sub_command = invocation.words.front();
    const auto command = sub_commands().find(sub_command);
    if (command == sub_commands().end()) {
        return report_error(
            Error{fmt::format("unknown command \"{}\" for \"arduino-cli lib\"", sub_command)});
    }
    // A view without the sub-command itself: for the words "install", "Servo" the handler sees
    // "Servo". With a single word it is empty, which is valid for `subspan(1)` because the list
    // was checked above.
    const Words words = Words(invocation.words).subspan(1);
    if (Result<void> done = command->second(invocation, words); !done) {
        return report_error(done.error());
    }
    return 0;
}

}  // namespace zarn::cli
