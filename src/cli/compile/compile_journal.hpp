#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::cli::compile {

// The objects whose compiles may be running, listed in the build folder until those compiles end. A
// compile killed with the build (a cancelled background build, say) can leave its object half written
// yet newer than its source, with a complete dependency file beside it, which the next build would
// take as up to date. The next build removes what a journal still lists before it decides. Compiles
// that overlap list and end their objects from their own threads.
class CompileJournal {
public:
    // Removes the objects and dependency files an interrupted build left listed, then the list. Only
    // files inside `build_folder` are touched.
    static Result<CompileJournal> recover(const std::filesystem::path& build_folder);

    // Lists `objects` before their compiles start.
    Result<void> begin(const std::vector<std::filesystem::path>& objects);
    // Their compiles ended, by success or failure: a failing compiler leaves no object of its own.
    Result<void> end(const std::vector<std::filesystem::path>& objects);

private:
    explicit CompileJournal(std::filesystem::path file) : m_file(std::move(file)) {}
    Result<void> write() const;

    std::filesystem::path m_file;
    std::unique_ptr<std::mutex> m_mutex = std::make_unique<std::mutex>();
    std::set<std::filesystem::path> m_running;
};

}  // namespace zarn::cli::compile
