/*
 * Maps two self-update records to JSON by pairing struct fields with camelCase member names. Each
 * table is a function-local static, built on the first call and returned by reference afterwards.
 */
#include "app/records/app_update.hpp"

namespace zarn::app::records {

using json::member;

const json::Record<UpdateInstallRequest>& json_record(json::Tag<UpdateInstallRequest>) {
    using Request = UpdateInstallRequest;
    // Unknown members are rejected, so a member added by a writer must also be listed here before
    // this table can read it.
    static const json::Record<Request> record{
        "UpdateInstallRequest",
        {member<&Request::schema>("schema"), member<&Request::install_root>("installRoot"),
         member<&Request::installer>("installer"), member<&Request::envelope>("envelope"),
         member<&Request::current_version>("currentVersion")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<UpdateStatus>& json_record(json::Tag<UpdateStatus>) {
    static const json::Record<UpdateStatus> record{
        "UpdateStatus",
        {member<&UpdateStatus::current_version>("currentVersion"),
         member<&UpdateStatus::suppress_reminders>("suppressReminders")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

}  // namespace zarn::app::records
