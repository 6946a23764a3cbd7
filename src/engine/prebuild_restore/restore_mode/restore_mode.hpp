#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The restore side of the prebuild restore guard: started by the build's last prebuild hook, it sets
// the write time of every recorded response file whose content is unchanged back to the recorded time.
namespace zarn::engine::prebuild_restore {

struct PrebuildRestoreReport {
    std::vector<std::string> notes;  // at most 16, each at most 256 bytes
    std::uint64_t restored = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t skipped = 0;

    friend bool operator==(const PrebuildRestoreReport&, const PrebuildRestoreReport&) = default;
};

// Appends a note cut to 256 bytes at a character boundary; dropped once the report holds 16.
void push_restore_note(PrebuildRestoreReport& report, std::string_view note);

// Restores what the manifest records; never fails. A manifest that is unreadable or refused as a
// whole touches nothing and leaves one note.
PrebuildRestoreReport run_prebuild_restore(const std::filesystem::path& manifest_path);

// "Zarn prebuild restore: restored=R, unchanged=U, skipped=S", then "\n- " and each note.
std::string prebuild_guard_summary(const PrebuildRestoreReport& report);

}  // namespace zarn::engine::prebuild_restore
