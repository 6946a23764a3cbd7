#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash/siphash.hpp"
#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::libraries {

// Whether the file system folds letter case in names. Linux file systems keep case, so two
// folders that differ only in case are two folders and keep two keys.
enum class NameCase { kept, folded };

// The key under which two library folders are the same folder: the path text with forward
// slashes, lower-cased only where the file system folds case.
std::string path_key(const std::filesystem::path& path, NameCase name_case = NameCase::kept);

// The board's base with its tokens joined by "_" ("arduino:avr:nano:cpu=x" gives "arduino_avr_nano").
std::string base_fqbn_key(const fqbn::BoardTarget& board);

// Canonical paths (the input where canonicalisation fails), sorted by their Unicode lower-cased
// text, without repeats. Repeats are judged by `name_case`, so case-distinct folders both stay.
std::vector<std::filesystem::path> canonicalize_and_sort_paths(
    const std::vector<std::filesystem::path>& paths, NameCase name_case = NameCase::kept);

// Comparison text of a library path: forward slashes, a Windows extended-length prefix removed
// ("//?/UNC/" becomes "//"), ASCII letters lower-cased.
std::string normalize_library_text_path(std::string_view text);

// Feeds the 64-bit cache keys: texts end with one 0xFF byte so neighbours cannot run together.
class KeyHasher {
public:
    KeyHasher() : m_hasher(hash::SipRounds::siphash_1_3) {}
    void text(std::string_view value);
    void byte(std::uint8_t value) { m_hasher.update_u8(value); }
    void u64(std::uint64_t value) { m_hasher.update_u64_le(value); }
    // The byte count as a u64, then the bytes.
    void blob(std::string_view bytes) {
        u64(bytes.size());
        m_hasher.update(bytes);
    }
    // A 128-bit little-endian number whose upper half is zero or given.
    void u128(std::uint64_t low, std::uint64_t high = 0);
    std::uint64_t finish() const { return m_hasher.finish(); }

private:
    hash::SipHasher m_hasher;
};

// Lower-case hexadecimal without leading zeros.
std::string short_hash_text(std::uint64_t value);

// A folder list as one log text: each path in double quotes with backslashes and quotes escaped,
// separated by ", " inside square brackets.
std::string debug_path_list(const std::vector<std::filesystem::path>& paths);

// A path as log lines show it.
std::string display_text(const std::filesystem::path& path);

}  // namespace zarn::engine::libraries
