#include "engine/backends/linux_worker/worker_scripts.hpp"

#include "platform/fs/file_access.hpp"

namespace zarn::engine::backends::linux_worker {

Result<void> write_worker_scripts(const std::filesystem::path& stage_folder) {
    ZARN_TRY(platform::fs::write_scratch_file(stage_folder / "product_worker.py", product_worker_script()));
    return platform::fs::write_scratch_file(stage_folder / "process_tree.py", process_tree_script());
}

}  // namespace zarn::engine::backends::linux_worker
