#pragma once

// A page's window socket on a real loopback host, spoken to as the web UI does: calls by id, answers in
// any order, and the events that arrive meanwhile. The socket lives in the source file, so that the
// tests which use it do not each compile the WebSocket library.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/facilities.hpp"
#include "app/shell/loopback_host.hpp"
#include "base/json/value.hpp"

namespace zarn::testing {

class NoFacilities final : public app::shell::FacilityHandler {
public:
    void handle(app::shell::FacilityCall call, app::shell::CommandReply reply) override;
};

json::Object arguments(std::initializer_list<std::pair<std::string, json::Value>> members);

class Page {
public:
    explicit Page(app::shell::LoopbackHost& host);
    // The main window of a host in another process, by the port and token of its URL.
    Page(std::uint16_t port, std::string_view token);
    // The same by the "Listening on" line that names the URL; null for a line that names none.
    static std::unique_ptr<Page> of_listening_line(std::string_view line);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    void send(int id, std::string_view command, json::Object args);
    // A message written as given, for requests the typed form cannot express.
    void send_raw(std::string_view text);
    // Reads until the answer of `id` arrived.
    json::Value answer(int id);
    // Whether the answer to `id` has been read already.
    bool has_answer(int id) const { return m_answers.contains(id); }
    json::Value call(int id, std::string_view command, json::Object args);

    // Reads until `done` holds.
    void read_until(const std::function<bool()>& done);
    // Reads until the core shows this window a question of its own, and answers it as its document does
    // once the user clicked: the document read for its secret, then its answer sent with it.
    void answer_core_question(bool yes);
    // Reads until an event named `name` arrives whose payload text starts with `prefix`.
    void wait_for_event(std::string_view name, std::string_view prefix = {});
    void wait_for_serial_text(std::string_view text);

    const std::string& serial_text() const { return m_serial_text; }
    // Every "build-log" line so far, joined.
    const std::string& build_log() const { return m_build_log; }
    const std::vector<std::string>& progress_messages() const { return m_progress; }

    // Every event so far, name and payload, in arrival order.
    std::vector<std::pair<std::string, json::Value>> events;

private:
    struct Socket;

    void read_one();

    std::unique_ptr<Socket> m_socket;
    std::map<int, json::Value> m_answers;
    std::string m_serial_text;
    std::string m_build_log;
    std::vector<std::string> m_progress;
};

}  // namespace zarn::testing
