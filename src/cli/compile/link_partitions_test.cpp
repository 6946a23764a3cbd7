/*
 * Checks the rewriting of link commands on word lists, and the search for temporary file names on
 * short byte strings that stand in for ELF files. No compiler or linker runs.
 */
#include "cli/compile/link_partitions.hpp"

#include <gtest/gtest.h>

namespace zarn::cli::compile {
namespace {

using Words = std::vector<std::string>;

TEST(LinkPartitions, GivesOnlyTheBareOptimiserFlagAJobCount) {
    struct Case {
        const char* name;
        Words command;
        unsigned jobs;
        std::optional<Words> parallel;
    };
    // An expected `nullopt` means that no parallel form exists. The last row shows that "-flto" is
    // matched as a whole word and "-flto=" by its equals sign, so "-flto-partition=one" is
    // neither.
    const std::vector<Case> cases{
        {"the recipe's link", {"avr-gcc", "-Os", "-flto", "-fuse-linker-plugin", "-o", "b/x.elf"}, 4,
         Words{"avr-gcc", "-Os", "-flto=4", "-fuse-linker-plugin", "-o", "b/x.elf"}},
        {"one job", {"avr-gcc", "-flto", "-o", "b/x.elf"}, 1, std::nullopt},
        {"no link-time optimisation", {"avr-gcc", "-Os", "-o", "b/x.elf"}, 4, std::nullopt},
        {"a job count of the recipe's own", {"gcc", "-flto", "-flto=2", "-o", "x.elf"}, 4, std::nullopt},
        {"the jobserver", {"gcc", "-flto=jobserver", "-o", "x.elf"}, 4, std::nullopt},
        {"a word that only starts like it", {"gcc", "-flto-partition=one", "-o", "x.elf"}, 4, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(with_partition_jobs(row.command, row.jobs), row.parallel);
    }
}

TEST(LinkPartitions, MovesEveryOutputNamedAfterTheProgram) {
    // The map's path is replaced inside a longer word. The object under "/b/sketch/" stays, since
    // "/b/s.ino." does not occur in it.
    EXPECT_EQ(with_outputs_moved({"gcc", "-Wl,-Map,/b/s.ino.map", "-o", "/b/s.ino.elf", "/b/sketch/s.ino.cpp.o",
                                  "/b/core/core.a", "-L/b"},
                                 "/b/s.ino.", "/b/partitions/s.ino."),
              (Words{"gcc", "-Wl,-Map,/b/partitions/s.ino.map", "-o", "/b/partitions/s.ino.elf",
                     "/b/sketch/s.ino.cpp.o", "/b/core/core.a", "-L/b"}));
}

TEST(LinkPartitions, TellsProgramsApartButForTheOptimisersTemporaryNamesAndCountsTheirPartitions) {
    using namespace std::string_literals;
    // The `s` suffix keeps the bytes behind each "\0", and the split after "\x7f" keeps the "E"
    // from being read as another hex digit.
    const std::string program = "\x7f" "ELF\0/tmp/ccA1b2C3.ltrans0.o\0code"s;
    EXPECT_EQ(without_ltrans_names(program), without_ltrans_names("\x7f" "ELF\0/tmp/ccZzYy09.ltrans0.o\0code"s));
    // One changed byte outside the temporary name still tells the programs apart.
    EXPECT_NE(without_ltrans_names(program), without_ltrans_names("\x7f" "ELF\0/tmp/ccZzYy09.ltrans0.o\0coda"s));
    EXPECT_EQ(partitions_named(program), 1U);
    // The numbers 0, 1 and 12 count; the second 0, the name without a number and the ".c" file do
    // not.
    EXPECT_EQ(partitions_named("/tmp/ccA1b2C3.ltrans0.o\0/tmp/ccA1b2C3.ltrans1.o\0/tmp/ccA1b2C3.ltrans0.o\0"
                               "/tmp/ccA1b2C3.ltrans12.o\0/tmp/ccA1b2C3.ltrans.o\0/tmp/ccA1b2C3.ltrans3.c"s),
              3U);
    EXPECT_EQ(partitions_named("no partitions"), 0U);
    EXPECT_EQ(parse_partition_verdict(partition_verdict_text(PartitionVerdict::differs)), PartitionVerdict::differs);
    EXPECT_EQ(parse_partition_verdict(partition_verdict_text(PartitionVerdict::same)), PartitionVerdict::same);
    // Only the whole word is an answer, not a beginning of it.
    EXPECT_EQ(parse_partition_verdict("sam"), std::nullopt);
}

}  // namespace
}  // namespace zarn::cli::compile
