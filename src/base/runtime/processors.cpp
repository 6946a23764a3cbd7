#include "base/runtime/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace zarn::runtime {

unsigned available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A machine with more processors than the set holds cannot be asked this way; it counts them all.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace zarn::runtime
