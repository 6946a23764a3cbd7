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

// A path as the system resolves it: the deepest folder of it that exists, with its links resolved,
// and the names below it still to be made.
struct Resolution {
    fs::path existing = "/";
    std::vector<std::string> missing;
    // A name was looked up below /proc, or the links did not resolve.
    bool unstable = false;

    fs::path path() const {
        fs::path whole = existing;
        for (const std::string& name : missing) {
            whole /= name;
        }
        return whole;
    }
};

// As many links as the system follows in one path.
constexpr int k_link_limit = 40;

// Puts the names of `path` on the stack, the first on top, with their ".." as written: one after a
// link leads up from where the link led.
void push_names(std::vector<std::string>& pending, const fs::path& path) {
    std::vector<std::string> names;
    for (const fs::path& part : path.relative_path()) {
        if (!part.empty() && part != ".") {
            names.push_back(part.string());
        }
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
}

bool below_proc(const fs::path& folder) {
    const std::vector<std::string> parts = components(folder);
    return parts.size() >= 2 && parts[1] == "proc";
}

Resolution resolve(const fs::path& folder) {
    Resolution place;
    std::vector<std::string> pending;
    std::error_code error;
    push_names(pending, fs::absolute(folder, error));
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == "..") {
            if (place.missing.empty()) {
                place.existing = place.existing.parent_path();
            } else {
                place.missing.pop_back();
            }
            continue;
        }
        if (!place.missing.empty()) {
            place.missing.push_back(name);
            continue;
        }
        if (below_proc(place.existing)) {
            place.unstable = true;
            return place;
        }
        const fs::path next = place.existing / name;
        struct stat status {};
        if (::lstat(next.c_str(), &status) != 0) {
            place.missing.push_back(name);
        } else if (!S_ISLNK(status.st_mode)) {
            place.existing = next;
        } else {
            const fs::path target = fs::read_symlink(next, error);
            if (error || ++links > k_link_limit) {
                place.unstable = true;
                return place;
            }
            if (target.is_absolute()) {
                place.existing = "/";
            }
            push_names(pending, target);
        }
    }
    return place;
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
    const Resolution place = resolve(folder);
    const auto home = home_dir();
    if (place.unstable || is_system_folder(place.path(), home ? resolve(*home).path() : fs::path())) {
        return FolderStanding::system_folder;
    }
    struct stat status {};
    if (::stat(place.existing.c_str(), &status) != 0) {
        return FolderStanding::other_users;
    }
    const bool made_there = !place.missing.empty();
    if (status.st_uid != ::geteuid() && !(made_there && status.st_uid == 0)) {
        return FolderStanding::other_users;
    }
    return (status.st_mode & S_IWOTH) != 0 ? FolderStanding::open_to_others : FolderStanding::users_own;
}

}  // namespace zarn::platform::dirs
