#include "app/libraries/library_commands.hpp"

#include <filesystem>
#include <string>

#include "arduino_client/client/managed_cli.hpp"
#include "arduino_client/library_commands/library_tasks.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::libraries {
namespace {

namespace tasks = arduino_client::library_commands;
using dispatch::BodyInput;
using dispatch::CommandOutcome;

constexpr std::string_view k_empty_query_result = R"({"libraries":[],"total":0,"status":"empty_query"})";

CommandOutcome answer(Result<std::string> result) {
    if (!result) {
        return std::unexpected(json::Value{std::move(result.error().message)});
    }
    return json::Value{std::move(*result)};
}

}  // namespace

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

Result<std::string> nonblank_name(const BodyInput& input) {
    const std::string_view name = text::trim_white_space(input.arguments.text("name"));
    if (name.empty()) {
        return fail("Library name is empty");
    }
    return std::string(name);
}

CommandOutcome update_arduino_library_index(const BodyInput& input) {
    return answer(run_with_cli(
        input.context, [](const tasks::LibraryCli& cli) { return tasks::update_library_index_task(cli); }));
}

CommandOutcome list_arduino_libraries(const BodyInput& input) {
    return answer(run_with_cli(input.context,
                               [](const tasks::LibraryCli& cli) { return tasks::list_libraries_task(cli); }));
}

CommandOutcome search_arduino_libraries(const BodyInput& input) {
    const std::string query(text::trim_white_space(input.arguments.text("query")));
    if (query.empty()) {
        return json::Value{k_empty_query_result};
    }
    return answer(run_with_cli(input.context, [query](const tasks::LibraryCli& cli) {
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
        return spec;
    }));
}

CommandOutcome uninstall_arduino_library(const BodyInput& input) {
    const auto name = nonblank_name(input);
    if (!name) {
        return answer(std::unexpected(name.error()));
    }
    return answer(
        run_with_cli(input.context, [name = *name](const tasks::LibraryCli& cli) -> Result<std::string> {
            ZARN_TRY(tasks::uninstall_library_task(cli, name));
            return name;
        }));
}

}  // namespace

const dispatch::CommandBodies& command_bodies() {
    static const dispatch::CommandBodies bodies{
        {"update_arduino_library_index", dispatch::blocking_body(update_arduino_library_index)},
        {"list_arduino_libraries", dispatch::blocking_body(list_arduino_libraries)},
        {"search_arduino_libraries", dispatch::blocking_body(search_arduino_libraries)},
        {"install_arduino_library", dispatch::blocking_body(install_arduino_library)},
        {"uninstall_arduino_library", dispatch::blocking_body(uninstall_arduino_library)},
    };
    return bodies;
}

}  // namespace zarn::app::libraries
