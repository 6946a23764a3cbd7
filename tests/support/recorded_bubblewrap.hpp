#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_environment.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {

// One box bubblewrap was asked to make: its process, which runs the box's program once released, and that
// program.
struct RecordedBox {
    pid_t pid = 0;
    std::string program;
};

// A stand-in for bubblewrap first on PATH that records each box it is asked to make and hands it to the
// system's bubblewrap in the same process: whether a start took a box made ahead shows as which box its
// child is, or as how many boxes were made for a program. It sets PATH, so it is made while no box is
// being made and before the boxes it watches are asked for (the environment is part of a held box's
// match).
class RecordedBubblewrap {
public:
    RecordedBubblewrap();

    // The boxes asked for so far, in order; the record of each is written before its box is made.
    std::vector<RecordedBox> boxes() const;
    // Those of them for `program`.
    std::vector<RecordedBox> boxes_for(const std::filesystem::path& program) const;

private:
    TempDir m_folder;
    std::optional<ScopedEnvironment> m_path;
};

}  // namespace zarn::testing
