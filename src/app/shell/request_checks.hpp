#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error/error.hpp"

namespace zarn::app::shell {

// The pure admission rules of the loopback host: who may fetch assets and who may open a window's
// WebSocket. The host calls these before it does anything else with a request.

// A fresh launch token: 128 random bits as 32 lower-case hex digits.
Result<std::string> make_launch_token();

// The port tried first for this user, so that web storage (keyed by origin) survives restarts.
// Always in 49152..65535; derived from the user id alone.
std::uint16_t stable_port_for_user(std::uint32_t uid);

// The host serves two sites that never share an origin: the app ("127.0.0.1:PORT"), whose page holds the
// window sockets, and the picker ("localhost:PORT"), the core's own file chooser of browser mode, which
// the app's page may frame but never read or script.
enum class Site { app, picker };

// The site a Host header names ("127.0.0.1:PORT" or "localhost:PORT" exactly), or none.
std::optional<Site> site_of_host(std::string_view host, std::uint16_t port);

// "http://127.0.0.1:PORT" or "http://localhost:PORT".
std::string site_origin(Site site, std::uint16_t port);

// True when the Origin header is exactly the site's own origin. A missing Origin is refused.
bool origin_allowed(std::string_view origin, Site site, std::uint16_t port);

// Compares tokens without an early exit, so the time taken says nothing about the token.
bool token_matches(std::string_view given, std::string_view expected);

enum class Method { get, head, other };

// What a request target asks for.
struct IpcTarget {
    std::string window;
    std::string token;
};
struct AssetTarget {
    std::string path;  // decoded, always starting with "/", never containing "." or ".." segments
};
struct LocalFileTarget {
    std::string path;  // the decoded absolute file path after the local-file prefix
};
// A tab of the program that served this port before asks for this program's token.
struct HandoverTarget {};
// The picker's document ("/picker?pick=ID", `call` empty) or one of its calls ("/picker/<call>").
struct PickerTarget {
    std::string pick;
    std::string call;
};
// A question of the core's ("/confirm?ask=ID", `call` empty) or one of its calls ("/confirm/<call>").
struct ConfirmationTarget {
    std::string ask;
    std::string call;
};
struct RefusedTarget {};

// The path of the token handover: a POST from the host's own origin whose previous-token header holds
// the token of the program that served this port before.
inline constexpr std::string_view k_handover_path = "/handover";
inline constexpr std::string_view k_previous_token_header = "X-Zarn-Previous-Token";

// The prefix of the local-file protocol: "/local-file/" followed by the percent-encoded absolute path.
inline constexpr std::string_view k_local_file_prefix = "/local-file/";

// The picker's document and the prefix of its calls.
inline constexpr std::string_view k_picker_path = "/picker";
inline constexpr std::string_view k_picker_call_prefix = "/picker/";

// The confirmation's document and the prefix of its calls.
inline constexpr std::string_view k_confirmation_path = "/confirm";
inline constexpr std::string_view k_confirmation_call_prefix = "/confirm/";

// Splits a request target. "/ipc?window=W&token=T" is a WebSocket target (window and token
// percent-decoded); "/handover" is the token handover; "/picker" and "/picker/<call>" are the picker's
// (see PickerTarget), "/confirm" and "/confirm/<call>" the confirmation's; other targets name an asset or
// a local file,
// with the query string dropped.
// A target that does not start with "/", that cannot be decoded, that holds a NUL byte or a
// backslash, or whose path has a "." or ".." segment is refused.
using Target = std::variant<IpcTarget, HandoverTarget, PickerTarget, ConfirmationTarget, AssetTarget, LocalFileTarget,
                            RefusedTarget>;
Target classify_target(std::string_view target);

// Percent-decoding; nothing for malformed escapes.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace zarn::app::shell
