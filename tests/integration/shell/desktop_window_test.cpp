// The desktop window under Xvfb: its title, size, minimum size and a screenshot of the page.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/x_display.hpp"

namespace zarn {
namespace {

using platform::process::ChildProcess;

// The window is looked up by this exact text, so it has to match the title the test host sets,
// including the middle dot.
constexpr std::string_view k_title = "Zarn LAB · shell test host";
// An upper bound for slow machines rather than a delay: polling stops as soon as its condition
// holds.
constexpr auto k_patience = std::chrono::seconds(90);

ChildProcess start(platform::process::ProcessCommand command) {
    auto child = ChildProcess::spawn(command);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    return std::move(*child);
}

// Stands in for the main window's page on the host's WebSocket.
class PageSocket {
public:
    // Connects, then upgrades. Beast builds the upgrade request itself, so the Origin header has
    // to be added by a decorator set before the handshake. No error codes are passed, so a refused
    // connection or upgrade throws and ends the test.
    PageSocket(std::uint16_t port, const std::string& token) : m_socket(m_io) {
        namespace asio = boost::asio;
        m_socket.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        const std::string origin = fmt::format("http://127.0.0.1:{}", port);
        m_socket.set_option(boost::beast::websocket::stream_base::decorator(
            [origin](boost::beast::websocket::request_type& request) {
                request.set(boost::beast::http::field::origin, origin);
            }));
        m_socket.handshake(fmt::format("127.0.0.1:{}", port), "/ipc?window=main&token=" + token);
    }

    void send(std::string_view text) { m_socket.write(boost::asio::buffer(text)); }

    // Blocks until one whole message has arrived. Text that is not JSON becomes a default value,
    // which then fails the caller's comparison.
    json::Value receive() {
        boost::beast::flat_buffer buffer;
        m_socket.read(buffer);
        return json::parse(boost::beast::buffers_to_string(buffer.data())).value_or(json::Value());
    }

private:
    // Declared before the socket, which is built on it and must be destroyed first.
    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_socket;
};

// Runs `command` until its output matches `pattern` or patience runs out; the last output.
std::string poll_output(const std::string& command, const std::regex& pattern) {
    // Lives outside the lambda so that the last attempt's output is still there after a timeout
    // and can be shown in the failure message.
    testing::CommandResult result;
    testing::eventually(
        [&] {
            result = testing::run_command(command);
            return result.exit_code == 0 && std::regex_search(result.output, pattern);
        },
        k_patience);
    // Returned whether or not the pattern matched, which is why callers check the text again.
    return result.output;
}

// Reads four bytes, most significant first: 00 00 04 00 gives 1024. The caller makes sure that the
// four bytes exist.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the cast a byte of 0x80 or more could be sign-extended where char is signed, and
        // would overwrite the higher bits.
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Pixels of ink (text, icons, buttons) rather than light background in a 32-bit ZPixmap window
// dump (xwd's format).
std::optional<std::size_t> ink_pixels(std::string_view dump) {
    // An xwd header has 25 fields of four bytes, so the highest offset read below, 76, lies within
    // these 100 bytes.
    if (dump.size() < 100) {
        return std::nullopt;
    }
    const std::uint32_t header_size = big_endian(dump, 0);
    const std::uint32_t width = big_endian(dump, 16);
    const std::uint32_t height = big_endian(dump, 20);
    const std::uint32_t bits_per_pixel = big_endian(dump, 44);
    const std::uint32_t bytes_per_line = big_endian(dump, 48);
    const std::uint32_t colours = big_endian(dump, 76);
    // Pixels follow the header and a colour table of 12 bytes per entry. A header of 160 bytes
    // with 256 colours puts them at 160 + 3072 = 3232.
    const std::size_t pixels = header_size + std::size_t{colours} * 12;
    // The loop steps four bytes per pixel, so other depths are turned down. The size check rejects
    // a truncated dump before anything is read past its end.
    if (bits_per_pixel != 32 || dump.size() < pixels + std::size_t{bytes_per_line} * height) {
        return std::nullopt;
    }
    std::size_t ink = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Rows are bytes_per_line apart, which may be more than width * 4 when lines are
            // padded.
            const std::size_t at = pixels + std::size_t{y} * bytes_per_line + std::size_t{x} * 4;
            int sum = 0;
            for (std::size_t channel = 0; channel < 3; ++channel) {
                sum += static_cast<unsigned char>(dump[at + channel]);
            }
            // A pixel counts when its three channels average below 150: 100+100+100 = 300 is ink,
            // 200+200+200 = 600 is background.
            ink += sum < 450 ? 1 : 0;
        }
    }
    return ink;
}

