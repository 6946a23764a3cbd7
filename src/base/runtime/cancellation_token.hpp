#pragma once

#include <memory>

#include "base/runtime/watch.hpp"

namespace zarn::runtime {

// A one-way cancel flag shared by every copy, with change notification. Once cancelled it stays
// cancelled.
class CancellationToken {
public:
    CancellationToken() : m_sender(std::make_shared<WatchSender<bool>>(false)) {}

    // Sets the flag and wakes every receiver; true when this call was the one that set it.
    bool cancel() { return !m_sender->exchange(true); }

    bool is_cancelled() const { return m_sender->current(); }

    WatchReceiver<bool> subscribe() const { return m_sender->subscribe(); }

private:
    std::shared_ptr<WatchSender<bool>> m_sender;
};

}  // namespace zarn::runtime
