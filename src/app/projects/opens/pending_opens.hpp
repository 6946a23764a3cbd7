#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/command_bodies.hpp"
#include "base/json/value.hpp"

namespace zarn::app::projects {

// One project open waiting for the page.
struct PendingProjectOpen {
    std::string request_id;  // a random version-4 UUID, hyphenated
    std::string path;
    std::string source;  // "cold-start" for everything queued at start-up

    friend bool operator==(const PendingProjectOpen&, const PendingProjectOpen&) = default;
};

inline constexpr std::string_view k_cold_start_source = "cold-start";

// The project opens the page has not acknowledged yet, oldest first. Filled once at start-up; only
// acknowledging removes entries, so a page that reloads sees the rest again.
class ProjectOpenState {
public:
    explicit ProjectOpenState(std::vector<PendingProjectOpen> entries = {}) : m_entries(std::move(entries)) {}

    std::vector<PendingProjectOpen> pending() const;
    // Removes every entry whose id equals `request_id` with surrounding white space trimmed.
    void acknowledge(std::string_view request_id);

private:
    mutable std::mutex m_mutex;
    std::vector<PendingProjectOpen> m_entries;
};

// The project file one command-line argument names (a plain path, a file: URL or a zarn: link with a
// path parameter), joined to `base_directory` when relative; none for options and other files.
std::optional<std::filesystem::path> project_path_of_argument(std::string_view argument,
                                                              const std::filesystem::path& base_directory);

using RequestIdSource = std::function<std::string()>;

// A fresh random version-4 UUID, hyphenated.
std::string random_request_id();

// The opens a start asks for: every argument examined in order (the program path falls out by its
// extension); a path equal to an earlier one is dropped.
std::vector<PendingProjectOpen> queue_startup_project_opens(
    std::span<const std::string> arguments, const std::filesystem::path& base_directory,
    const RequestIdSource& make_request_id = random_request_id);

// {"requestId", "path", "source"} in this order.
json::Value serialize_pending_project_open(const PendingProjectOpen& open);

// The commands of opens from outside: the two preparations, and `drain_pending_project_opens` and
// `acknowledge_project_open` over `state`, which must outlive the table.
dispatch::CommandBodies project_open_command_bodies(ProjectOpenState& state);

}  // namespace zarn::app::projects