TEST(DesktopWindow, OpensTitledAtItsSizeWithItsMinimumAndShowsThePage) {
    ZARN_REQUIRE_TOOL("Xvfb");
    ZARN_REQUIRE_TOOL("xwininfo");
    ZARN_REQUIRE_TOOL("xprop");
    ZARN_REQUIRE_TOOL("xwd");
    const testing::TempDir temp;

    // The screen is larger than the 1024 by 768 window, so it does not limit the size under test.
    // Declared before the host, the display also outlives it.
    const auto xvfb = testing::XDisplay::start("1280x1024x24");
    ASSERT_TRUE(xvfb) << xvfb.error().message;
    const std::string& display = xvfb->name();

    // Nothing of the real home is touched: every per-user folder is below the temporary one.
    auto host_command =
        platform::process::make_command(::zarn::testing::program_path("zarn_shell_test_host").string(),
                                        {(temp / "app").string(), "--desktop"});
    const std::string home = (temp / "home").string();
    std::filesystem::create_directories(temp / "home/cache");
    host_command.environment = {{"DISPLAY", display},
                                {"HOME", home},
                                {"XDG_DATA_HOME", home + "/data"},
                                {"XDG_CONFIG_HOME", home + "/config"},
                                {"XDG_CACHE_HOME", home + "/cache"},
                                {"XDG_RUNTIME_DIR", std::nullopt}};
    // The port and token are known only from the line the host prints, so its output has to be
    // piped.
    host_command.stdout_mode = platform::process::StreamMode::pipe;
    ChildProcess host = start(host_command);
    std::smatch listening;
    const std::string line = testing::read_line(host.take_stdout());
    // The match refers into `line`, which must stay alive while the groups are used: group 1 is
    // the port, group 2 the token.
    ASSERT_TRUE(std::regex_match(
        line, listening, std::regex("Listening on http://127\\.0\\.0\\.1:(\\d+)/#token=([0-9a-f]{32})")))
        << line;
    const auto port = static_cast<std::uint16_t>(std::stoi(listening[1].str()));
    const std::string token = listening[2].str();

    const std::string info = poll_output(
        fmt::format("xwininfo -display {} -name '{}' 2>&1", display, k_title), std::regex("Width: 1024"));
    EXPECT_NE(info.find("Width: 1024"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 768"), std::string::npos) << info;
    std::smatch id;
    // The id addresses the window from here on, so the later tools do not depend on its title.
    ASSERT_TRUE(std::regex_search(info, id, std::regex("Window id: (0x[0-9a-f]+)"))) << info;

    // The toolkit may set the size hints after the window is mapped at its size.
    const std::string hints =
        poll_output(fmt::format("xprop -display {} -id {} WM_NORMAL_HINTS", display, id[1].str()),
                    std::regex("minimum size: 900 by 600"));
    EXPECT_NE(hints.find("minimum size: 900 by 600"), std::string::npos) << hints;

    // The page has rendered once its text shows up in the window.
    const std::filesystem::path shot = temp / "window.xwd";
    std::size_t ink = 0;
    testing::eventually(
        [&] {
            // Each try overwrites the dump. A missing or incomplete one counts as zero ink and is
            // simply tried again.
            testing::run_command(
                fmt::format("xwd -display {} -id {} -silent -out '{}'", display, id[1].str(), shot.string()));
            ink = ink_pixels(testing::read_file(shot)).value_or(0);
            // 200 of the window's 786432 pixels are enough to tell a page with text from a blank
            // one.
            return ink >= 200;
        },
        k_patience);
    EXPECT_GE(ink, 200u) << "the window shows no page";
    EXPECT_TRUE(std::filesystem::is_directory(temp / "app/web data"))
        << "web storage lives in the given folder";

    // The page opens the console window; the window system shows it at the size asked for.
    PageSocket page(port, token);
    // The three literals form one JSON message. The requested 920 by 600 lies above the minimum of
    // 680 by 420, so the minimum does not change the size.
    page.send(R"({"id":1,"facility":"window","op":"create","args":{"label":"zarn-console-window",)"
              R"("title":"Console test","url":"/index.html?console=detached","width":920,"height":600,)"
              R"("minWidth":680,"minHeight":420,"center":true}})");
    EXPECT_EQ(page.receive(), *json::parse(R"({"id":1,"ok":true,"result":null})"));
    const std::string console = poll_output(
        fmt::format("xwininfo -display {} -name 'Console test' 2>&1", display), std::regex("Width: 920"));
    EXPECT_NE(console.find("Width: 920"), std::string::npos) << console;

    // Closing asks the page first; the window goes, and the app with it, when the page agrees.
    page.send(R"({"id":2,"facility":"window","op":"close","args":{}})");
    // The answer and the notice come in either order.
    std::vector<std::string> received = {json::write(page.receive()), json::write(page.receive())};
    // Sorting gives a fixed order to compare: the notice begins with "event" and the answer with
    // "id", and e sorts before i.
    std::ranges::sort(received);
    EXPECT_EQ(received, (std::vector<std::string>{R"({"event":"close-requested","payload":null})",
                                                  R"({"id":2,"ok":true,"result":null})"}));
    // An empty result from try_wait means that the host is still running, so the close request
    // alone has ended nothing.
    EXPECT_FALSE(host.try_wait().value().has_value()) << "the window closed without the page's consent";
    // Destroy is the page's consent. Its answer is not read; the end of the process is what proves
    // it worked.
    page.send(R"({"id":3,"facility":"window","op":"destroy","args":{}})");
    const auto status = host.wait_until(std::chrono::steady_clock::now() + k_patience);
    // Two things can go wrong here: the wait itself fails, or the time runs out with the host
    // still running.
    ASSERT_TRUE(status && status->has_value()) << "the app did not end with its main window";
    EXPECT_TRUE((*status)->success());
}

}  // namespace
}  // namespace zarn
