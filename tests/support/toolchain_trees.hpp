#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::testing::toolchain_trees {

// A small toolchain root laid out like an installed arduino:avr 1.8.7 with avr-gcc 7.3.0 and avrdude
// 6.3.0, a managed CLI and ccache: every file a few bytes.
void make_avr_like_root(const std::filesystem::path& root);

inline constexpr std::string_view k_avr_platform = "packages/arduino/hardware/avr/1.8.7";

// Gives the platform of `make_avr_like_root` a Nano beside the Uno, both built by the same tools.
void add_nano_board(const std::filesystem::path& root);
inline constexpr std::string_view k_avr_gcc = "packages/arduino/tools/avr-gcc/7.3.0";

// installed.json text for one platform with the given "toolsDependencies" array text.
std::string installed_json(std::string_view architecture, std::string_view version, std::string_view tools);

// Overwrites one byte in place (same size and file), and moves the write time back an hour first so the
// change is visible even within one clock tick.
void flip_first_byte(const std::filesystem::path& file);

}  // namespace zarn::testing::toolchain_trees
