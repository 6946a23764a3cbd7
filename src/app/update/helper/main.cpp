// update-helper REQUEST: applies the update request the application left for its launcher. The helper
// belongs to the tree it updates, so its own version is the installed one.
// Exit 0 when the new version is installed, 1 when the request was refused and nothing changed.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/update/helper/update_apply.hpp"
#include "base/version/version.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        fmt::print(stderr, "usage: update-helper REQUEST\n");
        return 2;
    }
    const char* channel_path =
        std::getenv(std::string(zarn::update_protocol::k_update_channel_setting).c_str());
    const auto channel = zarn::update_protocol::configured_update_channel(
        channel_path == nullptr ? std::nullopt : std::optional<std::string>(channel_path));
    if (!channel) {
        fmt::print(stderr, "update refused: {}\n", channel.error().message);
        return 1;
    }
    const auto applied = zarn::app::update::apply_update_request(argv[1], *channel, zarn::version::k_application_version);
    if (!applied) {
        fmt::print(stderr, "update refused: {}\n", applied.error().message);
        return 1;
    }
    fmt::print("updated to {}\n", applied->string());
    return 0;
}
