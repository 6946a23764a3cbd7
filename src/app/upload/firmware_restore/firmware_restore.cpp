/*
 * Writes a project's stored firmware back to its board. load_last_working_firmware copies the
 * recorded build into a fresh staging folder and returns a LastWorkingFirmware that owns the
 * folder and deletes it when destroyed. The restore command proves that copy against the record,
 * reserves the serial port, leases the toolchain and then runs the transport on the staged files.
 * Each step leaves on its first error, and the locks, the hold and the staging folder are released
 * by the destructors of the locals. Success is recorded only after the transport has finished.
 */
#include "app/upload/firmware_restore/firmware_restore.hpp"
#include "app/upload/artifact_gate/artifact_gate.hpp"

#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "app/accel/compile_state/prewarm_hotset.hpp"
#include "app/boards/passport_commands.hpp"
#include "app/compile/build_log/build_log.hpp"
#include "app/compile/foreground_guard/foreground_guard.hpp"
#include "app/compile/target_proof/target_proof.hpp"
#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"
#include "app/projects/last_working_version/firmware_snapshot.hpp"
#include "app/projects/last_working_version/version_reader.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "app/upload/firmware_restore/restore_device_gate.hpp"
#include "app/upload/upload_run/upload_request.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/fqbn/target_platform.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/processes/upload_session.hpp"
#include "engine/uploader/upload_transport.hpp"

namespace zarn::app::upload {
namespace fs = std::filesystem;
namespace lwv = projects::last_working_version;

namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

// Log lines and transport steps of a restore, as the build log shows them.
class RestoreSink final : public engine::uploader::UploadEventSink {
public:
    // Keeps a reference only, so the context must outlive the sink.
    explicit RestoreSink(const dispatch::CommandContext& context) : m_context(context) {}

