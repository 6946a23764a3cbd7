#pragma once

// The size report's listing made without the size tool where the platform's size command is GNU
// binutils' `size -A` of one ELF file: starting the tool cost more processor time than everything else
// after the link.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::cli::compile {

// What `size -A` prints for the ELF image `elf` given as `file`: the sections it lists, with their sizes
// and addresses from the section headers, and their total. None unless the image is a well-formed
// little-endian 32-bit AVR or ARM executable or object all of whose sections are of the kinds whose
// listing is known (the tool's relocation, group and dynamic sections are not).
std::optional<std::string> system_v_size_listing(std::string_view file, std::string_view elf);

// The same for the size command `arguments` run in `directory`, when it is that tool (a program given by
// its path, named `size` or `...-size`) with exactly `-A` and one file that reads as such an image; none
// otherwise, and the tool runs.
std::optional<std::string> size_command_listing(const std::vector<std::string>& arguments,
                                                const std::filesystem::path& directory);

}  // namespace zarn::cli::compile
