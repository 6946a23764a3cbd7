#include "base/runtime/allocator_arenas.hpp"

#include <malloc.h>

namespace zarn::runtime {

void bound_allocator_arenas() {
    // Refused only for a value the library does not take: then its default stays.
    (void)::mallopt(M_ARENA_MAX, static_cast<int>(k_allocator_arenas));
}

}  // namespace zarn::runtime
