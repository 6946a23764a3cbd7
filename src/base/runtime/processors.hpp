#pragma once

namespace zarn::runtime {

// The processors this process may run on, at least 1: fewer than the machine has when it is pinned to
// some (taskset, a container's CPU set), where a thread or a child per machine processor only queues.
unsigned available_processors();

}  // namespace zarn::runtime
