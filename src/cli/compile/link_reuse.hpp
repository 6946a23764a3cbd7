#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/compile/content_digest.hpp"

namespace zarn::cli::compile {

using KeptDigests = std::map<std::string, KeptDigest>;

// What the last link of a build folder started from and what it left behind. While the commands and the
// inputs' contents are the same and every output still has its content, linking again would write the
// same files.
struct LinkRecord {
    std::string commands;      // digest of the commands, the programs and the bootloader
    KeptDigests inputs;       // objects and archive, by path
    KeptDigests outputs;      // files the link, the conversions and the merge left, by name
    std::string size_command;  // the size report of the outputs: its command and what it printed
    std::string size_output;

    friend bool operator==(const LinkRecord&, const LinkRecord&) = default;
};

std::string link_record_json(const LinkRecord& record);
// None for a damaged or foreign document.
std::optional<LinkRecord> parse_link_record(std::string_view text);

// The digests of `files`; those of `known` serve for files that kept the version they were kept with.
KeptDigests kept_digests(const std::vector<std::string>& files, const KeptDigests& known);

// What the link, the conversions and the bootloader merge wrote: the ordinary files of the build folder
// named after the project ("<project>.elf", "<project>.hex", ...).
KeptDigests link_outputs(const std::filesystem::path& build_folder, std::string_view project_name,
                          const KeptDigests& known);

// The same files with the same contents; versions do not count.
bool same_contents(const KeptDigests& a, const KeptDigests& b);

// Linking again would give the outputs the record names, and they are all there unchanged.
bool link_is_current(const LinkRecord& record, std::string_view commands, const KeptDigests& inputs,
                     const std::filesystem::path& build_folder, std::string_view project_name);

// The conversions may run side by side: each is an objcopy run that reads the ELF file and writes an
// output of its own ("objcopy [options] <elf> <output>"), and no other one names that output. Otherwise
// one may read what an earlier one writes, and they run in order.
bool conversions_are_independent(const std::vector<std::vector<std::string>>& commands, std::string_view elf);

}  // namespace zarn::cli::compile
