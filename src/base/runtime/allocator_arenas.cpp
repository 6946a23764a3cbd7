#include "base/runtime/allocator_arenas.hpp"

#include <malloc.h>

#include "base/runtime/processors.hpp"

namespace zarn::runtime {

std::size_t allocator_arena_bound() { return available_processors(); }

void bound_allocator_arenas() {
    // Refused only for a value the library does not take: then its default stays.
    (void)::mallopt(M_ARENA_MAX, static_cast<int>(allocator_arena_bound()));
}

}  // namespace zarn::runtime
