#include "platform/process/answered_children.hpp"

#include <thread>

#include "platform/process/wakeup.hpp"

namespace zarn::platform::process {

// The thread that owns the child and reaps it as soon as it ends, so that none waits as a zombie for the
// next work under its key; raising `stop` makes it kill the child's tree first.
struct AnsweredChildren::Held {
    explicit Held(ChildProcess child)
        : reaper([this, owned = std::move(child)]() mutable { reap(std::move(owned)); }) {}
    ~Held() {
        stop.raise();
        reaper.join();
    }

    void reap(ChildProcess child) const {
        if (auto ended = child.wait_until(ChildProcess::Clock::time_point::max(), &stop); ended && *ended) {
            return;
        }
        (void)child.kill_tree();
        (void)child.wait();
    }

    Wakeup stop;
    std::thread reaper;
};

AnsweredChildren::AnsweredChildren() = default;

AnsweredChildren::~AnsweredChildren() {
    end_all();
}

void AnsweredChildren::keep(const std::string& key, ChildProcess child) {
    auto held = std::make_unique<Held>(std::move(child));
    std::unique_ptr<Held> earlier;
    const std::lock_guard lock(m_mutex);
    earlier = std::exchange(m_held[key], std::move(held));
}

void AnsweredChildren::end(const std::string& key) {
    std::unique_ptr<Held> ended;
    {
        const std::lock_guard lock(m_mutex);
        if (const auto found = m_held.find(key); found != m_held.end()) {
            ended = std::move(found->second);
            m_held.erase(found);
        }
    }
}

void AnsweredChildren::end_all() {
    std::map<std::string, std::unique_ptr<Held>> ended;
    const std::lock_guard lock(m_mutex);
    ended.swap(m_held);
}

}  // namespace zarn::platform::process
