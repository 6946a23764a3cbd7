/*
 * Maps the hardware validation part of a library manifest to JSON, from the outer record through
 * its list of targets down to the names of the levels.
 */
#include "app/records/library_hardware_validation.hpp"

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

const json::Enumeration<LibraryHardwareValidationLevel>& json_enumeration(
    json::Tag<LibraryHardwareValidationLevel>) {
    using Level = LibraryHardwareValidationLevel;
    // Pairs each enumerator with its JSON word. A new level needs a row here as well as in the
    // enum, or it has no word to be read or written with.
    static const json::Enumeration<Level> enumeration{
        "LibraryHardwareValidationLevel",
        {{Level::compile, "compile"}, {Level::upload, "upload"}, {Level::runtime, "runtime"}}};
    return enumeration;
}

const json::Record<LibraryHardwareValidationTarget>& json_record(json::Tag<LibraryHardwareValidationTarget>) {
    using Target = LibraryHardwareValidationTarget;
    // fqbn, levels and tested_at carry no option that excuses their absence; the other five may be
    // missing or null and then read as none.
    static const json::Record<Target> record{
        "LibraryHardwareValidationTarget",
        {member<&Target::fqbn>("fqbn"), member<&Target::board_name>("board_name", k_optional),
         member<&Target::core_version>("core_version", k_optional), member<&Target::levels>("levels"),
         member<&Target::tested_at>("tested_at"), member<&Target::zarn_version>("zarn_version", k_optional),
         member<&Target::example>("example", k_optional), member<&Target::notes>("notes", k_optional)},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<LibraryHardwareValidation>& json_record(json::Tag<LibraryHardwareValidation>) {
    static const json::Record<LibraryHardwareValidation> record{
        "LibraryHardwareValidation",
        {member<&LibraryHardwareValidation::tested_targets>("tested_targets")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

}  // namespace zarn::app::records
