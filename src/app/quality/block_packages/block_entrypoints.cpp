#include "app/quality/block_packages/block_entrypoints.hpp"

#include <string>

#include "base/text/utf8.hpp"

namespace zarn::app::quality {

namespace {

// The text after the file name's last '.'; empty when it has none or only a leading one.
std::string_view extension_of(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

}  // namespace

bool entrypoint_kind_of(std::string_view name, std::string_view path) {
    const std::string extension = text::to_ascii_lowercase(extension_of(path));
    if (name == "blocks" || name == "generator") {
        return extension == "json";
    }
    if (name == "toolbox") {
        return extension == "xml" || extension == "json";
    }
    return false;
}

}  // namespace zarn::app::quality
