/*
 * Decides whether a path names a project document that can be opened, and answers with its
 * canonical path and display name or with an error made of a code, a message, parameters and an
 * optional raw cause. prepare_project_open_v2 checks the text, the resolved path, the kind of
 * file, the extension and the content in that order, and the first failed check picks the code.
 * The helpers above it build the refusals, and the conversions to JSON shape both answers for the
 * page. No state is kept between calls.
 */
#include "app/projects/opens/open_preparation.hpp"

#include <cerrno>

#include "app/projects/document/build_target_check.hpp"
#include "app/projects/document/project_document.hpp"
#include "app/projects/loading/project_load.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Ends in a colon because each use appends a reason. The uses wrap it in std::string to join it
// with other text.
constexpr std::string_view k_damaged = "工程文件已损坏或内容不完整：";

using Prepared = std::expected<PreparedProjectOpen, ProjectOpenError>;

// Returns std::unexpected so that a caller can return it directly as its own failure. Used alone
// where no resolved path is known, which leaves the parameters empty.
std::unexpected<ProjectOpenError> refuse(std::string code, std::string message,
                                         std::optional<std::string> raw_cause = std::nullopt) {
    ProjectOpenError error = new_project_open_error(std::move(code), std::move(message));
    if (raw_cause) {
        set_project_open_error_raw_cause(error, std::move(*raw_cause));
    }
    return std::unexpected(std::move(error));
}

// The path goes in as a parameter besides being part of most messages, so the page can use it
// without taking the message apart.
std::unexpected<ProjectOpenError> refuse_at(std::string code, std::string message, const std::string& path,
                                            std::optional<std::string> raw_cause = std::nullopt) {
    auto refusal = refuse(std::move(code), std::move(message), std::move(raw_cause));
    add_project_open_error_param(refusal.error(), "path", json::Value(path));
    return refusal;
}

// Bytes that are not UTF-8 are repaired first, since the text ends up in JSON. File access keeps
// using the fs::path, not this text.
std::string display_text(const fs::path& path) {
    return path_text::strip_verbatim_path_prefix(text::to_valid_utf8(path.string()));
}

// Comparing with std::errc conditions lets different platform codes match the same case. A path
// that runs through a plain file, such as "a.txt/x.zarn", fails with "not a directory" and counts
// as not found. Other errors keep the system's cause in the message.
std::unexpected<ProjectOpenError> refuse_resolution(const std::error_code& error,
                                                    const std::string& absolute) {
    const std::string cause = error.message();
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return refuse_at("PROJECT_NOT_FOUND", "工程路径无效或文件已被移动：" + absolute, absolute, cause);
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return refuse_at("PROJECT_ACCESS_DENIED", "没有权限访问该工程：" + absolute, absolute, cause);
    }
    return refuse_at("PROJECT_PATH_UNAVAILABLE", "无法访问工程 '" + absolute + "': " + cause, absolute,
                     cause);
}

// Echoes unsigned integers only: 2 stays 2, while 1.0, a text or an absent member becomes null.
// The 128-bit kind is let through so that an oversized version can still be reported.
json::Value version_param(const json::Value* value) {
    if (value != nullptr && (value->kind() == json::Kind::u64 || value->kind() == json::Kind::u128)) {
        return *value;
    }
    return json::Value();
}

// Needs a non-null value, which identity_refusal ensures by counting the members first. The kind
// is compared too, so 1.0 does not pass for 1.
bool is_supported_version(const json::Value* value, std::uint64_t supported) {
    return value->kind() == json::Kind::u64 && value->as_u64() == supported;
}

// The format identity: all three members or none, and then the supported ones.
std::optional<ProjectOpenError> identity_refusal(const json::Object& document, const std::string& path) {
    const json::Value* format = document.find("format");
    const json::Value* schema = document.find("schema_version");
    const json::Value* migration = document.find("migration_version");
    const int present = (format != nullptr) + (schema != nullptr) + (migration != nullptr);
    // A document without any identity member is not refused here; the caller then reports the
    // reader's own reason.
    if (present == 0) {
        return std::nullopt;
    }
    if (present < 3) {
        // The error is unwrapped because this function returns an optional error and not a failed
        // result.
        return refuse_at("PROJECT_DOCUMENT_INVALID", std::string(k_damaged) + "工程格式身份字段不完整", path,
                         "format, schema_version and migration_version must appear together")
            .error();
    }
    const bool format_ok = format->kind() == json::Kind::string && format->as_string() == k_project_format;
    if (format_ok && is_supported_version(schema, k_project_schema_version) &&
        is_supported_version(migration, k_project_migration_version)) {
        return std::nullopt;
    }
    // This error carries the three identity values and no path, unlike the incomplete identity
    // above.
    ProjectOpenError error = new_project_open_error("PROJECT_VERSION_UNSUPPORTED",
                                                    "工程版本不兼容：当前 Zarn 无法打开该工程格式版本");
    // A format of another type is replaced by a fixed text, so the parameter is a string in every
    // case.
    add_project_open_error_param(
        error, "format",
        json::Value(format->kind() == json::Kind::string ? format->as_string() : "(non-string)"));
    add_project_open_error_param(error, "schemaVersion", version_param(schema));
    add_project_open_error_param(error, "migrationVersion", version_param(migration));
    return error;
}

