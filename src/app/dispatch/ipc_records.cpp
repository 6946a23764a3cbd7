#include "app/dispatch/ipc_records.hpp"

#include <fmt/format.h>

namespace zarn::app::dispatch {

const json::Record<CommitProjectPackageMigrationInput>& json_record(
    json::Tag<CommitProjectPackageMigrationInput>) {
    using R = CommitProjectPackageMigrationInput;
    static const json::Record<R> record{
        "CommitProjectPackageMigrationInput",
        {
            json::member<&R::workspace_before_json>("workspaceBeforeJson"),
            json::member<&R::workspace_after_json>("workspaceAfterJson"),
            json::member<&R::workspace_before_sha256>("workspaceBeforeSha256"),
            json::member<&R::workspace_after_sha256>("workspaceAfterSha256"),
            json::member<&R::checkpoint_id>("checkpointId"),
            json::member<&R::step_ids>("stepIds"),
        }};
    return record;
}

const json::Record<CommitPreparedBlockLibraryMigrationInput>& json_record(
    json::Tag<CommitPreparedBlockLibraryMigrationInput>) {
    using R = CommitPreparedBlockLibraryMigrationInput;
    static const json::Record<R> record{"CommitPreparedBlockLibraryMigrationInput",
                                        {
                                            json::member<&R::token>("token"),
                                            json::member<&R::project>("project"),
                                        }};
    return record;
}

const json::Record<BlockPackageInventoryInput>& json_record(json::Tag<BlockPackageInventoryInput>) {
    using R = BlockPackageInventoryInput;
    static const json::Record<R> record{"BlockPackageInventoryInput",
                                        {
                                            json::member<&R::package_id>("packageId"),
                                            json::member<&R::version>("version"),
                                            json::member<&R::content_sha256>("contentSha256"),
                                            json::member<&R::package_path>("packagePath"),
                                        }};
    return record;
}

const json::Record<NewSource>& json_record(json::Tag<NewSource>) {
    static const json::Record<NewSource> record{"NewSource",
                                                {
                                                    json::member<&NewSource::path>("path"),
                                                    json::member<&NewSource::code>("code"),
                                                },
                                                {.unknown = json::UnknownMembers::reject}};
    return record;
}

namespace {

json::ReadResult<void> check_form(std::string_view record_name, const json::Value& value) {
    if (value.kind() == json::Kind::object || value.kind() == json::Kind::array) {
        return {};
    }
    return std::unexpected(
        json::invalid_type(json::describe_found(value), fmt::format("struct {}", record_name)));
}

}  // namespace

namespace {

template <class T>
std::optional<json::Value> named_as(const json::Value& value) {
    auto read = json::Codec<T>::from_value(value);
    return read ? std::optional(json::Codec<T>::to_value(*read)) : std::nullopt;
}

}  // namespace

std::optional<json::Value> own_record_named_form(std::string_view record_name, const json::Value& value) {
    if (record_name == "CommitPreparedBlockLibraryMigrationInput") {
        return named_as<CommitPreparedBlockLibraryMigrationInput>(value);
    }
    if (record_name == "BlockPackageInventoryInput") {
        return named_as<BlockPackageInventoryInput>(value);
    }
    if (record_name == "NewSource") {
        return named_as<NewSource>(value);
    }
    return std::nullopt;
}

json::ReadResult<void> check_record_argument(std::string_view record_name, const json::Value& value) {
    if (record_name == "CommitPreparedBlockLibraryMigrationInput") {
        return check_reads_as<CommitPreparedBlockLibraryMigrationInput>(value);
    }
    if (record_name == "BlockPackageInventoryInput") {
        return check_reads_as<BlockPackageInventoryInput>(value);
    }
    if (record_name == "NewSource") {
        return check_reads_as<NewSource>(value);
    }
    return check_form(record_name, value);
}

json::ReadResult<void> check_record_list_argument(std::string_view record_name, const json::Value& value) {
    if (value.kind() != json::Kind::array) {
        return std::unexpected(json::invalid_type(json::describe_found(value), "a sequence"));
    }
    for (const json::Value& element : value.as_array()) {
        if (auto ok = check_record_argument(record_name, element); !ok) {
            return ok;
        }
    }
    return {};
}

}  // namespace zarn::app::dispatch
