/*
 * Keeps one process-wide set of registered folders behind a mutex and joins it with folders found
 * beside the running program. Registration fills the set once; a search before that yields just
 * the program's own folders.
 */
#include "app/forge/qualification_store/portable_roots.hpp"
#include "platform/fs/running_program.hpp"

#include <mutex>
#include <system_error>

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;

struct RegisteredRoots {
    std::mutex lock;
    std::optional<std::vector<fs::path>> roots;
};

RegisteredRoots& registered_roots() {
    static RegisteredRoots roots;
    return roots;
}

}  // namespace

void register_portable_qualification_roots(const fs::path& resources) {
    RegisteredRoots& record = registered_roots();
    std::lock_guard guard(record.lock);
    // The first registration wins, so a second call with another resource folder has no effect.
    if (!record.roots) {
        record.roots = std::vector<fs::path>{resources / "state" / "qualifications",
                                             resources / "resources" / "state" / "qualifications",
                                             resources / "qualifications"};
    }
}

std::optional<std::vector<fs::path>> registered_portable_qualification_roots() {
    RegisteredRoots& record = registered_roots();
    std::lock_guard guard(record.lock);
    // The copy is made while the lock is held, so callers can use it freely afterwards.
    return record.roots;
}

std::vector<fs::path> portable_qualification_search_roots() {
    std::vector<fs::path> roots;
    std::error_code error;
    // Links are resolved first, so the folder is the real one; on an error these three roots are
    // left out.
    const fs::path executable = fs::canonical(platform::fs::k_running_program_link, error);
    if (!error) {
        const fs::path folder = executable.parent_path();
        roots = {folder / "state" / "qualifications", folder / "resources" / "state" / "qualifications",
                 folder / "resources" / "qualifications"};
    }
    // This call takes the lock itself, so it must not be held here.
    if (const auto registered = registered_portable_qualification_roots()) {
        roots.insert(roots.end(), registered->begin(), registered->end());
    }
    return roots;
}

}  // namespace zarn::app::forge
