/*
 * Ties each build target field to its JSON name, so a field can be renamed in C++ without changing
 * the stored form.
 */
#include "app/projects/state_documents/build_target.hpp"

namespace zarn::app::projects::state_documents {

using json::member;

const json::Record<ProjectBuildTarget>& json_record(json::Tag<ProjectBuildTarget>) {
    using Target = ProjectBuildTarget;
    // Built once on the first call; the returned reference stays valid until the program ends.
    // Only coreVersion is marked optional, and unknown members are refused.
    static const json::Record<Target> record{
        "ProjectBuildTarget",
        {member<&Target::schema_version>("schemaVersion"), member<&Target::board>("board"),
         member<&Target::board_package_id>("boardPackageId"), member<&Target::core_id>("coreId"),
         member<&Target::core_version>("coreVersion", {.presence = json::Presence::optional}),
         member<&Target::fqbn>("fqbn"), member<&Target::options>("options"),
         member<&Target::options_complete>("optionsComplete")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

}  // namespace zarn::app::projects::state_documents
