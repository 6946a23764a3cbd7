/*
 * Builds the key tables for the different row types of a compilation database. Four row types
 * share one template, which fixes the five keys and leaves only the record name and the treatment
 * of `file` to the caller. The two narrower rows spell out their own tables. Every table defaults
 * directory, arguments and command, so a row may give its command in either form, or in neither.
 */
#include "engine/documents/compile_database.hpp"

namespace zarn::engine::documents {

namespace {

using json::member;
using json::Presence;

constexpr json::MemberOptions k_defaulted{.presence = Presence::defaulted};
// Only changes writing: an empty `output` leaves the key out instead of writing null.
constexpr json::MemberOptions k_output{.none = json::NoneForm::omitted};

// The five-member row, with `file` required or defaulted.
template <class Row>
json::Record<Row> full_row(std::string_view name, Presence file_presence) {
    // Works for any struct with these five member names. The name goes into error texts, so it is
    // passed in rather than derived from Row.
    return {
        name,
        {member<&Row::directory>("directory", k_defaulted), member<&Row::arguments>("arguments", k_defaulted),
         member<&Row::command>("command", k_defaulted),
         member<&Row::file>("file", {.presence = file_presence}), member<&Row::output>("output", k_output)}};
}

}  // namespace

const json::Record<CompileCommandEntry>& json_record(json::Tag<CompileCommandEntry>) {
    static const auto record = full_row<CompileCommandEntry>("CompileCommandEntry", Presence::required);
    return record;
}

const json::Record<NativeCompileCommand>& json_record(json::Tag<NativeCompileCommand>) {
    static const auto record = full_row<NativeCompileCommand>("NativeCompileCommand", Presence::required);
    return record;
}

// The return type comes before the qualified function name and so must spell out its namespace.
// The parameter comes after it and is looked up inside esp32_library, so plain CcdbEntry means
// that namespace's type, both there and in the body.
const json::Record<esp32_library::CcdbEntry>& esp32_library::json_record(json::Tag<CcdbEntry>) {
    static const auto record = full_row<CcdbEntry>("CcdbEntry", Presence::required);
    return record;
}

// Same lookup as above, but here CcdbEntry is the recipe_capability type. A row without `file`
// reads with an empty path, where the esp32_library row fails.
const json::Record<recipe_capability::CcdbEntry>& recipe_capability::json_record(json::Tag<CcdbEntry>) {
    static const auto record = full_row<CcdbEntry>("CcdbEntry", Presence::defaulted);
    return record;
}

const json::Record<CcdbResponseEntry>& json_record(json::Tag<CcdbResponseEntry>) {
    // Cannot use full_row, because this struct has neither `file` nor `output` for the template to
    // name.
    static const json::Record<CcdbResponseEntry> record{
        "CcdbResponseEntry",
        {member<&CcdbResponseEntry::directory>("directory", k_defaulted),
         member<&CcdbResponseEntry::arguments>("arguments", k_defaulted),
         member<&CcdbResponseEntry::command>("command", k_defaulted)}};
    return record;
}

// Without `output` this row does not fit full_row either; `file` has no option and is therefore
// required.
const json::Record<SamdCcdbEntry>& json_record(json::Tag<SamdCcdbEntry>) {
    static const json::Record<SamdCcdbEntry> record{
        "SamdCcdbEntry",
        {member<&SamdCcdbEntry::directory>("directory", k_defaulted),
         member<&SamdCcdbEntry::arguments>("arguments", k_defaulted),
         member<&SamdCcdbEntry::command>("command", k_defaulted), member<&SamdCcdbEntry::file>("file")}};
    return record;
}

// For example, "file" gives 3, while "File" is a different key and gives none.
std::optional<std::size_t> compile_command_entry_field_index(std::string_view key) {
    return json_record(json::Tag<CompileCommandEntry>{}).match_key(key);
}

}  // namespace zarn::engine::documents
