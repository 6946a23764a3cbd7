#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/process/child_process.hpp"

namespace zarn::platform::process {

// Children that gave their caller its answer and still finish work of their own, which nothing the caller
// reads depends on: at most one per key (a build folder), owned until it ends. Whatever next works under
// the key ends that child first, and dropping the keeper ends every one: a tree kill and a reap, so
// no such child outlives its owner or is seen by the next work.
class AnsweredChildren {
public:
    AnsweredChildren();
    AnsweredChildren(const AnsweredChildren&) = delete;
    AnsweredChildren& operator=(const AnsweredChildren&) = delete;
    ~AnsweredChildren();

    // Owns `child` under `key`, after ending the one held there.
    void keep(const std::string& key, ChildProcess child);
    // Ends the child held under `key`, if any, and reaps it; one that ended already is only reaped.
    void end(const std::string& key);
    // Ends every child held.
    void end_all();

private:
    struct Held;

    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Held>> m_held;
};

}  // namespace zarn::platform::process
