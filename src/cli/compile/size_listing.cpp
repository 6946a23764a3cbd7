#include "cli/compile/size_listing.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "base/bytes/little_endian.hpp"
#include "engine/libraries/library_fs.hpp"

namespace zarn::cli::compile {

namespace {

using namespace std::string_view_literals;
using bytes::little_endian;

// ELF32, little-endian, version 1, no operating system's own extensions.
constexpr std::string_view k_identity = "\x7f" "ELF\x01\x01\x01\x00"sv;
constexpr std::size_t k_header_bytes = 52;
constexpr std::size_t k_section_header_bytes = 40;
constexpr std::size_t k_program_header_bytes = 32;
constexpr std::uint64_t k_relocatable = 1;
constexpr std::uint64_t k_executable = 2;
constexpr std::uint64_t k_machine_arm = 40;
constexpr std::uint64_t k_machine_avr = 83;
// A program header count that says the real one is elsewhere.
constexpr std::uint64_t k_extended_count = 0xffff;

constexpr std::uint64_t k_progbits = 1;
constexpr std::uint64_t k_symbol_table = 2;
constexpr std::uint64_t k_string_table = 3;
constexpr std::uint64_t k_note = 7;
constexpr std::uint64_t k_nobits = 8;
constexpr std::uint64_t k_init_array = 14;
constexpr std::uint64_t k_fini_array = 15;
constexpr std::uint64_t k_preinit_array = 16;
constexpr std::uint64_t k_arm_exidx = 0x70000001;
constexpr std::uint64_t k_arm_attributes = 0x70000003;

// A firmware's ELF file is far below this; a larger one is left to the tool.
constexpr std::size_t k_elf_limit = 64 * 1024 * 1024;

bool within(std::string_view bytes, std::uint64_t offset, std::uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

struct Section {
    std::uint64_t name = 0;
    std::uint64_t type = 0;
    std::uint64_t address = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t link = 0;
};

// The kinds of section the tool lists from their headers alone, as it was seen to: the others (relocations
// it folds into their sections, groups, dynamic linking's tables, other processors' own) are left to it.
bool known_kind(std::uint64_t type, std::uint64_t machine) {
    switch (type) {
    case k_progbits:
    case k_symbol_table:
    case k_string_table:
    case k_note:
    case k_nobits:
    case k_init_array:
    case k_fini_array:
    case k_preinit_array:
        return true;
    case k_arm_exidx:
    case k_arm_attributes:
        return machine == k_machine_arm;
    default:
        return false;
    }
}

// The name at `offset` of the section name table `names`: none unless it ends inside the table.
std::optional<std::string_view> section_name(std::string_view elf, const Section& names, std::uint64_t offset) {
    if (offset >= names.size) {
        return std::nullopt;
    }
    const std::string_view table = elf.substr(names.offset, names.size);
    const std::size_t end = table.find('\0', offset);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return table.substr(offset, end - offset);
}

struct Row {
    std::string_view name;
    std::uint64_t size = 0;
    std::uint64_t address = 0;
};

std::size_t digits(std::uint64_t value) {
    return fmt::formatted_size("{}", value);
}

std::string listing_text(std::string_view file, const std::vector<Row>& rows) {
    // The names alone size their column: the tool lets "section" and "Total" overflow it.
    std::size_t name_width = 0;
    std::size_t size_width = std::string_view("size").size();
    std::size_t address_width = std::string_view("addr").size();
    std::uint64_t total = 0;
    for (const Row& row : rows) {
        name_width = std::max(name_width, row.name.size());
        size_width = std::max(size_width, digits(row.size));
        address_width = std::max(address_width, digits(row.address));
        total += row.size;
    }
    size_width = std::max(size_width, digits(total));
    std::string text = fmt::format("{}  :\n{:<{}}   {:>{}}   {:>{}}\n", file, "section", name_width, "size",
                                   size_width, "addr", address_width);
    for (const Row& row : rows) {
        text += fmt::format("{:<{}}   {:>{}}   {:>{}}\n", row.name, name_width, row.size, size_width, row.address,
                            address_width);
    }
    text += fmt::format("{:<{}}   {:>{}}\n\n\n", "Total", name_width, total, size_width);
    return text;
}

}  // namespace

std::optional<std::string> system_v_size_listing(std::string_view file, std::string_view elf) {
    if (elf.size() < k_header_bytes || !elf.starts_with(k_identity)) {
        return std::nullopt;
    }
    const auto field = [&](std::size_t at, std::size_t width) { return little_endian(elf, at, width); };
    const std::uint64_t type = field(16, 2);
    const std::uint64_t machine = field(18, 2);
    const std::uint64_t program_headers = field(28, 4);
    const std::uint64_t section_headers = field(32, 4);
    const std::uint64_t program_header_count = field(44, 2);
    const std::uint64_t section_count = field(48, 2);
    const std::uint64_t names_index = field(50, 2);
    if ((type != k_relocatable && type != k_executable) || (machine != k_machine_arm && machine != k_machine_avr) ||
        field(20, 4) != 1 || field(40, 2) != k_header_bytes || field(46, 2) != k_section_header_bytes ||
        section_count == 0 || names_index == 0 || names_index >= section_count ||
        !within(elf, section_headers, section_count * k_section_header_bytes)) {
        return std::nullopt;
    }
    if (program_header_count != 0 &&
        (field(42, 2) != k_program_header_bytes || program_header_count == k_extended_count ||
         !within(elf, program_headers, program_header_count * k_program_header_bytes))) {
        return std::nullopt;
    }
    // The first header is the null section's; counts too large for the file header are kept in it.
    const std::string_view first = elf.substr(section_headers, k_section_header_bytes);
    if (std::ranges::any_of(first, [](char byte) { return byte != '\0'; })) {
        return std::nullopt;
    }
    std::vector<Section> sections;
    for (std::uint64_t index = 0; index < section_count; ++index) {
        const std::size_t at = section_headers + index * k_section_header_bytes;
        sections.push_back({field(at, 4), field(at + 4, 4), field(at + 12, 4), field(at + 16, 4), field(at + 20, 4),
                            field(at + 24, 4)});
    }
    const Section& names = sections[names_index];
    if (names.type != k_string_table || !within(elf, names.offset, names.size)) {
        return std::nullopt;
    }
    std::vector<std::string_view> labels(section_count);
    std::optional<std::uint64_t> symbol_names;
    for (std::uint64_t index = 1; index < section_count; ++index) {
        const Section& section = sections[index];
        const auto name = section_name(elf, names, section.name);
        if (!known_kind(section.type, machine) || !name || name->empty() ||
            (section.type != k_nobits && !within(elf, section.offset, section.size))) {
            return std::nullopt;
        }
        labels[index] = *name;
        if (section.type == k_symbol_table) {
            if (symbol_names || section.link >= section_count || sections[section.link].type != k_string_table) {
                return std::nullopt;
            }
            symbol_names = section.link;
        }
    }
    // The tool lists neither the section names nor the symbol table and its names.
    std::vector<Row> rows;
    for (std::uint64_t index = 1; index < section_count; ++index) {
        const Section& section = sections[index];
        if (index != names_index && index != symbol_names && section.type != k_symbol_table) {
            rows.push_back({labels[index], section.size, section.address});
        }
    }
    return listing_text(file, rows);
}

std::optional<std::string> size_command_listing(const std::vector<std::string>& arguments,
                                                const std::filesystem::path& directory) {
    if (arguments.size() != 3 || arguments[1] != "-A" || arguments[2].empty() || arguments[2].starts_with('-') ||
        arguments[2].starts_with('@')) {
        return std::nullopt;
    }
    // A program found on the search path, or not there at all, is left to run and to fail as it does.
    const std::filesystem::path program(arguments[0]);
    const std::string name = program.filename().string();
    if (!program.has_parent_path() || (name != "size" && !name.ends_with("-size")) ||
        ::access((directory / program).c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    const auto elf = engine::libraries::read_file_bounded(directory / arguments[2], k_elf_limit);
    return elf ? system_v_size_listing(arguments[2], *elf) : std::nullopt;
}

}  // namespace zarn::cli::compile
