#include "arduino_client/client/managed_cli.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/quoted.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "platform/fs/disk.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::arduino_client::client {
namespace fs = std::filesystem;

namespace {

bool is_url_boundary(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' ||
           c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
}

}  // namespace

fs::path arduino_cli_executable_path(const fs::path& toolchain_root) {
    return toolchain_root / "bin" / "arduino-cli";
}

fs::path arduino_cli_config_path(const fs::path& toolchain_root) {
    return toolchain_root / "arduino-cli.yaml";
}

Result<fs::path> require_managed_arduino_cli(const fs::path& toolchain_root) {
    const fs::path program = arduino_cli_executable_path(toolchain_root);
    if (!platform::fs::disk::entry(program, platform::fs::disk::Links::own).exists()) {
        return fail("Arduino CLI binary not found at {}", path_text::quoted_path_text(program));
    }
    if (!engine::build_services::resolve_managed_arduino_cli(toolchain_root)) {
        return fail("Refusing to run an unmanaged Arduino CLI at {}", path_text::quoted_path_text(program));
    }
    return program;
}

std::string loggable_cli_text(std::string_view text) {
    std::string shown;
    std::size_t copied = 0;
    for (std::size_t marker = text.find("://"); marker != std::string_view::npos;
         marker = text.find("://", copied)) {
        std::size_t begin = marker;
        while (begin > copied && !is_url_boundary(text[begin - 1])) {
            --begin;
        }
        std::size_t end = marker + 3;
        while (end < text.size() && !is_url_boundary(text[end])) {
            ++end;
        }
        shown.append(text.substr(copied, begin - copied));
        shown += platform::http::redact_url(text.substr(begin, end - begin));
        copied = end;
    }
    shown.append(text.substr(copied));
    return shown;
}

std::string loggable_cli_arguments(const std::vector<std::string>& arguments) {
    std::string shown = "[";
    for (const std::string& argument : arguments) {
        if (shown.size() > 1) {
            shown += ", ";
        }
        shown += text::debug_quoted_text(loggable_cli_text(argument), text::NulEscape::short_form);
    }
    return shown + "]";
}

}  // namespace zarn::arduino_client::client