    void log_line(std::string_view line) override {
        m_context.emit_event(compile::k_build_log_event, json::Value(line));
    }
    // The number is dropped: the event carries percentage 0.0 at each step, and only the message
    // shows how far the transport is.
    void progress(float, std::string_view message) override { progress_message(message); }
    void progress_message(std::string_view message) override {
        json::Object payload;
        payload.set("percentage", 0.0);
        payload.set("message", fmt::format("恢复上一个可用固件 · {}", message));
        m_context.emit_event(compile::k_build_progress_event, json::Value(std::move(payload)));
    }

private:
    const dispatch::CommandContext& m_context;
};

// Copies the version's firmware to temp_root/ZARNR/<12 hex digits>; the copy is sealed on its own and
// must list exactly the recorded segments, so the version's files are hashed only by the reader. The
// staging root and the staged build folder.
Result<std::pair<fs::path, fs::path>> stage_firmware_short_path(
    const fs::path& temp_root, const fs::path& firmware_folder,
    const records::UploadArtifactManifest& manifest,
    const projects::state_documents::LastWorkingVersion& record) {
    // The first 12 digits of a version 4 UUID come before its version digit, so they are all
    // random: 48 bits, which makes two restores sharing a folder very unlikely while the path
    // stays short.
    const std::string name = uuid::to_simple_text(ZARN_TRY(uuid::random_uuid_v4())).substr(0, 12);
    const fs::path staging_root = temp_root / k_restore_staging_folder / name;
    std::error_code error;
    fs::create_directories(staging_root, error);
    if (error) {
        return fail("无法创建短路径固件恢复暂存目录：{}", error.message());
    }
    // The steps sit in a lambda so that an early return from ZARN_TRY leaves only the lambda. All
    // failures then arrive at the one cleanup below; returning straight from the function would
    // leave the folder behind.
    const auto staged = [&]() -> Result<fs::path> {
        const auto snapshot = ZARN_TRY(lwv::snapshot_firmware_artifacts(
            firmware_folder, staging_root, manifest, record.environment.build_signature));
        if (snapshot.artifacts != record.firmware.artifacts) {
            return fail("暂存固件段与可用版本记录不一致");
        }
        return lwv::join_version_relative_path(staging_root, snapshot.build_directory);
    }();
    if (!staged) {
        // Reuses the error code merely to keep the removal from throwing; the caller gets the
        // staging error, not the result of the cleanup.
        fs::remove_all(staging_root, error);
        return fail("固件恢复短路径暂存失败：{}", staged.error().message);
    }
    // From here the caller owns the folder and has to see to its removal.
    return std::pair{staging_root, *staged};
}

// The serial operation lock for the transport: an ESP32 board must first prove it can take the firmware.
Result<engine::processes::SerialOperationHold> take_restore_port(
    dispatch::CommandContext& context, engine::processes::SerialOperationLock& serial_operation,
    RestoreSink& sink, std::string_view port, const engine::fqbn::BoardTarget& board,
    const fs::path& toolchain_root) {
    // The gate takes the lock itself and returns it still held, so this branch must not acquire it
    // as well. Other boards are not probed and need only the lock.
    if (engine::fqbn::is_esp32_ignoring_case(board)) {
        return run_restore_device_gate(context, serial_operation, port, board, toolchain_root,
                                       [&sink](std::string_view line) { sink.log_line(line); });
    }
    auto hold = engine::processes::try_acquire_serial_operation_lock(serial_operation);
    if (!hold) {
        return fail("恢复固件未开始：{}", engine::processes::k_serial_operation_busy_text);
    }
    return std::move(*hold);
}

// Returns the transport's log. The order of the locals matters, because they are destroyed in
// reverse: the session, lease and serial hold go first, then the staged folder, and the package
// gate after all of these.
Result<std::string> restore_last_working_firmware_upload(
    const BodyInput& input, engine::processes::SerialOperationLock& serial_operation,
    const NamedSerialPorts& named_ports) {
    dispatch::CommandContext& context = input.context;
    // The port rules of every upload, before anything is staged or held.
    const engine::uploader::UploadPort port =
        ZARN_TRY(engine::uploader::check_upload_port(input.arguments.text("port"), named_ports.ports()));
    accel::CompileAccelState& accel_state = *context.compile_accel;
    // Shared ownership lets other shared holders run alongside, while a thread that wants the gate
    // exclusively waits until this restore has returned.
    const std::shared_lock package_gate(accel_state.package_gate);
    const auto foreground_guard = compile::acquire_foreground_build_guard(accel_state);
    const fs::path store = ZARN_TRY(context.paths.desktop_data_root()) / lwv::k_last_working_version_folder;
    // Must stay a named local until the transport is done: `record`, `environment` and `build`
    // refer into it, and its destructor deletes the files being uploaded.
    const LastWorkingFirmware firmware = ZARN_TRY(load_last_working_firmware(
        store, ZARN_TRY(context.paths.temp_root()), input.arguments.text("projectPath")));
    const auto& record = firmware.record();
    const auto& environment = record.environment;
    const fs::path& build = firmware.staged_build_directory();
    // The record's board, decoded where it is read.
    const engine::fqbn::BoardTarget board = ZARN_TRY(engine::fqbn::BoardTarget::decode(environment.fqbn));
    // Done before the port is reserved, so a staged copy that does not match its record fails
    // without the board being contacted.
    ZARN_TRY(revalidate_upload_artifacts(build, board, environment.build_signature));
    const engine::sysroot::Sysroot sysroot{ZARN_TRY(context.paths.toolchain_root()), nullptr};
    RestoreSink sink(context);
    sink.log_line(
        fmt::format("[INFO] 上一个可用版本：上传清单、完整 FQBN、分区、地址与 SHA-256 "
                    "已重新通过门禁。\n[INFO] 恢复目标：{}\n",
                    environment.fqbn));
    // Held to the end of the function, which keeps the port reserved from the device gate through
    // the whole transport.
    const auto serial_hold =
        ZARN_TRY(take_restore_port(context, serial_operation, sink, port.name(), board, sysroot.root));
    const auto lease =
        ZARN_TRY(compile::start_target_toolchain_lease(context.target_preproofs->cache, sysroot.root, board))
            .lease;
    // Only a warning, because the stored firmware is sent as it is and not rebuilt; the toolchain
    // merely supplies the upload tools.
    if (lease.toolchain_identity != environment.toolchain_key) {
        sink.log_line(
            "[WARN] "
            "当前上传工具链与可用版本记录不同；固件本体保持原始哈希，上传仍使用当前已安装传输工具。\n");
    }
    auto session = ZARN_TRY(engine::processes::begin_upload_session(context.upload));
    // Checks the installed toolchain against the lease once more, since it may have changed after
    // the lease was taken. A mismatch stops the restore before anything is sent.
    if (auto same = engine::pipeline::revalidate_toolchain_identity(lease, sysroot.root, board); !same) {
        return fail("{}{}", k_identity_changed_prefix, same.error().message);
    }
    RestoreSink log_sink(context);
    // The transport's own flash probe is skipped: for an ESP32 board the gate in take_restore_port
    // has already compared the flash size. The port list is passed as a callable, so each call
    // reads the current ports and not the list checked at the start.
    const auto transported = ZARN_TRY(engine::uploader::run_upload_transport(
        sink, log_sink, sysroot, build, board, port, std::move(session.cancel),
        engine::uploader::PhysicalFlashProbe::skip, {.ports = [&] { return named_ports.ports(); }}));
    // Reached only after a successful transport, as ZARN_TRY returns on failure; a failed restore
    // therefore leaves neither this event nor the board success below.
    accel::record_hotset_event(accel_state, sysroot.root, board, std::nullopt, std::nullopt,
                               "restore-upload");
    boards::record_board_success(context, record.project.board_package_id, board,
                                 environment.core_version, records::BoardSuccessOperation::upload);
    return transported.log;
}

}  // namespace

