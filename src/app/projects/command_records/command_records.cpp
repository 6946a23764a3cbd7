#include "app/projects/command_records/command_records.hpp"

namespace zarn::app::projects {

using json::member;

const json::Record<ProjectListEntry>& json_record(json::Tag<ProjectListEntry>) {
    using E = ProjectListEntry;
    static const json::Record<E> record{
        "ProjectListEntry",
        {member<&E::name>("name"), member<&E::path>("path"), member<&E::board>("board"),
         member<&E::board_package_id>("board_package_id"), member<&E::last_modified>("last_modified"),
         member<&E::block_count>("block_count", {.none = json::NoneForm::omitted}),
         member<&E::options>("options")}};
    return record;
}

const json::Record<LoadedProject>& json_record(json::Tag<LoadedProject>) {
    using P = LoadedProject;
    static const json::Record<P> record{
        "LoadedProject",
        {member<&P::xml>("xml"), member<&P::board>("board"), member<&P::name>("name"),
         member<&P::options>("options"), member<&P::board_package_id>("board_package_id"),
         member<&P::build_target>("build_target")}};
    return record;
}

const json::Record<PreparedProjectOpen>& json_record(json::Tag<PreparedProjectOpen>) {
    static const json::Record<PreparedProjectOpen> record{
        "PreparedProjectOpen",
        {member<&PreparedProjectOpen::path>("path"), member<&PreparedProjectOpen::name>("name")}};
    return record;
}

const json::Record<ProjectOpenError>& json_record(json::Tag<ProjectOpenError>) {
    using E = ProjectOpenError;
    static const json::Record<E> record{"ProjectOpenError",
                                        {member<&E::code>("code"), member<&E::params>("params"),
                                         member<&E::message>("message"), member<&E::raw_cause>("rawCause")}};
    return record;
}

const json::Record<SourceProjectFile>& json_record(json::Tag<SourceProjectFile>) {
    static const json::Record<SourceProjectFile> record{
        "SourceProjectFile",
        {member<&SourceProjectFile::path>("path"), member<&SourceProjectFile::revision>("revision"),
         member<&SourceProjectFile::document>("document")}};
    return record;
}

const json::Record<ProjectSourceContent>& json_record(json::Tag<ProjectSourceContent>) {
    static const json::Record<ProjectSourceContent> record{
        "ProjectSourceContent",
        {member<&ProjectSourceContent::code>("code"), member<&ProjectSourceContent::revision>("revision")}};
    return record;
}

const std::vector<engine::documents::CatalogEntry>& command_record_catalog_entries() {
    using engine::documents::read_as_value;
    static const std::vector<engine::documents::CatalogEntry> entries{
        {"ProjectListEntry", &read_as_value<ProjectListEntry>},
        {"LoadedProject", &read_as_value<LoadedProject>},
        {"PreparedProjectOpen", &read_as_value<PreparedProjectOpen>},
        {"ProjectOpenError", &read_as_value<ProjectOpenError>},
        {"SourceProjectFile", &read_as_value<SourceProjectFile>},
        {"ProjectSourceContent", &read_as_value<ProjectSourceContent>},
    };
    return entries;
}

}  // namespace zarn::app::projects
