/*
 * Reads the running program's path from the kernel's link, with the non-throwing overload so that
 * failures come back as values.
 */
#include "platform/fs/running_program.hpp"

namespace zarn::platform::fs {

std::expected<std::filesystem::path, std::error_code> running_program() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink(k_running_program_link, error);
    if (error) {
        return std::unexpected(error);
    }
    return program;
}

}  // namespace zarn::platform::fs
