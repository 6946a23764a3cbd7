#pragma once

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::app::dispatch {

// The project side of a prepared block-library migration as the page prepared it; the reader
// checks none of the values.
struct CommitProjectPackageMigrationInput {
    std::string workspace_before_json;
    std::string workspace_after_json;
    std::string workspace_before_sha256;
    std::string workspace_after_sha256;
    std::string checkpoint_id;
    std::vector<std::string> step_ids;
};
const json::Record<CommitProjectPackageMigrationInput>& json_record(
    json::Tag<CommitProjectPackageMigrationInput>);

struct CommitPreparedBlockLibraryMigrationInput {
    std::string token;
    std::optional<CommitProjectPackageMigrationInput> project;
};
const json::Record<CommitPreparedBlockLibraryMigrationInput>& json_record(
    json::Tag<CommitPreparedBlockLibraryMigrationInput>);

// One enabled block package the page declares when it saves a project.
struct BlockPackageInventoryInput {
    std::string package_id;
    std::string version;
    std::string content_sha256;
    std::string package_path;
};
const json::Record<BlockPackageInventoryInput>& json_record(json::Tag<BlockPackageInventoryInput>);

// One new source file of a project. Unknown keys are refused.
struct NewSource {
    std::string path;
    std::string code;
};
const json::Record<NewSource>& json_record(json::Tag<NewSource>);

// Succeeds when `value` reads as T; otherwise the reader's message.
template <class T>
json::ReadResult<void> check_reads_as(const json::Value& value) {
    auto read = json::Codec<T>::from_value(value);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return {};
}

// A record argument as the dispatcher decoded it: the record for the body (a std::vector of them for a
// list), and its members by name, for the checks of the paths it carries.
struct DecodedRecord {
    std::any record;
    json::Value named;
};

// Decodes a record argument (`list`: a list of them) with the reader of the record named `record_name`.
// Every record the command table names has its reader here; the message is the reader's.
json::ReadResult<DecodedRecord> decode_record_argument(std::string_view record_name, const json::Value& value,
                                                       bool list);

// Whether `decode_record_argument` knows the record named `record_name`.
bool has_record_reader(std::string_view record_name);

}  // namespace zarn::app::dispatch
