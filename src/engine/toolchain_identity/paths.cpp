/*
 * Supplies the path and host helpers of the toolchain identity: the machine name, checks on path
 * text, root-relative text, canonical paths and the mirror version mapping. Root-relative text is
 * made by one function and checked by another, and both apply the same byte limit and refuse
 * empty, dot and dot-dot components.
 */
#include "engine/toolchain_identity/paths.hpp"

#include <sys/utsname.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_relative_text_bytes = 16384;

bool is_ordinary_component(const fs::path& component) {
    const std::string text = component.string();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

}  // namespace

std::string_view host_arch() {
    // Filled once, on the first call, and kept for the life of the program, so the returned view
    // stays valid. A failed uname gives unknown.
    static const std::string machine = [] {
        struct utsname names {};
        return ::uname(&names) == 0 ? std::string(names.machine) : std::string("unknown");
    }();
    return machine;
}

bool is_single_path_component(std::string_view text) {
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos ||
        text.find('\\') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
        return false;
    }
    return true;
}

std::optional<std::string> root_relative_path_text(const fs::path& root, const fs::path& path) {
    const auto rest = path_text::path_below(path, root);
    // The root itself has no relative text, so an empty rest gives none just as a path outside the
    // root does.
    if (!rest || rest->empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const fs::path& component : *rest) {
        if (!is_ordinary_component(component)) {
            return std::nullopt;
        }
        if (!text.empty()) {
            text += '/';
        }
        text += component.string();
    }
    if (text.empty() || !text::is_valid_utf8(text) || text.size() > k_max_relative_text_bytes) {
        return std::nullopt;
    }
    for (char& character : text) {
        if (character == '\\') {
            character = '/';
        }
    }
    return text;
}

bool is_root_relative_path_text(std::string_view text) {
    if (text.empty() || text.size() > k_max_relative_text_bytes || !text::is_valid_utf8(text)) {
        return false;
    }
    // The components of a split at '/' hold no '/'; the other forbidden bytes are looked for once.
    if (text.find('\\') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
        return false;
    }
    // The bound includes text.size() so that a trailing slash shows up as an empty last component:
    // for a/ the second pass starts at 2, the end, and fails. A leading slash fails on the first
    // pass, which rules out absolute paths.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t slash = std::min(text.find('/', start), text.size());
        const std::string_view component = text.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

std::optional<fs::path> canonical_path(const fs::path& path) {
    std::error_code error;
    // The path has to exist for canonical to succeed; the error_code overload turns a failure into
    // none instead of a filesystem exception.
    fs::path result = fs::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return result;
}

std::string_view canonical_mirror_component(std::string_view component) {
    // Only a whole component is mapped, so 3.3.6-cn-x stays unchanged. In that case the caller's
    // own view is returned, and its text must outlive the result.
    if (component == "3.3.6-cn") {
        return "3.3.6";
    }
    return component;
}

}  // namespace zarn::engine::toolchain_identity
