#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/arguments.hpp"
#include "app/dispatch/command_bodies.hpp"
#include "app/dispatch/command_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::dispatch {

// The application side of the commands for tests: pools, idle managed states, every path below a
// temporary folder ("product", "desktop", "data", "secrets", "sysroot", "tmp", "resources") and an
// environment of its own.
class TestCommandContext {
protected:
    TestCommandContext() {
        auto below = [this](std::string name) {
            return [this, name]() -> Result<std::filesystem::path> { return temp / name; };
        };
        context.paths.product_root = below("product");
        context.paths.desktop_data_root = below("desktop");
        context.paths.data_root = below("data");
        context.paths.secrets_folder = below("secrets");
        context.paths.toolchain_root = below("sysroot");
        context.paths.temp_root = below("tmp");
        context.paths.resource_folder = below("resources");
        // The page may read and write what lies below the test's folder, as it may a project root.
        context.page_scope = std::make_shared<shell::PageScope>(
            shell::StandingScope{{}, [this] { return std::vector<std::filesystem::path>{temp.path()}; }});
        context.environment = [this](std::string_view name) -> std::optional<std::string> {
            auto found = environment.find(std::string(name));
            return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
    }

    zarn::testing::TempDir temp;
    std::map<std::string, std::string> environment;
    runtime::ThreadPool task_pool{"zarn-task", 2};
    runtime::ThreadPool blocking_pool{"zarn-blocking", 4};
    UpdateState update;
    engine::processes::ForegroundBuildState foreground;
    CommandContext context{task_pool,
                           blocking_pool,
                           update,
                           foreground,
                           std::make_shared<engine::processes::UploadState>(),
                           std::make_shared<engine::processes::InstallState>()};

    // Runs the body of `name` with the members of a JSON object text as its arguments, decoded by the
    // command's table entry as the dispatcher decodes them, for the main window; the page's scope is the
    // dispatcher's to hold, so every path passes here.
    CommandOutcome call_body(const CommandBodies& bodies, std::string_view name,
                             std::string_view arguments_json) {
        Result<Arguments> decoded =
            decode_arguments(*find_command(name), Payload{json::parse(arguments_json).value()},
                             [](std::string_view path, shell::PathUse) -> std::expected<std::string, std::string> {
                                 return std::string(path);
                             });
        if (!decoded) {
            return std::unexpected(json::Value(decoded.error().message));
        }
        return bodies.at(name)({context, "main", *decoded});
    }

    // The same with every path judged by the context's page scope for the main window, as the dispatcher
    // judges it; `after_check` runs once each path passed, before the body uses it.
    CommandOutcome call_body_in_scope(const CommandBodies& bodies, std::string_view name,
                                      std::string_view arguments_json, const std::function<void()>& after_check) {
        Result<Arguments> decoded = decode_arguments(
            *find_command(name), Payload{json::parse(arguments_json).value()},
            [&](std::string_view path, shell::PathUse use) -> std::expected<std::string, std::string> {
                const std::string checked = ZARN_TRY(context.page_scope->check("main", path, use)).string();
                after_check();
                return checked;
            });
        if (!decoded) {
            return std::unexpected(json::Value(decoded.error().message));
        }
        return bodies.at(name)({context, "main", *decoded});
    }
};

}  // namespace zarn::app::dispatch
