#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/fs/file_access.hpp"

namespace zarn::engine::fast_relink {

// What one run over a build's rows asks the file system about their inputs, each question asked once:
// the rows share their toolchain root and working folder and most of their headers, and asking again
// for every row costs more than the rest of the run's tests. Made for one relink (or one priming) and
// dropped with it, so no answer outlives the run that looked; its threads may share it.
class InputFacts {
public:
    explicit InputFacts(const std::filesystem::path& toolchain_root);

    // The canonical toolchain root; none unless it is a folder that is itself no link.
    const std::optional<std::filesystem::path>& toolchain_base() const { return m_base; }
    // A row's working-folder text as a real folder below the toolchain root (`resolve_relative_to_base`).
    std::optional<std::filesystem::path> working_folder(std::string_view directory);
    // The modification time of an ordinary file, links followed; none for anything else.
    std::optional<platform::fs::uint128> regular_file_time(const std::string& path);
    std::optional<platform::fs::uint128> regular_file_time(const std::filesystem::path& path) {
        return regular_file_time(path.native());
    }

    // A prerequisite as a depfile names it, below `folder` when relative: the text `folder / named` has,
    // joined without taking either apart, which for a Core's hundreds of prerequisites costs more than
    // looking their times up.
    static std::string input_path(const std::filesystem::path& folder, std::string_view named);

private:
    std::filesystem::path m_root;
    std::optional<std::filesystem::path> m_base;
    std::mutex m_mutex;
    std::map<std::string, std::optional<std::filesystem::path>, std::less<>> m_folders;
    std::unordered_map<std::string, std::optional<platform::fs::uint128>> m_times;  // by native path text
};

}  // namespace zarn::engine::fast_relink
