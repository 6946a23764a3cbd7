#include "platform/shared_library/shared_library.hpp"

#include <dlfcn.h>

namespace zarn::platform {

namespace {

std::string loader_error() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::string& name) {
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return fail("Cannot load {}: {}", name, loader_error());
    }
    return SharedLibrary(handle);
}

SharedLibrary::~SharedLibrary() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
    }
}

Result<void*> SharedLibrary::address(const std::string& name) const {
    dlerror();
    void* found = dlsym(m_handle, name.c_str());
    if (found == nullptr) {
        return fail("Cannot find {} in a loaded library: {}", name, loader_error());
    }
    return found;
}

}  // namespace zarn::platform
