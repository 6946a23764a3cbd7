#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::tools::forge_qualify {

// The main window's socket of a running corvane, spoken to the way the web UI speaks to it.
class CorvaneSession {
public:
    // `url` is the "Listening on" address with its "#token=" part.
    static Result<CorvaneSession> connect(std::string_view url);
    CorvaneSession(CorvaneSession&&) noexcept;
    CorvaneSession& operator=(CorvaneSession&&) noexcept;
    ~CorvaneSession();

    // One command's result; its error text when corvane refused it. Events that arrive meanwhile are
    // dropped.
    Result<json::Value> call(std::string_view command, json::Object args);

private:
    struct Socket;
    explicit CorvaneSession(std::unique_ptr<Socket> socket);

    std::unique_ptr<Socket> m_socket;
    std::uint64_t m_next_id = 1;
};

}  // namespace zarn::tools::forge_qualify
