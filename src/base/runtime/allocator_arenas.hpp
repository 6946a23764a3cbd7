#pragma once

#include <cstddef>

namespace zarn::runtime {

// The allocator arenas a program's threads share, set before its first thread starts: one for each
// processor the process may run on, as many as can allocate side by side. The C library otherwise gives
// a new thread an arena of its own, up to eight per processor, and an arena keeps the pages of the blocks
// freed in it: a long session of pool threads that come and go spread its memory over ever more arenas,
// and the resident memory rose with every compile while the live blocks stayed the same.
std::size_t allocator_arena_bound();
void bound_allocator_arenas();

}  // namespace zarn::runtime
