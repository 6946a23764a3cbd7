/*
 * Counts each look and open under the exact name passed in, then forwards the call to the kernel's
 * disk unchanged. The folder handle is not part of the key, so a relative name is counted apart
 * from its full path.
 */
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/fs/disk.hpp"

namespace zarn::testing {

// The kernel's disk, counting the file layer's looks and opens by the path they name.
class CountingDisk final : public platform::fs::KernelDisk {
public:
    int look(int at, const char* name, struct stat& status, int flags) override {
        // Counted before the call, so failed looks count too.
        count(m_looks, name);
        return KernelDisk::look(at, name, status, flags);
    }
    int open(int at, const char* name, int flags, std::uint64_t resolve) override {
        count(m_opens, name);
        return KernelDisk::open(at, name, flags, resolve);
    }
    int looks_at(const std::filesystem::path& path) { return counted(m_looks, path); }
    int opens_of(const std::filesystem::path& path) { return counted(m_opens, path); }

private:
    void count(std::map<std::string, int>& counts, const char* name) {
        // Both maps share one lock, so calls may come from several threads.
        const std::lock_guard lock(m_mutex);
        ++counts[name];
    }
    int counted(std::map<std::string, int>& counts, const std::filesystem::path& path) {
        const std::lock_guard lock(m_mutex);
        // A path never seen gets a new entry of 0.
        return counts[path.string()];
    }

    std::mutex m_mutex;
    std::map<std::string, int> m_looks;
    std::map<std::string, int> m_opens;
};

}  // namespace zarn::testing
