/*
 * Writes one error line for a compile that threw, the only place its reason is kept.
 */
#include "engine/pipeline/compile_worker/compile_worker.hpp"

#include "base/log/app_logger.hpp"

namespace zarn::engine::pipeline::detail {

void report_abnormal_compile_end(std::string_view what) {
    log::write(log::Level::error, "zarn_core::builder::demo",
               fmt::format("compile worker ended without a result: {}", what));
}

}  // namespace zarn::engine::pipeline::detail
