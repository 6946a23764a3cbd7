// Loads the desktop module. GTK and WebKitGTK pull in well over a hundred libraries; a headless run
// does without them.
#include <dlfcn.h>

#include <filesystem>

#include "app/shell/desktop.hpp"
#include "platform/fs/running_program.hpp"

namespace zarn::app::shell {

namespace {

Result<const DesktopModule*> load_from_program_folder() {
    const auto program = platform::fs::running_program();
    if (!program) {
        return fail("Cannot find the running program: {}", program.error().message());
    }
    const std::filesystem::path path = program->parent_path() / k_desktop_module_name;
    // Never unloaded: the toolkit cannot be.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return fail("Cannot load the desktop module: {}", ::dlerror());
    }
    const auto* module = static_cast<const DesktopModule*>(::dlsym(handle, k_desktop_module_symbol));
    if (module == nullptr) {
        return fail("Cannot load the desktop module: {}", ::dlerror());
    }
    return module;
}

}  // namespace

Result<const DesktopModule*> load_desktop_module() {
    static const Result<const DesktopModule*> loaded = load_from_program_folder();
    return loaded;
}

}  // namespace zarn::app::shell
