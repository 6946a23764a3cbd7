#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

// The rows of a build's compilation database ("compile_commands.json", a JSON array of rows).
// Every row record takes its members from the keys directory, arguments, command, file, output,
// in that order; the records differ in which keys they keep and which must be there. Keys a
// record does not keep are skipped.

namespace zarn::engine::documents {

inline constexpr std::string_view k_compile_commands_file_name = "compile_commands.json";
// The bound the NativeRelink gates and the prebuild restore guard read the database within.
inline constexpr std::size_t k_compile_commands_max_bytes = 16 * 1024 * 1024;

// A row as the build engine reads and rewrites it. `output` is written only when it has a value.
struct CompileCommandEntry {
    std::string directory;
    std::vector<std::string> arguments;  // program first; when empty, users split `command`
    std::string command;
    std::string file;
    std::optional<std::string> output;

    friend bool operator==(const CompileCommandEntry&, const CompileCommandEntry&) = default;
};

// The AVR NativeRelink row: read exactly like CompileCommandEntry.
struct NativeCompileCommand {
    std::string directory;
    std::vector<std::string> arguments;
    std::string command;
    std::string file;
    std::optional<std::string> output;

    friend bool operator==(const NativeCompileCommand&, const NativeCompileCommand&) = default;
};

// Two distinct records share the name CcdbEntry (also in their error texts).
namespace esp32_library {
// The ESP32 library relink row: `file` required.
struct CcdbEntry {
    std::string directory;
    std::vector<std::string> arguments;
    std::string command;
    std::string file;
    std::optional<std::string> output;

    friend bool operator==(const CcdbEntry&, const CcdbEntry&) = default;
};
const json::Record<CcdbEntry>& json_record(json::Tag<CcdbEntry>);
}  // namespace esp32_library

namespace recipe_capability {
// The recipe capability row: every member has a default, `file` too.
struct CcdbEntry {
    std::string directory;
    std::vector<std::string> arguments;
    std::string command;
    std::string file;
    std::optional<std::string> output;

    friend bool operator==(const CcdbEntry&, const CcdbEntry&) = default;
};
const json::Record<CcdbEntry>& json_record(json::Tag<CcdbEntry>);
}  // namespace recipe_capability

// The prebuild restore guard's row: only the command, to find response files.
struct CcdbResponseEntry {
    std::string directory;
    std::vector<std::string> arguments;
    std::string command;

    friend bool operator==(const CcdbResponseEntry&, const CcdbResponseEntry&) = default;
};

// The SAMD NativeRelink row: no `output`.
struct SamdCcdbEntry {
    std::string directory;
    std::vector<std::string> arguments;
    std::string command;
    std::string file;

    friend bool operator==(const SamdCcdbEntry&, const SamdCcdbEntry&) = default;
};

const json::Record<CompileCommandEntry>& json_record(json::Tag<CompileCommandEntry>);
const json::Record<NativeCompileCommand>& json_record(json::Tag<NativeCompileCommand>);
const json::Record<CcdbResponseEntry>& json_record(json::Tag<CcdbResponseEntry>);
const json::Record<SamdCcdbEntry>& json_record(json::Tag<SamdCcdbEntry>);

// A whole database: from the file's text, or from its raw bytes, where every key and text that is
// taken must be UTF-8. One bad row fails the whole database.
template <class Row>
Result<std::vector<Row>> read_compile_database(std::string_view text) {
    return json::read_document<std::vector<Row>>(text);
}
template <class Row>
Result<std::vector<Row>> read_compile_database_bytes(std::string_view bytes) {
    return json::read_document<std::vector<Row>>(bytes, json::Utf8Check::strings_taken);
}

// The member (0 directory .. 4 output) a CompileCommandEntry key names; none for any other key.
std::optional<std::size_t> compile_command_entry_field_index(std::string_view key);

}  // namespace zarn::engine::documents
