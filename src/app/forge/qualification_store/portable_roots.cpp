#include "app/forge/qualification_store/portable_roots.hpp"

#include <mutex>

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
    if (!record.roots) {
        record.roots = std::vector<fs::path>{resources / "state" / "qualifications",
                                             resources / "resources" / "state" / "qualifications",
                                             resources / "qualifications"};
    }
}

std::optional<std::vector<fs::path>> registered_portable_qualification_roots() {
    RegisteredRoots& record = registered_roots();
    std::lock_guard guard(record.lock);
    return record.roots;
}

}  // namespace zarn::app::forge
