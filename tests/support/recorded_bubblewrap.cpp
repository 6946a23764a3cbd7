/*
 * Puts a shell script named bwrap in a temporary folder and that folder first on PATH, so a lookup
 * of bwrap there finds the script. Each run of the script appends its process id and the box's
 * program to the file "boxes" and then execs the real bwrap with unchanged arguments. The query
 * methods parse that file afresh on each call, so it is the one channel between the script's runs
 * and the test.
 */
#include "tests/support/recorded_bubblewrap.hpp"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace zarn::testing {
namespace {

namespace stdfs = std::filesystem;

// The system's bubblewrap, as PATH finds it now.
stdfs::path system_bubblewrap() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const stdfs::path candidate = stdfs::path(folder) / "bwrap";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error("no bwrap on PATH");
}

}  // namespace

RecordedBubblewrap::RecordedBubblewrap() {
    // Looked up before PATH changes below: after that the search would find the script itself,
    // which would then exec itself without end.
    const stdfs::path real = system_bubblewrap();
    // The box's program is the argument after bubblewrap's "--"; exec keeps the recorded process.
    write_file(m_folder / "bwrap", "#!/bin/sh\n"
                                   "program=\nafter=\n"
                                   "for argument in \"$@\"; do\n"
                                   "  if [ -n \"$after\" ]; then program=$argument; break; fi\n"
                                   "  if [ \"$argument\" = -- ]; then after=1; fi\n"
                                   "done\n"
                                   "printf '%s %s\\n' \"$$\" \"$program\" >> '" +
                                       (m_folder / "boxes").string() + "'\n" + "exec '" + real.string() +
                                       "' \"$@\"\n");
    stdfs::permissions(m_folder / "bwrap", stdfs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // With no PATH the folder stands alone, as a trailing colon would add an empty entry, which
    // stands for the current folder.
    m_path.emplace("PATH", m_folder.path().string() + (path != nullptr ? ":" + std::string(path) : ""));
}

std::vector<RecordedBox> RecordedBubblewrap::boxes() const {
    std::vector<RecordedBox> boxes;
    // The script's first append creates the file, so a missing file means that no box was asked
    // for yet.
    if (!stdfs::exists(m_folder / "boxes")) {
        return boxes;
    }
    std::istringstream lines(read_file(m_folder / "boxes"));
    for (std::string line; std::getline(lines, line);) {
        // Only the first space separates, so a program path with spaces stays whole: "412 /opt/a
        // b" gives 412 and "/opt/a b".
        const std::size_t space = line.find(' ');
        boxes.push_back({static_cast<pid_t>(std::stol(line.substr(0, space))), line.substr(space + 1)});
    }
    return boxes;
}

std::vector<RecordedBox> RecordedBubblewrap::boxes_for(const stdfs::path& program) const {
    std::vector<RecordedBox> found;
    for (RecordedBox& box : boxes()) {
        if (box.program == program.string()) {
            found.push_back(std::move(box));
        }
    }
    return found;
}

}  // namespace zarn::testing
