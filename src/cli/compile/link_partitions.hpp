#pragma once

// The link-time optimiser's partitions run side by side: the link's bare "-flto" given a job count,
// used for a program of several partitions once a link of both forms has given its toolchain the same
// program.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::cli::compile {

// The link `command` with its partitions run `jobs` at a time. None when it has no bare "-flto" or a
// "-flto=..." of its own, or when one job is all there is.
std::optional<std::vector<std::string>> with_partition_jobs(const std::vector<std::string>& command,
                                                            unsigned jobs);

// The same `command` writing every file named `<output_prefix>...` (the program, its map) as
// `<check_prefix>...` instead, so that it can run beside the original.
std::vector<std::string> with_outputs_moved(std::vector<std::string> command, std::string_view output_prefix,
                                            std::string_view check_prefix);

// An ELF file without the names of the optimiser's temporary files ("ccXXXXXX.ltrans0.o"), which its
// debugging information holds and every link picks anew.
std::string without_ltrans_names(std::string elf);

// How many partitions the optimiser made of the program in `elf`, as its debugging information names
// their temporary files ("ccXXXXXX.ltrans2.o"); 0 when it names none.
std::size_t partitions_named(std::string_view elf);

// What a toolchain's check answered: its links with and without the job count give the same program.
enum class PartitionVerdict { same, differs };

// Kept in place of an answer when a run that had to end before its check did stopped it: no answer, and no
// later such run tries again (each would pay for a check its processors cannot finish in time), while a run
// that may check after its answer still does.
inline constexpr std::string_view k_partition_check_stopped = "stopped";

std::string_view partition_verdict_text(PartitionVerdict verdict);
std::optional<PartitionVerdict> parse_partition_verdict(std::string_view text);

}  // namespace zarn::cli::compile
