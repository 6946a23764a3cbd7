/*
 * Declares, for each command, where its call runs, which parameters it takes and what form its
 * answer has, and finds a row by name. Small local helpers build the `Param` values so that a row
 * reads like a signature; `build_table` lists the rows, `command_table` builds them once and
 * `find_command` searches them after a length check. `decode_arguments` walks a row's payload
 * parameters in declaration order, so the order written here decides which of several bad
 * arguments is reported. A row holds no body: `CommandBodies` ties one to the same name.
 */
#include "app/dispatch/command_table.hpp"

#include <algorithm>

namespace zarn::app::dispatch {
namespace {

// Leaves the need to the default of `Param`, where the `opt_` helpers name theirs. A text that
// turns out to be a `file:` URL goes through the path check too, so a row such as
// `install_library_from_url` can declare its `url` as plain text.
Param text(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::text};
}
// A missing or null argument is simply not stored, so the body has to use `find` and handle a null
// pointer. In `create_project` without `templateId`, for instance, `find("templateId")` gives
// null, which the reference returned by `text` could not express.
Param opt_text(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::text, Need::optional};
}
// A file or folder the page names, held to the page's scope.
Param path(std::string_view key) {
    // The kind is what sends the value through the path check: under `text` only a `file:` URL
    // would be judged. The body then sees the path the check returned, which may differ from the
    // one sent. An empty text skips the check, so the body must cope with an empty path.
    return {key, ParamSource::payload, ArgKind::path};
}
// When the argument is absent there is no path to judge and the body finds none; when it is
// present it is held to the same check as `path`. `compile_sketch` takes its `projectPath` this
// way.
Param opt_path(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::path, Need::optional};
}
// A file or folder the command writes, creates, renames or removes at the page's word: held to the
// page's writable scope.
Param written_path(std::string_view key) {
    // The use is the last member, so everything before it must be spelled out: the two empty
    // braces stand for no record name and no path members. The use is passed to the check together
    // with the path. `save_project_as` shows the difference: `targetPath` is declared for writing,
    // while `sourcePath` keeps the default use.
    return {key, ParamSource::payload, ArgKind::path, Need::required, {}, {}, shell::PathUse::write};
}
// Several paths travel in one argument, and the write use is set once for the whole list.
// `set_project_roots` is the row that takes its folders this way.
Param written_paths(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::path_list, Need::required, {}, {}, shell::PathUse::write};
}
// The body reads it with `Arguments::flag` under the same key, as `app_update_home` does with
// `home`. Renaming the key or changing the kind here means changing the body as well, since the
// accessor relies on this declaration.
Param flag(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::boolean};
}
// Gives the body three cases, not two: true, false and absent. The body decides what absence means
// and has to look with `find` first, because `flag` is meant for an argument that is there.
Param opt_flag(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::boolean, Need::optional};
}
// Both rows that open or sample a serial port take `baud` as this kind. An unsigned 32-bit number
// ends at 4294967295, so -1 and 4294967296 both lie outside it.
Param u32(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::u32};
}
// Used for `waitMs` and for the chat `revision`. A JavaScript number holds integers exactly only
// up to 9007199254740991 (2^53 - 1), well below the 64-bit limit, so a larger value may already be
// rounded before it is sent.
Param u64(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::u64};
}
// Absent and 0 stay distinct: an `offset` of 0 is stored and found, a missing or null one is not.
Param opt_u64(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::u64, Need::optional};
}
// `send_serial_data` takes its data as a list of bytes because serial data need not be valid text,
// which a JSON string would have to be.
Param bytes(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::byte_list};
}
// Holds a whole set of named texts under one key, so that `ai_prepare_library` can take its
// `files` without the row knowing their names or number.
Param text_map(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::text_map};
}
// The declaration says nothing about the shape of the value, so the body must test its kind before
// reading from it. The `value` of `ai_save_chat` and `ai_save_preferences` comes this way.
Param any(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::any};
}
// Since null counts as missing for an optional argument, the body cannot tell an explicit null
// from an argument that was left out; a `requirement` of null therefore reads as no requirement
// given.
Param opt_any(std::string_view key) {
    return {key, ParamSource::payload, ArgKind::any, Need::optional};
}
// The name selects the reader that decodes the value. The body must fetch it with
// `Arguments::record` and exactly the type that reader stores: `std::any_cast` throws
// `std::bad_any_cast` for another type, and the accessor expects the key to be present.
Param record(std::string_view key, std::string_view name) {
    return {key, ParamSource::payload, ArgKind::record, Need::required, name};
}
// A record some of whose members name files or folders the page hands the core.
Param path_record(std::string_view key, std::string_view name, std::vector<PathMember> members,
                  Need need = Need::required) {
    // Kind `record` alone does not reveal which members are paths, so each one has to be listed to
    // be checked. A member can carry its own use: in `prepare_block_library_migration`, `path`
    // keeps the default while `projectPath` is marked as written. A path member added to such a
    // record needs an entry in its row too.
    return {key, ParamSource::payload, ArgKind::record, need, name, std::move(members)};
}
// Short form for the member lists in the rows, as in `{"outputPath", written}`.
constexpr shell::PathUse written = shell::PathUse::write;
// The body fetches the argument as one `std::vector` of the named record, not as single records;
// asking for the bare record type would make the cast throw.
Param records(std::string_view key, std::string_view name) {
    return {key, ParamSource::payload, ArgKind::record_list, Need::required, name};
}
// The listed members belong to the elements of the list, not to the list itself:
// `{{"packagePath"}}` in the two save rows means the `packagePath` of a
// `BlockPackageInventoryInput`. The body reads it with `optional_record`, where a missing list
// gives a null pointer and an empty one a pointer to an empty vector.
Param opt_records(std::string_view key, std::string_view name, std::vector<PathMember> members = {}) {
    return {key, ParamSource::payload, ArgKind::record_list, Need::optional, name, std::move(members)};
}
// Supplied by the core, not by the call: decoding passes over it and it cannot fail. Its place in
// a row therefore does not affect the payload, which is why `get_available_extensions` may list it
// before `fqbn` and other rows list it last.
Param app() {
    return {"app", ParamSource::app};
}
// Injected like `app`. `app_update_home` declares it because its answer depends on the caller: the
// body compares `BodyInput::window` with "main" before it touches the update state.
Param window() {
    return {"window", ParamSource::window};
}
// The member that names the record of a record argument here names the type of the state. The kind
// and need are filled in only to reach that member, since injected parameters are not decoded. A
// body gets at the state through its context, as `app_update_cancel` does with `context.update`.
Param state(std::string_view type) {
    return {"state", ParamSource::state, ArgKind::any, Need::required, type};
}
// Has a source and key of its own, apart from the general `state`. The streaming chat row and
// `cancel_glm_stream` both declare it, so the two name the same type of state.
Param cancel_state() {
    return {"cancelState", ParamSource::cancel_state, ArgKind::any, Need::required, "AgentLlmCancelState"};
}
// `restore_last_working_firmware` uses this form, while `cancel_upload` names the same type
// through `state`. The two differ in source and key, so they are not interchangeable if code looks
// at either.
Param upload_state() {
    return {"uploadState", ParamSource::upload_state, ArgKind::any, Need::required, "UploadState"};
}

