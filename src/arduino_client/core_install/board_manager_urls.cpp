#include "arduino_client/core_install/board_manager_urls.hpp"

#include "arduino_client/streaming/cli_invocation.hpp"
#include "arduino_client/streaming/streaming_runner.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::arduino_client::core_install {

namespace {

// Configuration files are small; a larger one is not read and nothing is removed.
constexpr std::size_t k_config_read_limit = 16 * 1024 * 1024;

std::string_view list_item(std::string_view line) {
    std::string_view item = text::trim_white_space(line);
    if (!item.starts_with('-')) {
        return {};
    }
    while (!item.empty() && item.front() == '-') {
        item.remove_prefix(1);
    }
    return text::trim_byte(text::trim_byte(text::trim_white_space(item), '\''), '"');
}

// The URL is written into the CLI's configuration file, so a user name, password or token in it would
// be stored in clear; a query or fragment may carry a token, so neither is taken.
Result<void> check_no_credentials(std::string_view after_scheme, std::string_view url) {
    const std::string_view authority = after_scheme.substr(0, after_scheme.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos ||
        after_scheme.find_first_of("?#") != std::string_view::npos) {
        return fail(
            "Board manager URL must not carry credentials (user name, password, query or fragment), since it "
            "is stored in the CLI configuration: {}",
            platform::http::redact_url(url));
    }
    return {};
}

}  // namespace

std::optional<std::string> cli_url_file_name(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (segment.empty() || segment == "." || segment == "..") {
        return std::nullopt;
    }
    // A leading dot belongs to the name (".hidden" has no extension), as in a path's stem.
    const std::size_t dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::string(segment);
    }
    return std::string(segment.substr(0, dot));
}

std::vector<std::string> conflicting_board_manager_urls(std::string_view config_text, std::string_view url) {
    std::vector<std::string> conflicts;
    const auto key = cli_url_file_name(url);
    if (!key) {
        return conflicts;
    }
    for (std::string_view line : text::split_all(config_text, '\n')) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const std::string_view item = list_item(line);
        if (!item.empty() && item != url && cli_url_file_name(item) == key) {
            conflicts.emplace_back(item);
        }
    }
    return conflicts;
}

Result<void> check_index_url(std::string_view url) {
    for (const std::string_view scheme : {"http://", "https://", "file://"}) {
        if (url.starts_with(scheme) && url.size() > scheme.size()) {
            return check_no_credentials(url.substr(scheme.size()), url);
        }
    }
    return fail("Invalid board manager URL: {}", platform::http::redact_url(url));
}

Result<void> replace_board_manager_url(const std::shared_ptr<engine::processes::InstallState>& state,
                                       const std::filesystem::path& cli, const std::filesystem::path& config,
                                       std::string_view url, engine::processes::InstallProcessKind kind,
                                       const UrlReplacementNotices& notices) {
    ZARN_TRY(check_index_url(url));
    if (auto text = platform::fs::read_regular_file_bounded(config, k_config_read_limit)) {
        for (const std::string& item : conflicting_board_manager_urls(*text, url)) {
            notices.removing(platform::http::redact_url(item));
            streaming::CliRun remove{
                streaming::cli_command(cli, config,
                                       {"config", "remove", "board_manager.additional_urls", item}),
                "arduino-cli config remove board manager URL"};
            remove.kind = kind;
            (void)streaming::run_arduino_cli_streaming(state, std::move(remove));
        }
    }
    notices.adding(platform::http::redact_url(url));
    streaming::CliRun add{
        streaming::cli_command(cli, config,
                               {"config", "add", "board_manager.additional_urls", std::string(url)}),
        "arduino-cli config add board manager URL"};
    add.kind = kind;
    ZARN_TRY(streaming::run_arduino_cli_streaming(state, std::move(add)));
    return {};
}

}  // namespace zarn::arduino_client::core_install
