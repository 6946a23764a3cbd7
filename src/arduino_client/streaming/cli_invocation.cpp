#include "arduino_client/streaming/cli_invocation.hpp"

#include <fmt/format.h>

#include "base/text/utf8.hpp"

namespace zarn::arduino_client::streaming {

namespace fs = std::filesystem;

platform::process::ProcessCommand cli_command(const fs::path& cli, const fs::path& config,
                                              std::vector<std::string> arguments) {
    std::vector<std::string> full{"--config-file", config.string()};
    full.insert(full.end(), std::make_move_iterator(arguments.begin()),
                std::make_move_iterator(arguments.end()));
    return platform::process::make_command(cli.string(), std::move(full));
}

std::vector<std::string> collect_trimmed_nonempty(const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    for (const std::string& text : texts) {
        const std::string_view trimmed = text::trim_white_space(text);
        if (!trimmed.empty()) {
            kept.emplace_back(trimmed);
        }
    }
    return kept;
}

}  // namespace zarn::arduino_client::streaming