// Takes over `staging_root` for deletion, so it must name a folder that nothing else uses.
LastWorkingFirmware::LastWorkingFirmware(projects::state_documents::LastWorkingVersion record,
                                         fs::path staging_root, fs::path staged_build_directory)
    : m_record(std::move(record)),
      m_staging_root(std::move(staging_root)),
      m_staged_build_directory(std::move(staged_build_directory)) {}

// std::exchange empties the source's root explicitly, because a moved-from path is valid but not
// guaranteed to be empty. Without that, the source's destructor could delete the folder that the
// new object now owns.
LastWorkingFirmware::LastWorkingFirmware(LastWorkingFirmware&& other) noexcept
    : m_record(std::move(other.m_record)),
      m_staging_root(std::exchange(other.m_staging_root, {})),
      m_staged_build_directory(std::move(other.m_staged_build_directory)) {}

// An empty root marks a moved-from value with nothing to delete. The error code overload is used
// because an exception leaving a destructor would end the program.
LastWorkingFirmware::~LastWorkingFirmware() {
    if (!m_staging_root.empty()) {
        std::error_code ignored;
        fs::remove_all(m_staging_root, ignored);
    }
}

Result<LastWorkingFirmware> load_last_working_firmware(const fs::path& store_root, const fs::path& temp_root,
                                                       std::string_view project_path) {
    // The reader has just verified every file of the version: it is not hashed again here.
    auto found = ZARN_TRY(lwv::read_last_working_version_metadata(store_root, project_path));
    // A version that cannot be read has already returned its own error above; an empty result here
    // means that the project has none stored.
    if (!found) {
        return fail("当前工程还没有‘上一个可用版本’");
    }
    const auto& record = found->record;
    const fs::path firmware_folder =
        ZARN_TRY(lwv::join_version_relative_path(found->folder, record.firmware.build_directory));
    // Target and signature are proved on the staged copy, by the gate right before the transport.
    const auto manifest = ZARN_TRY(observation::read_upload_artifact_manifest(firmware_folder));
    auto [staging_root, build] =
        ZARN_TRY(stage_firmware_short_path(temp_root, firmware_folder, manifest, record));
    // `record` refers into `found`, so its last use must come before this move. The two paths need
    // std::move as well, since structured bindings are not moved implicitly.
    return LastWorkingFirmware(std::move(found->record), std::move(staging_root), std::move(build));
}

dispatch::CommandBodies firmware_restore_command_bodies(
    engine::processes::SerialOperationLock& serial_operation, const NamedSerialPorts& named_ports) {
    return {
        {"restore_last_working_firmware",
         [&serial_operation, &named_ports](const BodyInput& input) -> CommandOutcome {
             auto restored = restore_last_working_firmware_upload(input, serial_operation, named_ports);
             if (!restored) {
                 return std::unexpected(json::Value(restored.error().message));
             }
             return json::Value(std::move(*restored));
         }},
    };
}

}  // namespace zarn::app::upload
