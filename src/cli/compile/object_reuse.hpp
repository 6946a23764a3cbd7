#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs/disk.hpp"

namespace zarn::cli::compile {

// The first rule of a Make dependency file as the compiler writes it (-MMD): its target and
// prerequisites, with continuation lines joined and "\ " read as a blank inside a name.
struct DependencyRule {
    std::string target;
    std::vector<std::string> prerequisites;
};

std::optional<DependencyRule> parse_dependency_rule(std::string_view text);

// The dependency file the compiler writes beside an object: "x.cpp.o" -> "x.cpp.d".
std::filesystem::path dependency_file_of(const std::filesystem::path& object);

// The looks one build takes at the sources and headers its dependency files name: each path outside the
// folders the build writes is looked at once, since every object's dependency file repeats the core's and
// the toolchain's headers. The build judges its inputs as they were at its start, so a first look is as
// good as a later one; what the build writes (its objects, its copies of the sketch, the cache's
// entries) changes between two looks and is looked at each time. Lives for one build; safe from the
// build's threads.
class PrerequisiteLooks {
public:
    explicit PrerequisiteLooks(std::vector<std::filesystem::path> written_folders);
    PrerequisiteLooks(const PrerequisiteLooks&) = delete;
    PrerequisiteLooks& operator=(const PrerequisiteLooks&) = delete;

    // What `disk::entry(path, Links::follow)` answers, the first time asked for that path.
    platform::fs::disk::Entry entry(const std::filesystem::path& path);

private:
    bool written(const std::filesystem::path& path) const;

    std::vector<std::filesystem::path> m_written_folders;  // lexically normal
    std::mutex m_mutex;
    std::unordered_map<std::string, platform::fs::disk::Entry> m_entries;
};

// An object can be reused when it is not older than its source, its dependency file names it and
// every prerequisite exists and is not newer than the object.
bool object_is_up_to_date(const std::filesystem::path& source, const std::filesystem::path& object,
                          PrerequisiteLooks& looks);

}  // namespace zarn::cli::compile
