#pragma once

#include <memory>
#include <mutex>
#include <string_view>

namespace zarn::app::boards::package {

// Held while an import or a deletion changes the folders of one board id, so two of them never
// interleave their renames; different ids go on side by side.
class BoardIdLock {
public:
    explicit BoardIdLock(std::shared_ptr<std::mutex> mutex) : m_mutex(std::move(mutex)), m_guard(*m_mutex) {}

private:
    std::shared_ptr<std::mutex> m_mutex;
    std::lock_guard<std::mutex> m_guard;
};

BoardIdLock lock_board_id(std::string_view id);

}  // namespace zarn::app::boards::package
