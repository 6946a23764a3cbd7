#pragma once

#include <string>

#include "platform/process/child_process.hpp"

namespace zarn::testing {

// An Xvfb of one test, on a display number of its own, that serves every client until the test ends.
// Xvfb's own choice (-displayfd alone) takes the lowest number without a lock, so two tests starting side
// by side could land on one; a number per process, taken only when the server holds all its sockets,
// keeps tests run in parallel apart.
class XDisplay {
public:
    // Starts Xvfb with one screen of `screen` (as "1280x1024x24"); the error says why none started.
    static Result<XDisplay> start(const std::string& screen);

    // As DISPLAY names it: ":N".
    const std::string& name() const { return m_name; }

private:
    XDisplay(platform::process::ChildProcess server, std::string name)
        : m_server(std::move(server)), m_name(std::move(name)) {}

    platform::process::ChildProcess m_server;
    std::string m_name;
};

}  // namespace zarn::testing
