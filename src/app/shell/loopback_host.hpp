#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/asset_table.hpp"
#include "app/shell/command_handler.hpp"
#include "app/shell/facilities.hpp"
#include "base/error/error.hpp"

namespace zarn::app::shell {

class ServedPicker;
class ServedConfirmation;

// The WebSocket close code of a window socket that a newer socket of the same window replaced; the
// page's bridge does not reconnect after it.
inline constexpr std::uint16_t k_replaced_socket_close_code = 4000;

// The largest message a window may send; a larger one ends its socket (close code 1009). The
// largest documents the commands take are 24 MiB (a project's stored baseline, an AI chat), and a
// document sent as an escaped JSON string may grow to twice its size.
inline constexpr std::size_t k_max_message_bytes = 64u * 1024 * 1024;

// How long the one large message read at a time may take to arrive: far more than a page needs to
// send the largest one over loopback.
inline constexpr std::chrono::milliseconds k_large_message_deadline{10'000};

// Connections that are not window sockets, held at once. Beyond it the oldest is closed, so that
// idle or half-sent requests cannot lock the page out; a browser keeps a few per window.
inline constexpr std::size_t k_max_http_connections = 128;

struct HostConfig {
    const AssetTable* assets = nullptr;
    // Ports tried in order before a random one; a port in use is skipped.
    std::vector<std::uint16_t> preferred_ports;
    // Image files below these folders are served under "/local-file/<absolute path>". The folders
    // need not exist yet: they are looked up on each request.
    std::vector<std::filesystem::path> local_file_roots;
    // A large message must arrive whole within this time of its reading starting; a sender that
    // stalls loses its turn (only one large message is read at a time) and its message is refused.
    std::chrono::milliseconds large_message_deadline = k_large_message_deadline;
};

// The loopback HTTP + WebSocket server between the page and the core. Serves the asset table over
// GET/HEAD on 127.0.0.1 and one WebSocket per window at "/ipc?window=<label>&token=<token>".
// Requests with a foreign Host, upgrades without the token or from a foreign Origin are refused.
// All network work happens on one event-loop thread of its own, which is also where the command
// and facility handlers are called.
class LoopbackHost final : public EventSink {
public:
    // Binds the listening socket and makes the launch token; serves nothing yet.
    static Result<std::unique_ptr<LoopbackHost>> bind(HostConfig config);
    ~LoopbackHost() override;
    LoopbackHost(const LoopbackHost&) = delete;
    LoopbackHost& operator=(const LoopbackHost&) = delete;

    // Lets a tab of the program that served this port before trade `previous_token` for this host's
    // token once, at POST "/handover". Only before `serve`.
    void hand_over_from(std::string previous_token);

    // Starts the event-loop thread. The handlers must outlive the host. `picker` and `confirmation`, in
    // browser mode, are served on the picker site ("localhost:PORT"); without them that site serves nothing.
    void serve(CommandHandler& commands, FacilityHandler& facilities, ServedPicker* picker = nullptr,
               ServedConfirmation* confirmation = nullptr);
    // Stops serving and joins the event-loop thread; also done on destruction.
    void stop();

    std::uint16_t port() const;
    const std::string& token() const;
    // Labels of the windows whose page is connected now.
    std::vector<std::string> connected_windows() const;
    // "http://127.0.0.1:PORT/#token=TOKEN"
    std::string url() const;

    void emit(std::string_view event, json::Value payload) override;
    void emit_to(std::string_view window, std::string_view event, json::Value payload) override;
    void emit_paced(std::string_view event, json::Value payload, std::function<void()> written) override;

    struct Impl;

private:
    explicit LoopbackHost(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}  // namespace zarn::app::shell
