#include "engine/uploader/error_context.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "engine/uploader/esp32_flash.hpp"

namespace zarn::engine::uploader {

namespace fs = std::filesystem;

namespace {

Error with_cause(std::string message, Error cause) {
    Error error{std::move(message), {std::move(cause.message)}};
    error.causes.insert(error.causes.end(), cause.causes.begin(), cause.causes.end());
    return error;
}

}  // namespace

Error context_io_error(std::string_view what, const fs::path& path, Error cause) {
    return with_cause(fmt::format("{} does not exist: {}", what, path.string()), std::move(cause));
}

Result<fs::path> canonicalize_with_context(const fs::path& path, std::string_view what) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) {
        return std::unexpected(context_io_error(what, path, Error{error.message()}));
    }
    return canonical;
}

Error read_upload_build_dir_error(const fs::path& folder, Error cause) {
    return with_cause("Cannot read upload build directory " + folder.string(), std::move(cause));
}

Error inspect_dir_error(const fs::path& path, Error cause) {
    return with_cause("Cannot inspect " + path.string(), std::move(cause));
}

Error untrusted_tool_error(std::string_view tool, const fs::path& folder) {
    return Error{fmt::format("No trusted {} found under {}", tool, folder.string())};
}

Error read_file_error(const fs::path& path, Error cause) {
    return with_cause("Cannot read " + path.string(), std::move(cause));
}

Error start_program_error(const fs::path& program, Error cause) {
    return with_cause("Failed to start " + program.string(), std::move(cause));
}

Error wait_program_error(const fs::path& program, Error cause) {
    return with_cause("Failed to wait for " + program.string(), std::move(cause));
}

bool is_not_mac_line(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return true;
    }
    const std::string key = normalize_report_key(line.substr(0, colon));
    return key != "mac" && key != "base mac";
}

std::optional<std::string> next_non_mac_line(std::string_view text, std::size_t& offset) {
    while (offset < text.size()) {
        const std::size_t end = std::min(text.find('\n', offset), text.size());
        std::string_view line = text.substr(offset, end - offset);
        offset = end + 1;
        line = text::trim_white_space(line);
        if (!line.empty() && is_not_mac_line(line)) {
            return std::string(line);
        }
    }
    return std::nullopt;
}

}  // namespace zarn::engine::uploader
