#include "arduino_client/client/managed_cli.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/quoted.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::arduino_client::client {
namespace fs = std::filesystem;

namespace {

bool is_real_folder(const fs::path& path) {
    auto status = platform::fs::stat_no_follow(path);
    return status && S_ISDIR(status->st_mode);
}

bool is_bounded_ordinary_file(const fs::path& path) {
    auto status = platform::fs::stat_no_follow(path);
    return status && S_ISREG(status->st_mode) && status->st_size >= 1 &&
           static_cast<std::uint64_t>(status->st_size) <= engine::build_services::k_max_managed_cli_bytes;
}

bool is_managed_layout(const fs::path& root, const fs::path& bin, const fs::path& program) {
    if (!is_real_folder(root) || !is_real_folder(bin) || !is_bounded_ordinary_file(program)) {
        return false;
    }
    std::error_code error;
    const fs::path canonical_root = fs::canonical(root, error);
    const fs::path canonical_bin = error ? fs::path() : fs::canonical(bin, error);
    const fs::path canonical_program = error ? fs::path() : fs::canonical(program, error);
    return !error && canonical_bin.parent_path() == canonical_root &&
           canonical_program.parent_path() == canonical_bin;
}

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
    std::error_code error;
    if (!fs::exists(fs::symlink_status(program, error))) {
        return fail("Arduino CLI binary not found at {}", path_text::quoted_path_text(program));
    }
    if (!is_managed_layout(toolchain_root, program.parent_path(), program)) {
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
