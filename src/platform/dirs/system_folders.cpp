#include "platform/dirs/system_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dirs/user_dirs.hpp"

namespace zarn::platform::dirs {

namespace {

namespace fs = std::filesystem;

// The trees the system installs, configures and runs from; none of them holds a user's documents.
constexpr std::array<std::string_view, 16> k_system_trees{"bin",   "boot",   "dev", "etc",  "lib", "lib32",
                                                          "lib64", "libx32", "opt", "proc", "run", "sbin",
                                                          "srv",   "sys",    "usr", "var"};

// Below /run the login manager keeps each user's runtime folder and mounts each user's media.
constexpr std::array<std::string_view, 2> k_user_folders_in_run{"user", "media"};

std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path.lexically_normal()) {
        if (!part.empty()) {
            parts.push_back(part.string());
        }
    }
    return parts;
}

bool holds(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
    return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

bool in_system_tree(const std::vector<std::string>& parts) {
    if (parts.size() < 2 || parts[0] != "/" ||
        std::ranges::find(k_system_trees, parts[1]) == k_system_trees.end()) {
        return false;
    }
    return !(parts[1] == "run" && parts.size() >= 4 &&
             std::ranges::find(k_user_folders_in_run, parts[2]) != k_user_folders_in_run.end());
}

fs::path resolved_form(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    return error ? fs::absolute(path, error).lexically_normal() : resolved;
}

}  // namespace

bool is_system_folder(const fs::path& folder, const fs::path& home) {
    const std::vector<std::string> parts = components(folder);
    if (parts.size() <= 1) {
        return true;
    }
    return in_system_tree(parts) || (!home.empty() && holds(parts, components(home)));
}

FolderStanding folder_standing(const fs::path& folder) {
    const fs::path resolved = resolved_form(folder);
    const auto home = home_dir();
    if (is_system_folder(resolved, home ? resolved_form(*home) : fs::path())) {
        return FolderStanding::system_folder;
    }
    struct stat status {};
    if (::stat(resolved.c_str(), &status) == 0 && status.st_uid != ::geteuid()) {
        return FolderStanding::other_users;
    }
    return FolderStanding::users_own;
}

}  // namespace zarn::platform::dirs