// The file name up to its last dot; a leading dot does not count as one.
std::string display_name(const fs::path& path) {
    // A stem that is not valid UTF-8 cannot go into the JSON answer, so a fixed name takes its
    // place.
    const std::string name = path.stem().string();
    return name.empty() || !text::is_valid_utf8(name) ? std::string("Zarn 工程") : name;
}

}  // namespace

ProjectOpenError new_project_open_error(std::string code, std::string message) {
    // The braces follow the member order of the record: code, parameters, message, raw cause.
    return ProjectOpenError{std::move(code), {}, std::move(message), std::nullopt};
}

ProjectOpenError& add_project_open_error_param(ProjectOpenError& error, std::string_view name,
                                               json::Value value) {
    error.params.insert_or_assign(std::string(name), std::move(value));
    return error;
}

ProjectOpenError& set_project_open_error_raw_cause(ProjectOpenError& error, std::string raw_cause) {
    error.raw_cause = std::move(raw_cause);
    return error;
}

json::Value project_open_error_to_value(const ProjectOpenError& error) {
    return with_sorted_members(json::to_value(error));
}

json::Value serialize_prepared_project_open(const PreparedProjectOpen& open) {
    return json::to_value(open);
}

Result<fs::path> process_working_directory() {
    std::error_code error;
    // The error_code overload reports a removed or unreadable directory as a failed result instead
    // of throwing.
    fs::path directory = fs::current_path(error);
    if (error) {
        return fail(error.message());
    }
    return directory;
}

// The order of the checks shows in the answer: a directory named "folder.zarn" is refused as not a
// file, and "a.txt" for its extension without being read.
Prepared prepare_project_open_v2(std::string_view path, const WorkingDirectory& working_directory) {
    const std::string_view trimmed = text::trim_white_space(path);
    // Blanks go before quotes, so a quoted path with spaces around it is accepted. A pair of
    // quotes with nothing between them counts as an empty path.
    const std::string_view unquoted = without_matching_quotes(trimmed);
    if (trimmed.empty() || unquoted.empty()) {
        return refuse("PROJECT_PATH_EMPTY", "工程路径为空，无法打开。");
    }
    fs::path absolute(unquoted);
    if (!absolute.is_absolute()) {
        auto directory = working_directory();
        if (!directory) {
            return refuse("PROJECT_PATH_RESOLVE_FAILED", "无法解析工程路径：" + directory.error().message,
                          directory.error().message);
        }
        absolute = *directory / absolute;
    }
    std::error_code error;
    // Requires the target to exist and follows symbolic links, so the checks below and the
    // returned name apply to the link's target. On failure the result is empty, which is why the
    // refusal shows the absolute path instead.
    const fs::path canonical = fs::canonical(absolute, error);
    if (error) {
        return refuse_resolution(error, display_text(absolute));
    }
    const std::string shown = display_text(canonical);
    if (!disk::is_file(canonical)) {
        return refuse_at("PROJECT_NOT_FILE", "目标不是 Zarn 工程文件：" + shown, shown);
    }
    const std::string extension = canonical.extension().string();
    if (!has_project_document_extension(canonical)) {
        auto refusal = refuse_at("PROJECT_EXTENSION_UNSUPPORTED",
                                 "文件类型不受支持，请选择 .zarn 或 .dovrel 工程：" + shown, shown);
        // The extension is given without its dot, "txt" for ".txt". The emptiness test must stay,
        // because substr(1) throws on an empty string.
        add_project_open_error_param(
            refusal.error(), "extension",
            json::Value(text::is_valid_utf8(extension) && !extension.empty() ? extension.substr(1) : ""));
        return refusal;
    }
    const auto read = read_project_document(canonical);
    // Damage can also arrive as a successful read holding DamagedProjectText, so it has to be
    // caught before the success answer.
    if (read && std::holds_alternative<DamagedProjectText>(*read)) {
        const std::string& reason = std::get<DamagedProjectText>(*read).reason;
        return refuse_at("PROJECT_JSON_INVALID", std::string(k_damaged) + reason, shown, reason);
    }
    if (!read) {
        const ProjectDocumentRefusal& refusal = read.error();
        // Each case has to return, since leaving the switch would reach the success answer below.
        switch (refusal.fault) {
            case ProjectDocumentFault::unreadable:
                return refuse_at("PROJECT_READ_FAILED", "无法读取工程文件：" + refusal.reason, shown, refusal.reason);
            case ProjectDocumentFault::malformed:
                return refuse_at("PROJECT_JSON_INVALID", std::string(k_damaged) + refusal.reason, shown,
                                 refusal.reason);
            case ProjectDocumentFault::not_an_object:
                return refuse_at("PROJECT_DOCUMENT_INVALID", std::string(k_damaged) + "工程根节点必须是 JSON 对象",
                                 shown, refusal.reason);
            case ProjectDocumentFault::not_a_project:
                // The identity is judged first, so an unsupported version is reported as such and
                // not as a missing field. For "{}" there is no identity to refuse, and the
                // reader's reason is used.
                if (auto identity = identity_refusal(refusal.identity, shown)) {
                    return std::unexpected(std::move(*identity));
                }
                return refuse_at("PROJECT_DOCUMENT_INVALID", std::string(k_damaged) + refusal.reason, shown,
                                 refusal.reason);
        }
    }
    // The content that was read is dropped; only the path and name go back.
    return PreparedProjectOpen{shown, display_name(canonical)};
}

}  // namespace zarn::app::projects
