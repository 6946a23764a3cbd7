#include "app/quality/block_packages/declarative_limits.hpp"

#include <array>

#include <fmt/format.h>

#include "app/quality/block_packages/block_findings.hpp"
#include "base/json/members.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::quality {

namespace {

constexpr std::size_t k_max_nodes = 10000;
constexpr std::size_t k_max_depth = 64;

constexpr std::array<std::string_view, 11> k_reference_markers{
    "http:", "https:", "file:", "data:", "blob:", "ftp:", "ws:", "wss:", "javascript:", "vbscript:", "url("};

bool is_image_field(const json::Object& object) {
    const std::string* type = json::find_string(object, "type");
    return type != nullptr && text::to_ascii_lowercase(*type) == "field_image";
}

bool is_resource_key(std::string_view key) {
    return key == "src" || key == "url" || key == "href" || key == "xlink:href";
}

Result<void> check_object(const json::Object& object, const std::string& location, std::size_t depth,
                          std::size_t& nodes) {
    if (is_image_field(object)) {
        return fail("{} uses field_image, which is disabled for third-party declarative data.", location);
    }
    for (const std::string_view key : sorted_keys(object)) {
        const std::string lowered = text::to_ascii_lowercase(key);
        const json::Value& value = *object.find(key);
        if (lowered == "custom" || lowered == "callbackkey") {
            return fail("{}.{} may invoke a runtime callback and is disabled.", location, lowered);
        }
        if (lowered == "__proto__" || lowered == "prototype" || lowered == "constructor") {
            return fail("{}.{} uses a prototype-sensitive key.", location, lowered);
        }
        if (is_resource_key(lowered) && !value.is_null() &&
            !(value.kind() == json::Kind::string && value.as_string().empty())) {
            return fail("{}.{} is a resource-bearing field and is disabled.", location, lowered);
        }
        ZARN_TRY(check_declarative_data_limits(value, location + "." + lowered, depth + 1, nodes));
    }
    return {};
}

}  // namespace

bool contains_external_reference(std::string_view text) {
    const std::string lowered = text::to_ascii_lowercase(text);
    for (const std::string_view marker : k_reference_markers) {
        if (lowered.find(marker) != std::string::npos) {
            return true;
        }
    }
    return text::trim_white_space(text).starts_with("//");
}

Result<void> check_declarative_data_limits(const json::Value& value, const std::string& location,
                                           std::size_t depth, std::size_t& nodes) {
    if (++nodes > k_max_nodes || depth > k_max_depth) {
        return fail("Declarative data exceeds the structural safety limit.");
    }
    switch (value.kind()) {
        case json::Kind::string:
            if (contains_external_reference(value.as_string())) {
                return fail("{} contains an external or inline resource reference.", location);
            }
            return {};
        case json::Kind::array: {
            const json::Array& items = value.as_array();
            for (std::size_t index = 0; index < items.size(); ++index) {
                ZARN_TRY(check_declarative_data_limits(items[index], fmt::format("{}[{}]", location, index),
                                                       depth + 1, nodes));
            }
            return {};
        }
        case json::Kind::object:
            return check_object(value.as_object(), location, depth, nodes);
        default:
            return {};
    }
}

}  // namespace zarn::app::quality
