#include "cli/compile/link_reuse.hpp"

#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "cli/compile/content_digest.hpp"
#include "engine/libraries/library_fs.hpp"

namespace zarn::cli::compile {

std::string link_record_json(const LinkRecord& record) {
    json::Object outputs;
    for (const auto& [name, digest] : record.outputs) {
        outputs.set(name, digest);
    }
    json::Object document;
    document.set("inputs", record.inputs);
    document.set("outputs", std::move(outputs));
    return json::write(json::Value(std::move(document)), json::Layout::pretty_sorted);
}

std::optional<LinkRecord> parse_link_record(std::string_view text) {
    const auto document = json::parse(text);
    if (!document || document->kind() != json::Kind::object) {
        return std::nullopt;
    }
    const json::Value* inputs = document->as_object().find("inputs");
    const json::Value* outputs = document->as_object().find("outputs");
    if (!inputs || inputs->kind() != json::Kind::string || !outputs ||
        outputs->kind() != json::Kind::object) {
        return std::nullopt;
    }
    LinkRecord record{inputs->as_string(), {}};
    for (const auto& [name, digest] : outputs->as_object()) {
        if (digest.kind() != json::Kind::string) {
            return std::nullopt;
        }
        record.outputs.emplace(name, digest.as_string());
    }
    return record;
}

std::map<std::string, std::string> link_outputs(const std::filesystem::path& build_folder,
                                                std::string_view project_name) {
    const std::string prefix = std::string(project_name) + ".";
    std::map<std::string, std::string> outputs;
    for (const auto& entry : engine::libraries::list_directory(build_folder)) {
        const std::string name = entry.filename().string();
        if (!name.starts_with(prefix)) {
            continue;
        }
        if (auto digest = file_digest(entry)) {
            outputs.emplace(name, std::move(*digest));
        }
    }
    return outputs;
}

bool link_outputs_intact(const LinkRecord& record, const std::filesystem::path& build_folder,
                         std::string_view project_name) {
    return !record.outputs.empty() && link_outputs(build_folder, project_name) == record.outputs;
}

}  // namespace zarn::cli::compile
