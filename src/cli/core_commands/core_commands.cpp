/*
 * Runs the "core" and "cache" command groups. The words are parsed against a flag table and the
 * first positional selects a handler, which loads the settings, hands the work to the index,
 * install or build cache code and turns its result into an exit code. That first positional stays
 * in the list, so a handler's own arguments start at position 1. Progress goes to standard output
 * and errors to standard error, so the two can be read apart.
 */
#include "cli/core_commands/core_commands.hpp"

#include <sys/utsname.h>

#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "cli/command_line/arguments.hpp"
#include "cli/command_line/settings.hpp"
#include "cli/compile/build_cache.hpp"
#include "cli/core_commands/core_install.hpp"
#include "cli/core_commands/index_store.hpp"
#include "cli/core_commands/installed_platforms.hpp"
#include "cli/core_commands/platform_spec.hpp"

namespace zarn::cli {

namespace {

// Lines are flushed one by one: the application shows them while the command runs.
void print_line(std::string_view line) {
    fmt::print("{}\n", line);
    std::fflush(stdout);
}

void print_error_line(std::string_view line) {
    fmt::print(stderr, "{}\n", line);
    std::fflush(stderr);
}

// A failure the real CLI reports with its own prefix instead of "Error: ".
int report_failure(std::string_view prefix, const Error& error) {
    print_error_line(fmt::format("{}: {}", prefix, error.message));
    return 1;
}

// The hardware name the kernel reports, such as x86_64, by which the plan picks each tool's
// archive. It is empty when `uname` fails.
std::string machine_name() {
    struct utsname names {};
    return ::uname(&names) == 0 ? std::string(names.machine) : std::string();
}

int unknown_command(std::string_view word, std::string_view group) {
    return report_error(Error{fmt::format("unknown command \"{}\" for \"arduino-cli {}\"", word, group)});
}

// Takes no arguments: a further word is refused before the settings are loaded or an index is
// fetched.
int run_update_index(const Invocation& invocation, const ParsedArguments& parsed) {
    if (parsed.positionals.size() > 1) {
        return unknown_command(parsed.positionals[1], "core update-index");
    }
    auto settings = load_cli_settings(invocation.globals);
    if (!settings) {
        return report_error(settings.error());
    }
    auto updated = update_indexes(index_urls(*settings, invocation.globals), settings->data_folder(),
                                  signed_main_index(*settings), print_line, print_error_line);
    return updated ? 0 : report_failure("Error updating index", updated.error());
}

// Works in stages: parse the platforms, load the settings, parse the pins, load and filter the
// indexes, then either print the plans or install. All platforms are parsed before the first is
// installed, so a malformed one at the end of the command stops it before anything changes.
int run_install(const Invocation& invocation, const ParsedArguments& parsed) {
    if (parsed.positionals.size() < 2) {
        return report_error(Error{"requires at least 1 arg(s), only received 0"});
    }
    std::vector<PlatformSpec> specs;
    for (size_t index = 1; index < parsed.positionals.size(); ++index) {
        auto spec = parse_platform_spec(parsed.positionals[index]);
        if (!spec) {
            return report_failure("Invalid argument passed", spec.error());
        }
        specs.push_back(std::move(*spec));
    }
    auto settings = load_cli_settings(invocation.globals);
    if (!settings) {
        return report_error(settings.error());
    }
    std::vector<std::pair<std::string, std::string>> pins;
    for (const std::string& pin : parsed.values("index-sha256")) {
        // Splits at the last equals sign, because an address may hold some in its query while a
        // hex digest has none: "a?b=c=12ab" gives "a?b=c" and "12ab".
        const size_t equals = pin.rfind('=');
        if (equals == std::string::npos) {
            return report_failure("Invalid argument passed", Error{fmt::format("invalid index pin {}", pin)});
        }
        pins.emplace_back(pin.substr(0, equals), pin.substr(equals + 1));
    }
    // The filter runs before any plan is made, so both the printed sources and a real install see
    // only the pinned indexes.
    const CoreFolders folders{settings->data_folder(), settings->downloads_folder()};
    auto indexes = pinned_indexes(
        load_indexes(index_urls(*settings, invocation.globals), folders.data, print_error_line), pins);
    if (!indexes) {
        return report_failure("Error during install", indexes.error());
    }
    const std::string machine = machine_name();
    // The plans are collected first and printed as one JSON array on one line, in the order of the
    // arguments. When one platform cannot be planned, no JSON is printed at all.
    if (parsed.has("sources-only")) {
        json::Array plans;
        for (const PlatformSpec& spec : specs) {
            auto plan = plan_install(*indexes, spec, machine);
            if (!plan) {
                return report_failure("Error during install", plan.error());
            }
            plans.push_back(plan_sources(*plan));
        }
        print_line(json::write(json::Value(std::move(plans))));
        return 0;
    }
    const OtherVersions other_versions =
        parsed.has("no-overwrite") ? OtherVersions::refuse : OtherVersions::replace;
    // Platforms are installed one after another and the first failure ends the command; those
    // finished before it stay installed.
    for (const PlatformSpec& spec : specs) {
        if (auto done = install_platform(*indexes, spec, machine, folders, other_versions, print_line);
            !done) {
            return report_failure("Error during install", done.error());
        }
    }
    return 0;
}

// Items are handled in turn, each parsed and then removed, so those before a failing item are
// already gone when its error is reported.
int run_uninstall(const Invocation& invocation, const ParsedArguments& parsed) {
    if (parsed.positionals.size() < 2) {
        return report_error(Error{"requires at least 1 arg(s), only received 0"});
    }
    auto settings = load_cli_settings(invocation.globals);
    if (!settings) {
        return report_error(settings.error());
    }
    for (size_t index = 1; index < parsed.positionals.size(); ++index) {
        auto spec = parse_platform_spec(parsed.positionals[index]);
        // Removal goes by vendor and architecture, so an item that names a version is refused. The
        // parse is tested first, since `spec` holds nothing to look into when it failed.
        if (!spec || spec->version) {
            return report_failure("Invalid argument passed",
                                  Error{fmt::format("invalid item {}", parsed.positionals[index])});
        }
        if (auto removed =
                uninstall_platform(settings->data_folder(), spec->vendor, spec->architecture, print_line);
            !removed) {
            return report_failure("Error during uninstall", removed.error());
        }
    }
    return 0;
}

int run_list(const Invocation& invocation, const ParsedArguments& parsed) {
    if (parsed.positionals.size() > 1) {
        return unknown_command(parsed.positionals[1], "core list");
    }
    auto settings = load_cli_settings(invocation.globals);
    if (!settings) {
        return report_error(settings.error());
    }
    // The sink drops the messages of loading the indexes, so the output holds nothing but the
    // list.
    const auto indexes = load_indexes(index_urls(*settings, invocation.globals), settings->data_folder(),
                                      [](std::string_view) {});
    const auto platforms = installed_platforms(settings->data_folder(), indexes);
    if (invocation.globals.format == OutputFormat::text) {
        fmt::print("{}", core_list_text(platforms));
    } else {
        print_json(core_list_document(platforms), invocation.globals.format);
    }
    return 0;
}

}  // namespace

// One flag table serves all subcommands, so a flag that only `install` reads is also accepted by
// the others, where it has no effect. A new subcommand needs its branch here and its flags in this
// table.
int run_core_command(const Invocation& invocation) {
    // The script switches of the real CLI are accepted; downloaded scripts never run.
    static constexpr std::array k_flags{
        FlagSpec{"no-overwrite", FlagKind::switch_flag},
        // Our own: what an install would take from where, printed as JSON and nothing installed; and
        // "URL=SHA256" pins that limit an install to those indexes with that content.
        FlagSpec{"sources-only", FlagKind::switch_flag},
        FlagSpec{"index-sha256", FlagKind::repeated_value},
        FlagSpec{"run-post-install", FlagKind::switch_flag},
        FlagSpec{"skip-post-install", FlagKind::switch_flag},
        FlagSpec{"run-pre-uninstall", FlagKind::switch_flag},
        FlagSpec{"skip-pre-uninstall", FlagKind::switch_flag},
    };
    auto parsed = parse_arguments(invocation.words, k_flags);
    if (!parsed) {
        return report_error(parsed.error());
    }
    if (parsed->positionals.empty()) {
        return report_error(Error{"missing command for \"arduino-cli core\""});
    }
    const std::string& command = parsed->positionals.front();
    if (command == "update-index") {
        return run_update_index(invocation, *parsed);
    }
    if (command == "install") {
        return run_install(invocation, *parsed);
    }
    if (command == "uninstall") {
        return run_uninstall(invocation, *parsed);
    }
    if (command == "list") {
        return run_list(invocation, *parsed);
    }
    return unknown_command(command, "core");
}

// Has no flags of its own, so the parser gets an empty table. Only the first word selects the
// action; "clean" is the one there is.
int run_cache_command(const Invocation& invocation) {
    const std::span<const std::string> words = invocation.words;
    auto parsed = parse_arguments(words, std::span<const FlagSpec>());
    if (!parsed) {
        return report_error(parsed.error());
    }
    if (parsed->positionals.empty()) {
        return report_error(Error{"missing command for \"arduino-cli cache\""});
    }
    if (parsed->positionals.front() != "clean") {
        return unknown_command(parsed->positionals.front(), "cache");
    }
    auto settings = load_cli_settings(invocation.globals);
    if (!settings) {
        return report_error(settings.error());
    }
    // Every part is cleaned even when one fails (a build cache another compile is writing to cannot
    // keep the downloads of a cancelled install); the first failure is reported.
    std::optional<Error> failure;
    // The error is moved into `failure` instead of being returned, so the loop below still runs.
    if (auto cleaned = compile::clean_build_cache(settings->build_cache_folder()); !cleaned) {
        failure = std::move(cleaned.error());
    }
    // Only what the CLI downloads: the downloads folder may also hold other programs' caches.
    for (const char* folder : {"packages", "libraries"}) {
        // `remove_all` does not count a missing folder as an error, so cleaning twice succeeds.
        // The error code overload keeps it from throwing, and `error` starts fresh for each
        // folder.
        std::error_code error;
        std::filesystem::remove_all(settings->downloads_folder() / folder, error);
        if (error && !failure) {
            failure = Error{fmt::format("{}: {}", (settings->downloads_folder() / folder).string(),
                                        error.message())};
        }
    }
    return failure ? report_failure("Error cleaning caches", *failure) : 0;
}

}  // namespace zarn::cli
