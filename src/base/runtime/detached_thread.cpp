/*
 * Starts a named thread that nobody joins, with a stack size chosen by the caller. Name and body
 * travel in one heap record, which the new thread frees if it starts and the caller frees if it
 * does not.
 */
#include "base/runtime/detached_thread.hpp"

#include <pthread.h>

#include <memory>
#include <string>
#include <system_error>

namespace zarn::runtime {

namespace {

struct ThreadStart {
    std::string name;
    std::move_only_function<void()> body;
};

void* run_thread_start(void* argument) {
    // Takes ownership first, so the record and the body are destroyed on this thread once the body
    // returns.
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    pthread_setname_np(pthread_self(), start->name.c_str());
    start->body();
    return nullptr;
}

// The pthread calls return their error code instead of setting errno, so it is passed in.
Error os_error(int code) {
    return Error{std::system_category().message(code) + " (os error " + std::to_string(code) + ")"};
}

}  // namespace

Result<void> spawn_detached_thread(std::string_view name, std::size_t stack_bytes,
                                   std::move_only_function<void()> body) {
    // Linux allows 15 bytes plus the terminator and rejects a longer name outright, which would
    // leave the thread without it.
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::string(name.substr(0, 15)), std::move(body)});
    pthread_attr_t attributes;
    if (const int status = pthread_attr_init(&attributes); status != 0) {
        return std::unexpected(os_error(status));
    }
    int status = pthread_attr_setstacksize(&attributes, stack_bytes);
    if (status == 0) {
        status = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    }
    pthread_t thread{};
    if (status == 0) {
        status = pthread_create(&thread, &attributes, run_thread_start, start.get());
    }
    // Reached on success and failure alike; a thread already created does not depend on the
    // attributes.
    pthread_attr_destroy(&attributes);
    if (status != 0) {
        return std::unexpected(os_error(status));
    }
    // The thread owns the start record from here on.
    (void)start.release();
    return {};
}

}  // namespace zarn::runtime
