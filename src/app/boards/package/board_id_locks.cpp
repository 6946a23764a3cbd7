#include "app/boards/package/board_id_locks.hpp"

#include <map>
#include <string>

namespace zarn::app::boards::package {

BoardIdLock lock_board_id(std::string_view id) {
    // Process-wide like the board caches: imports and deletions of one id come from any window.
    static std::mutex registry_lock;
    static std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> registry;
    std::shared_ptr<std::mutex> mutex;
    {
        std::lock_guard guard(registry_lock);
        std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = registry[std::string(id)];
        mutex = slot.lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            slot = mutex;
        }
    }
    return BoardIdLock(std::move(mutex));
}

}  // namespace zarn::app::boards::package
