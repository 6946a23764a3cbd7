#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/dispatch/command_bodies.hpp"
#include "app/projects/state_documents/last_working_version.hpp"
#include "app/upload/serial_monitor/named_serial_ports.hpp"
#include "base/error/error.hpp"
#include "engine/processes/monitor_session.hpp"

namespace zarn::app::upload {

inline constexpr std::string_view k_restore_staging_folder = "ZARNR";

// The firmware of a project's last working version, verified and copied to a short staging folder of
// its own, which goes with this value.
class LastWorkingFirmware {
public:
    LastWorkingFirmware(projects::state_documents::LastWorkingVersion record,
                        std::filesystem::path staging_root, std::filesystem::path staged_build_directory);
    LastWorkingFirmware(LastWorkingFirmware&& other) noexcept;
    LastWorkingFirmware& operator=(LastWorkingFirmware&&) = delete;
    ~LastWorkingFirmware();

    const projects::state_documents::LastWorkingVersion& record() const { return m_record; }
    const std::filesystem::path& staged_build_directory() const { return m_staged_build_directory; }

private:
    projects::state_documents::LastWorkingVersion m_record;
    std::filesystem::path m_staging_root;  // empty once moved from
    std::filesystem::path m_staged_build_directory;
};

// The project's verified version with its firmware staged below `temp_root`/ZARNR.
Result<LastWorkingFirmware> load_last_working_firmware(const std::filesystem::path& store_root,
                                                       const std::filesystem::path& temp_root,
                                                       std::string_view project_path);

// restore_last_working_firmware: writes the stored firmware of the project's last working version to the
// board on `port` with the installed upload tools; nothing is compiled and no version is captured.
dispatch::CommandBodies firmware_restore_command_bodies(
    engine::processes::SerialOperationLock& serial_operation, const NamedSerialPorts& named_ports);

}  // namespace zarn::app::upload
