#include "app/quality/block_packages/block_toolbox.hpp"

#include <expat.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/quality/block_packages/block_findings.hpp"
#include "app/quality/block_packages/declarative_limits.hpp"
#include "app/quality/report/quality_report.hpp"
#include "base/json/members.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::quality {

namespace {

constexpr std::array<std::string_view, 12> k_forbidden_constructs{
    "<!doctype", "<!entity", "<?xml-stylesheet", "<script", "<image", "<img",
    "<iframe",   "<object",  "<embed",           "<link",   "<style", "<foreignobject"};

bool is_forbidden_attribute(std::string_view lowered) {
    return lowered == "src" || lowered == "href" || lowered == "custom" || lowered == "xlink:href" ||
           lowered == "callbackkey";
}

bool has_json_extension(const std::filesystem::path& path) {
    return text::to_ascii_lowercase(path.extension().string()) == ".json";
}

// The state of one XML toolbox read: the types found and the first fault.
struct XmlToolbox {
    XML_Parser parser = nullptr;
    TypeSet types;
    std::optional<std::string> fault;
};

void on_start_tag(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& toolbox = *static_cast<XmlToolbox*>(data);
    for (const XML_Char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
        const std::string lowered = text::to_ascii_lowercase(attribute[0]);
        const std::string_view value = attribute[1];
        if (is_forbidden_attribute(lowered) || contains_external_reference(value)) {
            toolbox.fault =
                fmt::format("Toolbox XML attribute '{}' is resource-capable or external.", lowered);
            XML_StopParser(toolbox.parser, XML_FALSE);
            return;
        }
        if (std::string_view(name) == "block" && lowered == "type" && !is_blank(value)) {
            toolbox.types.emplace(value);
        }
    }
}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// The block types of an XML toolbox, or the text of its "invalid-toolbox" check.
std::expected<TypeSet, std::string> read_xml_toolbox(std::string_view text) {
    const std::string lowered = text::to_ascii_lowercase(text);
    for (const std::string_view construct : k_forbidden_constructs) {
        if (lowered.find(construct) != std::string::npos) {
            return std::unexpected(
                "Toolbox XML contains an external, inline, or resource-capable construct.");
        }
    }
    if (contains_external_reference(text)) {
        return std::unexpected("Toolbox XML contains an external, inline, or resource-capable construct.");
    }
    const std::string_view body = text::strip_utf8_bom(text);
    if (is_blank(body)) {
        return TypeSet{};
    }
    // No document type declaration gets this far, so only the predefined entities exist.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) {
        return std::unexpected("Invalid toolbox XML: out of memory");
    }
    XmlToolbox toolbox;
    toolbox.parser = parser.get();
    XML_SetUserData(parser.get(), &toolbox);
    XML_SetStartElementHandler(parser.get(), on_start_tag);
    if (XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE) == XML_STATUS_OK) {
        return std::move(toolbox.types);
    }
    if (toolbox.fault) {
        return std::unexpected(std::move(*toolbox.fault));
    }
    const XML_Error code = XML_GetErrorCode(parser.get());
    const std::string reason =
        fmt::format("{} at line {} column {}", XML_ErrorString(code), XML_GetCurrentLineNumber(parser.get()),
                    XML_GetCurrentColumnNumber(parser.get()) + 1);
    if (code == XML_ERROR_DUPLICATE_ATTRIBUTE) {
        return std::unexpected("Invalid toolbox attribute: " + reason);
    }
    return std::unexpected("Invalid toolbox XML: " + reason);
}

std::expected<TypeSet, std::string> read_json_toolbox(std::string_view text) {
    Result<json::Value> document = parse_strict_json(text);
    if (!document) {
        return std::unexpected("Invalid toolbox JSON: " + document.error().message);
    }
    std::size_t nodes = 0;
    if (auto limited = check_declarative_data_limits(*document, "declarative data", 0, nodes); !limited) {
        return std::unexpected(std::move(limited.error().message));
    }
    TypeSet types;
    collect_toolbox_json_block_types(*document, types);
    return types;
}

std::string joined(const std::vector<std::string>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

void collect_toolbox_json_block_types(const json::Value& value, TypeSet& types) {
    if (value.kind() == json::Kind::array) {
        for (const json::Value& item : value.as_array()) {
            collect_toolbox_json_block_types(item, types);
        }
        return;
    }
    if (value.kind() != json::Kind::object) {
        return;
    }
    const json::Object& object = value.as_object();
    const std::string* kind = json::find_string(object, "kind");
    const std::string* type = json::find_string(object, "type");
    if (kind != nullptr && *kind == "block" && type != nullptr) {
        types.insert(*type);
    }
    for (const std::string_view key : sorted_keys(object)) {
        collect_toolbox_json_block_types(*object.find(key), types);
    }
}

void check_block_toolbox(const std::filesystem::path& path, const TypeSet& declared_types,
                         records::PackageQualityReport& report) {
    Result<std::string> text = read_package_document(path, k_max_declarative_document_bytes);
    if (!text) {
        push_quality_check_owned(report, "invalid-toolbox", "error",
                                 "Cannot read toolbox entrypoint: " + text.error().message);
        return;
    }
    if (text->size() > k_max_declarative_document_bytes) {
        push_quality_check(report, "invalid-toolbox", "error", "Toolbox exceeds the 512 KiB limit.");
        return;
    }
    auto types = has_json_extension(path) ? read_json_toolbox(*text) : read_xml_toolbox(*text);
    if (!types) {
        push_quality_check_owned(report, "invalid-toolbox", "error", std::move(types.error()));
        return;
    }
    std::vector<std::string> missing;
    std::vector<std::string> undeclared;
    std::set_difference(declared_types.begin(), declared_types.end(), types->begin(), types->end(),
                        std::back_inserter(missing));
    std::set_difference(types->begin(), types->end(), declared_types.begin(), declared_types.end(),
                        std::back_inserter(undeclared));
    if (!missing.empty()) {
        push_quality_check_owned(
            report, "toolbox-missing-blocks", "error",
            fmt::format("Declared block types missing from toolbox: {}.", joined(missing)));
    }
    if (!undeclared.empty()) {
        push_quality_check_owned(
            report, "toolbox-undeclared-blocks", "error",
            fmt::format("Toolbox exposes block types not declared in zarn-blocks.json: {}.",
                        joined(undeclared)));
    }
    if (missing.empty() && undeclared.empty()) {
        push_quality_check(report, "toolbox-catalog-consistency", "passed",
                           "Toolbox block types match zarn-blocks.json.");
    }
}

}  // namespace zarn::app::quality
