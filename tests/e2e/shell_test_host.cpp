// The headless shell with test commands, for the browser tests:
//   zarn_shell_test_host <folder for the page's files> [--desktop]
// Desktop mode prints the same "Listening on" line as headless mode. The one command, "greet"
// {name}, stands in for corvane's; any other command is rejected.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "app/shell/shell.hpp"
#include "base/log/app_logger.hpp"

namespace {

using namespace zarn::app::shell;

class TestCommands final : public CommandHandler {
public:
    void handle(CommandCall call, CommandReply reply) override {
        const zarn::json::Value* name = call.args.as_object().find("name");
        if (call.name == "greet" && name != nullptr && name->kind() == zarn::json::Kind::string) {
            reply(zarn::json::Value(fmt::format("Hello, {}!", name->as_string())));
        } else {
            reply(std::unexpected(zarn::json::Value(fmt::format("Command {} not found", call.name))));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool desktop = argc == 3 && std::string_view(argv[2]) == "--desktop";
    if (argc != 2 && !desktop) {
        std::fputs("usage: zarn_shell_test_host <folder> [--desktop]\n", stderr);
        return 2;
    }
    if (!zarn::log::install_logger(std::make_unique<zarn::log::AppLogger>(nullptr, stderr))) {
        return 1;
    }
    const std::filesystem::path folder = argv[1];
    ShellOptions options;
    options.mode = desktop ? ShellMode::desktop : ShellMode::headless;
    options.main_window = MainWindowOptions{"Zarn LAB · shell test host", 1024, 768, 900, 600, "/index.html"};
    options.website_data_folder = folder / "web data";
    options.folders = ShellFolders{folder / "data", folder / "config", folder / "Documents", folder, {}, {}, {}};
    options.preferred_ports = {0};
    options.opener = [](const std::string&) -> zarn::Result<void> { return {}; };
    TestCommands commands;
    auto shell = Shell::start(std::move(options), commands);
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().message.c_str());
        return 1;
    }
    if (desktop) {
        // Tests reach the desktop window's host through this line, as they do a headless one.
        std::printf("Listening on %s\n", (*shell)->url().c_str());
        std::fflush(stdout);
    }
    const auto result = (*shell)->run();
    return result ? 0 : 1;
}
