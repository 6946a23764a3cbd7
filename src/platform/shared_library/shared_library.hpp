#pragma once

#include <string>
#include <utility>

#include "base/error/error.hpp"

namespace zarn::platform {

// A shared library loaded at run time, for dependencies only some commands need: a program that
// links them starts without loading them (and everything they load in turn). Unloaded on destruction.
class SharedLibrary {
public:
    // `name` is the library's file name as the dynamic linker finds it ("libcurl.so.4").
    static Result<SharedLibrary> open(const std::string& name);

    SharedLibrary(SharedLibrary&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    SharedLibrary& operator=(SharedLibrary&&) = delete;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // The function `name`, as the pointer type `Function` (spelled `decltype(&(function))`).
    template <class Function>
    Result<Function> function(const std::string& name) const {
        void* const found = ZARN_TRY(address(name));
        return reinterpret_cast<Function>(found);
    }

private:
    explicit SharedLibrary(void* handle) : m_handle(handle) {}
    Result<void*> address(const std::string& name) const;

    void* m_handle = nullptr;
};

}  // namespace zarn::platform
