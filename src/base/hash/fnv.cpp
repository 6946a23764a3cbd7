/*
 * Hashes bytes one at a time, with the xor before the multiplication as FNV-1a requires.
 */
#include "base/hash/fnv.hpp"

namespace zarn::hash {

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        // Without the cast a byte such as 0xff could sign-extend and flip the upper bits too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace zarn::hash
