/*
 * Decodes a JSON command argument into a C++ record type picked at run time by name. The
 * json_record overloads tie struct members to JSON keys, while a static table ties record names to
 * function pointers made from templates. decode_record_argument finds the table row and calls its
 * single or its list reader. Both yield a DecodedRecord that pairs the typed value, hidden in
 * std::any, with JSON written back from that value.
 */
#include "app/dispatch/ipc_records.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/projects/state_documents/source_document.hpp"
#include "app/records/block_package_migration.hpp"
#include "app/records/chat_request.hpp"
#include "app/records/device_inspection.hpp"
#include "app/records/diagnostic_bundle.hpp"
#include "app/records/last_working_version_capture.hpp"
#include "app/records/project_submission_package.hpp"
#include "app/records/recovery_drafts.hpp"
#include "engine/documents/compile_accel.hpp"

namespace zarn::app::dispatch {

const json::Record<CommitProjectPackageMigrationInput>& json_record(
    json::Tag<CommitProjectPackageMigrationInput>) {
    using R = CommitProjectPackageMigrationInput;
    // Built on the first call and kept until program exit, so the returned reference stays valid.
    // The strings are the JSON keys: renaming a C++ member is harmless to callers, changing a
    // string is not.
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
    // Of the four mappings here, this one alone sets the unknown-member option, to reject. An
    // object with "path", "code" and an extra "mode" key is therefore meant to fail instead of
    // losing "mode" silently.
    static const json::Record<NewSource> record{"NewSource",
                                                {
                                                    json::member<&NewSource::path>("path"),
                                                    json::member<&NewSource::code>("code"),
                                                },
                                                {.unknown = json::UnknownMembers::reject}};
    return record;
}

namespace {

template <class T>
json::ReadResult<DecodedRecord> read_one(const json::Value& value) {
    auto read = json::Codec<T>::from_value(value);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    // Must run before the record is moved into std::any on the next line. Encoding the decoded
    // record, not copying the input, makes this JSON reflect what the record actually holds.
    json::Value named = json::Codec<T>::to_value(*read);
    return DecodedRecord{std::any(std::move(*read)), std::move(named)};
}

template <class T>
json::ReadResult<DecodedRecord> read_list(const json::Value& value) {
    // Checked before as_array() is used, so an object, string or null comes back as a type error.
    if (value.kind() != json::Kind::array) {
        return std::unexpected(json::invalid_type(json::describe_found(value), "a sequence"));
    }
    std::vector<T> records;
    json::Array named;
    for (const json::Value& element : value.as_array()) {
        auto read = json::Codec<T>::from_value(element);
        if (!read) {
            // One bad element fails the whole list, and the records read so far are discarded.
            return std::unexpected(std::move(read.error()));
        }
        // Encode first, since the next line moves the record away. Both lists grow together, so
        // index i refers to the same element in each.
        named.push_back(json::Codec<T>::to_value(*read));
        records.push_back(std::move(*read));
    }
    // The any holds std::vector<T>, not T, so std::any_cast must name the vector type. An empty
    // array succeeds with an empty vector and an empty JSON array.
    return DecodedRecord{std::any(std::move(records)), json::Value(std::move(named))};
}

// Gives readers for unrelated types one common shape. The name is only a view, so its text must
// outlive the table, as string literals do.
struct RecordReader {
    std::string_view name;
    json::ReadResult<DecodedRecord> (*one)(const json::Value&);
    json::ReadResult<DecodedRecord> (*list)(const json::Value&);
};

template <class T>
RecordReader reader(std::string_view name) {
    // Taking both addresses instantiates both templates, so T needs a codec that reads and writes.
    return {name, &read_one<T>, &read_list<T>};
}

// The records the command table names, each with the reader its command's body relies on.
const std::vector<RecordReader>& record_readers() {
    // A json_record mapping alone does not make a type reachable by name; it also needs a row
    // here.
    static const std::vector<RecordReader> readers{
        reader<CommitPreparedBlockLibraryMigrationInput>("CommitPreparedBlockLibraryMigrationInput"),
        reader<BlockPackageInventoryInput>("BlockPackageInventoryInput"),
        reader<NewSource>("NewSource"),
        reader<projects::state_documents::SourceDocument>("SourceDocument"),
        reader<engine::documents::CompileAccelSettings>("CompileAccelSettings"),
        reader<records::LastWorkingVersionCapture>("LastWorkingVersionCapture"),
        reader<records::InspectDeviceRequest>("InspectDeviceRequest"),
        reader<records::PrepareBlockLibraryMigrationInput>("PrepareBlockLibraryMigrationInput"),
        reader<records::SaveRecoveryDraftInput>("SaveRecoveryDraftInput"),
        reader<records::CreateProjectCheckpointInput>("CreateProjectCheckpointInput"),
        reader<records::GlmChatRequest>("GlmChatRequest"),
        reader<records::DiagnosticBundleExportRequest>("DiagnosticBundleExportRequest"),
        reader<records::ProjectSubmissionExportRequest>("ProjectSubmissionExportRequest"),
    };
    return readers;
}

// Exact, case-sensitive search in which the first match wins. The pointer stays valid because the
// table is static and const.
const RecordReader* find_reader(std::string_view record_name) {
    const std::vector<RecordReader>& readers = record_readers();
    const auto found = std::ranges::find(readers, record_name, &RecordReader::name);
    return found == readers.end() ? nullptr : &*found;
}

}  // namespace

json::ReadResult<DecodedRecord> decode_record_argument(std::string_view record_name, const json::Value& value,
                                                       bool list) {
    const RecordReader* known = find_reader(record_name);
    if (known == nullptr) {
        return std::unexpected(json::ReadError{fmt::format("no reader for record {}", record_name)});
    }
    // The caller's flag picks the shape, not the JSON: with list true, a lone object is an error,
    // not a list of one.
    return list ? known->list(value) : known->one(value);
}

bool has_record_reader(std::string_view record_name) {
    return find_reader(record_name) != nullptr;
}

}  // namespace zarn::app::dispatch
