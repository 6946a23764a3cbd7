/*
 * Prepares a second form of a link command, with a job count and with its outputs moved, and reads
 * the optimiser's temporary file names out of an ELF file's raw bytes. The names are found by a
 * plain search for ".ltrans", without parsing the ELF structure.
 */
#include "cli/compile/link_partitions.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

namespace zarn::cli::compile {

std::optional<std::vector<std::string>> with_partition_jobs(const std::vector<std::string>& command,
                                                            unsigned jobs) {
    const auto bare = std::ranges::find(command, "-flto");
    // The limit of 2 turns away a count of 0 as well as 1.
    if (jobs < 2 || bare == command.end()) {
        return std::nullopt;
    }
    // A "-flto=..." of the recipe's own decides how the partitions run.
    if (std::ranges::any_of(command, [](const std::string& word) { return word.starts_with("-flto="); })) {
        return std::nullopt;
    }
    std::vector<std::string> parallel = command;
    parallel[static_cast<std::size_t>(bare - command.begin())] = fmt::format("-flto={}", jobs);
    return parallel;
}

std::vector<std::string> with_outputs_moved(std::vector<std::string> command, std::string_view output_prefix,
                                            std::string_view check_prefix) {
    for (std::string& word : command) {
        // The search goes on behind the inserted text, so a new prefix that contains the old one
        // is not replaced again.
        for (std::size_t at = 0; (at = word.find(output_prefix, at)) != std::string::npos;
             at += check_prefix.size()) {
            word.replace(at, output_prefix.size(), check_prefix);
        }
    }
    return command;
}

std::string without_ltrans_names(std::string elf) {
    constexpr std::string_view k_suffix = ".ltrans";
    for (std::size_t at = 0; (at = elf.find(k_suffix, at)) != std::string::npos; at += k_suffix.size()) {
        // The name is "cc" and six characters before the suffix; the check for 8 keeps `at - 8`
        // from wrapping. In "ccA1b2C3.ltrans0.o" the suffix is at 8, and characters 2 to 7 become
        // "XXXXXX". The length stays the same, so no other byte moves.
        if (at >= 8 && elf.compare(at - 8, 2, "cc") == 0) {
            elf.replace(at - 6, 6, "XXXXXX");
        }
    }
    return elf;
}

std::size_t partitions_named(std::string_view elf) {
    constexpr std::string_view k_suffix = ".ltrans";
    // A set, because the same temporary file may be named several times and counts once.
    std::set<std::string_view> numbers;
    for (std::size_t at = 0; (at = elf.find(k_suffix, at)) != std::string_view::npos; at += k_suffix.size()) {
        if (at < 8 || elf.compare(at - 8, 2, "cc") != 0) {
            continue;
        }
        const std::size_t digits = at + k_suffix.size();
        std::size_t end = digits;
        while (end < elf.size() && std::isdigit(static_cast<unsigned char>(elf[end]))) {
            ++end;
        }
        // Needs a digit and then ".o": "ccA1b2C3.ltrans.o" and "ccA1b2C3.ltrans3.c" do not count.
        if (end > digits && elf.substr(end, 2) == ".o") {
            numbers.insert(elf.substr(digits, end - digits));
        }
    }
    return numbers.size();
}

std::string_view partition_verdict_text(PartitionVerdict verdict) {
    return verdict == PartitionVerdict::same ? "same" : "differs";
}

std::optional<PartitionVerdict> parse_partition_verdict(std::string_view text) {
    if (text == "same") {
        return PartitionVerdict::same;
    }
    if (text == "differs") {
        return PartitionVerdict::differs;
    }
    return std::nullopt;
}

}  // namespace zarn::cli::compile
