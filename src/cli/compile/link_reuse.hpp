#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::cli::compile {

// What the last link of a build folder started from and what it left behind. While the inputs digest is
// the same and every output still has its digest, linking again would write the same files.
struct LinkRecord {
    std::string inputs;
    std::map<std::string, std::string> outputs;  // file name in the build folder -> content digest

    friend bool operator==(const LinkRecord&, const LinkRecord&) = default;
};

std::string link_record_json(const LinkRecord& record);
// None for a damaged or foreign document.
std::optional<LinkRecord> parse_link_record(std::string_view text);

// What the link, the conversions and the bootloader merge wrote: the ordinary files of the build folder
// named after the project ("<project>.elf", "<project>.hex", ...), with their content digests.
std::map<std::string, std::string> link_outputs(const std::filesystem::path& build_folder,
                                                std::string_view project_name);

// The record's outputs are all there, unchanged, and no output of that name is missing or new.
bool link_outputs_intact(const LinkRecord& record, const std::filesystem::path& build_folder,
                         std::string_view project_name);

}  // namespace zarn::cli::compile