// Suits a body that answers at once, such as `greet`, which only joins three pieces of text. The
// shell's event loop waits while such a body runs, so one that comes to wait on something has to
// move to `task`.
constexpr DispatchClass loop = DispatchClass::event_loop;
// Which pool a task body uses is not stated here but beside the body: `app_storage_plan` is a
// `task` row, and `blocking_body` in the body table sends it to the blocking pool. `BodyPool`
// concerns task commands, so a row that needs the blocking pool must be of this class.
constexpr DispatchClass task = DispatchClass::task;

// One row per command, grouped by area: a table reads best whole, so it stays one function however long.
std::vector<CommandSpec> build_table() {
    using R = ResultForm;
    // clang-format off
    return {
        // Projects and source files.
        {"create_project", task, {text("name"), text("board"), opt_text("boardPackageId"), opt_text("templateId"), app()}, R::record},
        {"load_project", task, {path("path")}, R::record},
        {"save_project", task, {written_path("path"), text("blocklyXml"), text("code"), opt_text("options"), opt_text("boardPackageId"),
            opt_records("blockPackageInventory", "BlockPackageInventoryInput", {{"packagePath"}}), opt_text("board"), opt_text("buildTarget")}, R::null},
        {"save_project_as", task, {written_path("targetPath"), text("xml"), text("code"), text("board"), opt_text("options"),
            opt_text("boardPackageId"), opt_records("blockPackageInventory", "BlockPackageInventoryInput", {{"packagePath"}}),
            opt_path("sourcePath"), opt_text("buildTarget")}, R::record},
        {"rename_project", task, {written_path("path"), text("newName")}, R::text},
        {"delete_project", task, {written_path("path")}, R::null_or_text_list},
        {"list_projects", task, {app()}, R::record_list},
        {"get_project_roots", task, {app()}, R::text_list},
        {"set_project_roots", task, {written_paths("paths"), app()}, R::null},
        {"prepare_project_open", loop, {path("path")}, R::record},
        {"prepare_project_open_v2", loop, {path("path")}, R::record, FailureForm::record},
        {"drain_pending_project_opens", loop, {state("ProjectOpenState")}, R::record_list},
        {"acknowledge_project_open", loop, {state("ProjectOpenState"), text("requestId")}, R::null},
        {"open_source_project", loop, {path("path")}, R::record},
        {"save_source_project", loop, {written_path("path"), record("document", "SourceDocument"), opt_text("expectedRevision")}, R::record},
        {"list_project_sources", loop, {path("path")}, R::null_or_text_list},
        {"read_project_source", loop, {path("path"), text("name")}, R::record},
        {"write_project_source", loop, {written_path("path"), text("name"), text("code"), opt_text("revision")}, R::text},
        {"change_project_source", loop, {written_path("path"), text("name"), text("revision"), opt_text("newName")}, R::null},
        {"create_ai_project_sources", loop, {written_path("path"), records("files", "NewSource")}, R::null},
        {"project_source_identity", loop, {opt_path("path")}, R::text},
        {"list_community_examples", task, {app()}, R::record_list},
        {"get_community_examples_dir_cmd", task, {app()}, R::text},
        {"show_in_folder", task, {path("path")}, R::null},
        {"open_path_in_explorer", task, {path("path")}, R::null},

        // Compiling.
        {"compile_sketch", task, {text("code"), text("fqbn"), opt_text("boardPackageId"), opt_text("runId"),
            opt_text("workspaceFingerprint"), opt_text("projectId"), opt_path("projectPath"), opt_text("sourceMapJson"),
            opt_flag("silent"), opt_flag("qualification"), opt_text("qualificationToken"),
            opt_text("qualificationOperation"), opt_text("qualificationProfile"), app()}, R::json_text},
        {"cancel_foreground_build", task, {text("runId"), state("ForegroundBuildState")}, R::text},
        {"warmup_board", task, {text("fqbn"), opt_text("code"), app()}, R::null},
        {"run_prewarm_now", task, {opt_text("board")}, R::null},
        {"sync_prewarm_boards_from_installed", task, {app()}, R::record},
        {"get_compile_accel_settings", task, {}, R::record},
        {"set_compile_accel_settings", task, {record("settings", "CompileAccelSettings")}, R::null},
        {"get_compile_metrics", task, {}, R::text},
        {"observe_compiled_resources", task, {text("runId")}, R::json_value},
        {"digest_observed_sources", task, {text("runId")}, R::json_value},
        {"observe_forge_recipe_capability", task, {text("fqbn"), text("buildPath"), opt_text("qualificationToken"),
            opt_text("qualificationOperation"), opt_text("qualificationProfile")}, R::json_value},
        {"preproof_compile_target", task, {text("fqbn"), opt_text("boardPackageId"), app()}, R::record},
        {"clear_board_compile_cache", task, {text("fqbn"), app()}, R::record},
        {"clear_board_first_project_compile_cache", task, {text("fqbn"), app()}, R::record},
        {"clear_board_ready_install_project_compile_cache", task, {text("fqbn"), app()}, R::record},
        {"preview_compile_feedback", loop, {state("FeedbackState"), text("runId")}, R::json_value},
        {"submit_compile_feedback", task, {text("runId"), app()}, R::record},

        // Uploading, serial monitor and devices.
        {"upload_sketch", task, {text("code"), text("fqbn"), opt_text("boardPackageId"), text("runId"), text("port"),
            opt_text("workspaceFingerprint"), opt_text("projectId"), opt_path("projectPath"), opt_text("sourceMapJson"),
            opt_flag("probeMemory"), path_record("lastWorkingVersion", "LastWorkingVersionCapture", {{"projectPath"}}, Need::optional),
            opt_flag("structuredResult"), opt_text("expectedMemberIdentity"), app()}, R::text},
        {"observe_upload_preparation", task, {text("code"), text("fqbn"), opt_text("boardPackageId"), text("runId"),
            opt_text("workspaceFingerprint"), opt_path("projectPath"), opt_text("projectId"),
            text("qualificationToken"), app()}, R::text},
        {"cancel_upload", task, {state("UploadState")}, R::null},
        {"list_serial_ports", task, {}, R::record_list},
        {"add_serial_port", task, {text("port")}, R::null},
        {"open_serial_monitor", task, {text("port"), u32("baud"), opt_flag("onlyIfIdle"), opt_flag("sameDevice"), state("MonitorState"), app()}, R::null},
        {"close_serial_monitor", task, {state("MonitorState")}, R::null},
        {"serial_monitor_state", task, {state("MonitorState")}, R::json_value},
        {"send_serial_data", task, {bytes("data"), state("MonitorState")}, R::null},
        {"ai_serial_sample", task, {text("port"), u32("baud"), opt_text("text"), u64("waitMs"), state("MonitorState")}, R::json_value},
        {"inspect_device", task, {record("request", "InspectDeviceRequest"), app()}, R::record},

        // Boards and cores.
        {"install_core", task, {text("package"), opt_text("version"), opt_text("indexUrl"), app()}, R::text},
        {"cancel_core_install", task, {app()}, R::null},
        {"uninstall_core", task, {text("package"), app()}, R::text},
        {"check_core_installed", task, {text("package")}, R::boolean},
        {"check_core_version_installed", task, {text("package"), text("version")}, R::boolean},
        {"check_core_compatibility", task, {text("package"), opt_any("requirement")}, R::record},
        {"get_installed_cores", task, {app()}, R::record_list},
        {"get_bundled_package_index", task, {}, R::null_or_record},
        {"get_core_versions", task, {text("coreId"), text("indexUrl")}, R::record},
        {"get_installed_core_pin_aliases", task, {text("fqbn"), app()}, R::json_text},
        {"get_custom_boards_v2", task, {app()}, R::record_list},
        {"import_board", task, {path("path"), app()}, R::text},
        {"import_board_from_github", task, {text("url"), opt_text("provider"), app()}, R::text},
        {"search_board_packages_from_github", task, {text("url"), opt_text("provider")}, R::record_list},
        {"delete_board", task, {text("id"), app()}, R::text},
        {"uninstall_board", task, {text("boardId"), app()}, R::text},
        {"update_package_index", task, {opt_text("indexUrl"), app()}, R::text},
        {"clean_cache", task, {app()}, R::text},
        {"arduino_board_list", task, {}, R::text},
        {"arduino_board_listall", task, {}, R::text},
        {"get_board_details", task, {text("fqbn"), app()}, R::json_text},
        {"update_arduino_library_index", task, {app()}, R::text},
        {"get_board_passport", task, {text("boardId"), app()}, R::record},
        {"qualify_board_profiles", task, {text("boardId"), app()}, R::record},
        {"get_board_success_history", loop, {app()}, R::record_list},

        // Libraries.
        {"get_all_libraries", task, {opt_text("board"), opt_text("boardPackageId"), app()}, R::record_list},
        {"list_arduino_libraries", task, {app()}, R::json_text},
        {"search_arduino_libraries", task, {text("query"), app()}, R::json_text},
        {"install_arduino_library", task, {text("name"), opt_text("version"), app()}, R::text},
        {"install_arduino_library_zip", task, {path("path"), app()}, R::text},
        {"install_library_from_url", task, {text("url"), text("board"), opt_text("boardPackageId"), app()}, R::text},
        {"import_library", task, {path("path"), text("board"), opt_text("boardPackageId"), app()}, R::text},
        {"uninstall_arduino_library", task, {text("name"), app()}, R::text},
        {"delete_library", task, {text("id"), text("board"), opt_path("path"), app()}, R::text},
        {"fetch_custom_registry", task, {text("url"), opt_text("provider")}, R::json_text},
        {"get_install_debug_log", loop, {}, R::text},

        // Block packages and extensions.
        {"prepare_block_library_migration", task, {path_record("input", "PrepareBlockLibraryMigrationInput",
            {{"path"}, {"projectPath", written}}), app()}, R::record},
        {"commit_prepared_block_library_migration", task,
            {record("input", "CommitPreparedBlockLibraryMigrationInput"), app()}, R::record},
        {"cancel_prepared_block_library_migration", task, {text("token"), app()}, R::null},
        {"get_available_extensions", loop, {app(), opt_text("fqbn")}, R::record_list},
        {"import_extension", task, {path("path"), opt_text("fqbn"), opt_text("boardPackageId"), app()}, R::text},
        {"import_extensions_batch", task, {path("path"), opt_text("fqbn"), opt_text("boardPackageId"), app()}, R::record},
        {"repair_extension_import", task, {text("extId"), opt_text("mode"), opt_text("provider"), opt_text("apiKey"),
            opt_text("baseUrl"), opt_text("model"), opt_text("userPrompt"), app()}, R::record},
        {"uninstall_extension", loop, {text("extId")}, R::null},
        {"approve_block_package_runtime", loop, {app(), text("packageId"), text("packagePath"),
            text("expectedContentSha256")}, R::never},
        {"revoke_block_package_runtime", loop, {app(), text("packageId")}, R::unsigned_integer},

        // Safety nets.
        {"save_recovery_draft", task, {path_record("input", "SaveRecoveryDraftInput", {{"projectPath"}}), app()}, R::record},
        {"load_recovery_draft", task, {path("projectPath"), text("draftId"), app()}, R::record},
        {"list_recovery_drafts", task, {path("projectPath"), app()}, R::record_list},
        {"delete_recovery_draft", task, {path("projectPath"), text("draftId"), app()}, R::null},
        {"discard_project_recovery_drafts", task, {path("projectPath"), app()}, R::null},
        {"get_project_recovery_baseline", task, {path("projectPath"), opt_text("projectId")}, R::record},
        {"create_project_checkpoint", task, {path_record("input", "CreateProjectCheckpointInput", {{"projectPath"}}), app()}, R::record},
        {"list_project_checkpoints", task, {path("projectPath"), app()}, R::record_list},
        {"load_project_checkpoint", task, {path("projectPath"), text("checkpointId"), app()}, R::record},
        {"delete_project_checkpoint", task, {path("projectPath"), text("checkpointId"), app()}, R::null},
        {"get_last_working_version", task, {path("projectPath"), app()}, R::null_or_record},
        {"delete_last_working_version", task, {path("projectPath"), app()}, R::null},
        {"rebuild_last_working_version_locked", task, {path("projectPath"), app()}, R::json_text},
        {"restore_last_working_dependencies", task, {path("projectPath"), text("currentCoreVersion"), app()}, R::record},
        {"restore_last_working_firmware", task, {path("projectPath"), text("port"), app(), upload_state()}, R::text},

        // AI assistant.
        {"chat_with_glm", task, {record("req", "GlmChatRequest"), opt_text("language")}, R::record},
        {"chat_with_glm_stream", task, {record("req", "GlmChatRequest"), opt_text("language"), app(), cancel_state()}, R::record},
        {"cancel_glm_stream", loop, {text("runId"), cancel_state()}, R::text},
        {"ai_list_models", task, {text("baseUrl"), text("apiKey")}, R::text_list},
        {"ai_list_chats", loop, {text("projectKey")}, R::json_value},
        {"ai_load_chat", loop, {text("id"), text("projectKey")}, R::json_value},
        {"ai_save_chat", loop, {any("value")}, R::unsigned_integer},
        {"ai_delete_chat", loop, {text("id"), text("projectKey"), u64("revision")}, R::null},
        {"ai_load_preferences", loop, {}, R::json_value},
        {"ai_save_preferences", loop, {any("value")}, R::null},
        {"ai_prepare_library", task, {text_map("files"), text("fqbn"), text("boardPackageId"), text("coreVersion"),
            text("sourceSha256"), app()}, R::json_value},
        {"ai_read_library_source", task, {text("fqbn"), text("boardPackageId"), text("packageId"), text("contentSha256"),
            opt_text("path"), opt_u64("offset"), opt_flag("bundle"), app()}, R::json_value},
        {"compile_ai_candidate", task, {text("candidateId"), text("runId"), text("code"), text("fqbn"),
            text("boardPackageId"), text("coreVersion"), text("sourceMapJson"), opt_text("libraryToken"),
            opt_flag("captureFirmware"), opt_path("projectPath"), app()}, R::json_text},
        {"ai_install_library", task, {text("token")}, R::null},
        {"ai_finish_library", task, {text("token"), flag("loaded")}, R::null},
        {"ai_export_library", loop, {text("token"), written_path("destination")}, R::null},
        {"ai_discard_library", task, {text("token")}, R::null},

        // Exports.
        {"export_project_submission", task, {path_record("request", "ProjectSubmissionExportRequest", {{"outputPath", written}}), opt_text("language")}, R::record},
        {"inspect_project_submission", task, {path("path")}, R::record},
        {"export_diagnostic_bundle", task, {path_record("request", "DiagnosticBundleExportRequest", {{"outputPath", written}}), opt_text("language")}, R::record},
        {"inspect_diagnostic_bundle", task, {path("path")}, R::record},

        // The application.
        {"app_update_status", loop, {}, R::record},
        {"app_update_home", loop, {flag("home"), window(), state("UpdateState")}, R::null},
        {"app_update_preferences", loop, {flag("suppressReminders")}, R::null},
        {"app_update_cancel", loop, {state("UpdateState")}, R::null},
        {"app_update_check", task, {flag("manual"), state("UpdateState")}, R::null_or_record},
        {"app_update_download", task, {app(), state("UpdateState")}, R::null},
        {"app_update_install", task, {app(), state("UpdateState")}, R::null},
        {"app_storage_status", loop, {}, R::record},
        {"app_storage_plan", task, {text("target"), flag("includeExternal"), state("UpdateState")}, R::json_value},
        {"app_storage_schedule", task, {text("target"), flag("includeExternal"), app(), state("UpdateState")}, R::json_value},
        {"app_storage_cancel", task, {}, R::json_value},
        {"get_system_paths", task, {app()}, R::entry_list},
        {"greet", loop, {text("name")}, R::text},
    };
    // clang-format on
}

}  // namespace

