/*
 * Runs the duplicate-symbol check over a table of short compiler and linker outputs.
 */
#include "app/compile/link_conflicts/link_conflicts.hpp"

#include <gtest/gtest.h>

namespace zarn::app::compile {
namespace {

TEST(LinkConflicts, RecognisesDuplicateSymbolsOnly) {
    struct Case {
        std::string_view output;
        bool conflict;
    };
    // The second, third and fifth rows belong together: "first defined here" and the exit status
    // line each give false alone and true when both appear. The first row shows that "multiple
    // definition of" is enough without either.
    const Case cases[] = {
        {"sketch.ino.cpp.o: In function `setup':\nMULTIPLE DEFINITION OF `setup'\n", true},
        {"lib.cpp:3: first defined here\n", false},
        {"lib.cpp:3: First Defined Here\ncollect2: error: ld returned 1 exit status\n", true},
        {"sketch.ino:1:10: fatal error: Servo.h: No such file or directory\n", false},
        {"collect2: error: ld returned 1 exit status\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(detect_duplicate_symbol_link_error(c.output), c.conflict);
    }
}

}  // namespace
}  // namespace zarn::app::compile
