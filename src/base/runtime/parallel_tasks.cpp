#include "base/runtime/parallel_tasks.hpp"

#include <algorithm>

namespace zarn::runtime {

namespace {

constexpr std::size_t k_max_workers = 8;
constexpr std::size_t k_unknown_parallelism = 4;

}  // namespace

std::size_t parallel_worker_count(std::size_t available, std::size_t task_count) {
    const std::size_t parallelism =
        available == 0 ? k_unknown_parallelism : std::min(available, k_max_workers);
    return std::max<std::size_t>(1, std::min(parallelism, task_count));
}

}  // namespace zarn::runtime