// The span views a static vector that is not changed after it is built, so the rows do not move,
// and pointers to them stay usable until the program's static objects are destroyed.
std::span<const CommandSpec> command_table() {
    // Built on the first call. Initialisation of a local static is thread-safe, so threads that
    // arrive together wait for one build and then share it.
    static const std::vector<CommandSpec> table = build_table();
    return table;
}

// The match is exact and case-sensitive: `Greet` does not find `greet`. The result points into the
// static table, so the caller neither frees nor copies it, but must test it for null, the answer
// for an unknown name.
const CommandSpec* find_command(std::string_view name) {
    // Turns away a name that cannot match without comparing it to any row. The two limits must
    // enclose every name in the table: `greet` has 5 characters and
    // `clear_board_ready_install_project_compile_cache` has 47. A new command outside them would
    // have a row and still not be found.
    if (name.size() < k_shortest_command_name || name.size() > k_longest_command_name) {
        return nullptr;
    }
    // May be the call that builds the table, which a name refused by its length does not trigger.
    std::span<const CommandSpec> table = command_table();
    // A linear search in table order: with two rows of one name the first would win and the second
    // could not be reached.
    auto found =
        std::find_if(table.begin(), table.end(), [&](const CommandSpec& spec) { return spec.name == name; });
    // The end test has to come first, as the end iterator must not be dereferenced; `&*` then
    // turns the iterator into a plain pointer to the row.
    return found == table.end() ? nullptr : &*found;
}

}  // namespace zarn::app::dispatch
