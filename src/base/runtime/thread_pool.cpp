#include "base/runtime/thread_pool.hpp"

#include <pthread.h>

namespace zarn::runtime {

ThreadPool::ThreadPool(std::string name, std::size_t max_threads)
    : m_name(std::move(name)), m_max_threads(max_threads == 0 ? 1 : max_threads) {}

ThreadPool::~ThreadPool() {
    std::deque<std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_jobs);
    }
    m_wake.notify_all();
    dropped.clear();  // Outside the lock: dropping a job may wake its waiter.
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void ThreadPool::execute(std::move_only_function<void()> job) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return;
    }
    m_jobs.push_back(std::move(job));
    // Idle workers may not have picked up earlier jobs yet, so a job gets a new worker unless an idle one
    // is left over for it.
    if (m_jobs.size() > m_idle && m_threads.size() < m_max_threads) {
        m_threads.emplace_back([this] { work(); });
        // Thread names are limited to 15 bytes by the kernel.
        pthread_setname_np(m_threads.back().native_handle(), m_name.substr(0, 15).c_str());
    }
    m_wake.notify_one();
}

void ThreadPool::work() {
    std::unique_lock lock(m_mutex);
    while (true) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
        if (m_stopping) {
            return;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}

}  // namespace zarn::runtime
