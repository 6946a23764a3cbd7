#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::engine::fqbn {

// Whether `text`, trimmed of white space, is a package, board or scope identifier: 1 to 128 bytes,
// an ASCII letter or digit first, then ASCII letters, digits, '-' and '_' (and '.' when `allow_dot`).
bool is_valid_package_identifier(std::string_view text, bool allow_dot);

// The board a request names, decoded once where the request enters the core and passed on as it is:
// the rooms below read its parts and never trim or split the text again.
class BoardTarget {
public:
    // Three tokens and an optional fourth part of menu options. Each token, trimmed, is a package
    // identifier with '.' allowed; the option text is 1 to 2048 bytes of ASCII letters, digits, ',',
    // '=', '.', '_' and '-'. The text is trimmed of white space first; the refusals quote it as given:
    // "Invalid board scope '<text>': expected package:architecture:board with optional FQBN menu options.",
    // "Invalid board scope '<text>': <package|architecture|board> token is empty or contains unsafe
    // characters.", "Invalid board scope '<text>': malformed or unsafe FQBN menu options."
    static Result<BoardTarget> decode(std::string_view given);

    // The text as the request wrote it, for the messages that quote it.
    const std::string& given() const { return m_given; }
    // The tokens, trimmed of white space.
    const std::string& package() const { return m_package; }
    const std::string& architecture() const { return m_architecture; }
    const std::string& board_id() const { return m_board_id; }
    // "package:architecture:board" of the trimmed tokens.
    const std::string& base() const { return m_base; }
    // The three tokens joined as written, white space kept: the scope the board package check compares.
    const std::string& written_base() const { return m_written_base; }
    // The menu options as written, never canonicalised; none without a fourth part.
    const std::optional<std::string>& options() const { return m_options; }
    // The base, then ":" and the options as written: the FQBN the tools are given.
    const std::string& text() const { return m_text; }
    // "package:architecture", the core the board belongs to.
    std::string core_id() const;

    // The same board with `options` chosen: the text becomes the base and ":key=value,..." in key order
    // (the base alone without options), and is what given() quotes from then on.
    BoardTarget with_options(const std::map<std::string, std::string>& options) const;

    // The board platforms the build engine treats apart.
    bool is_avr() const { return m_package == "arduino" && m_architecture == "avr"; }
    bool is_samd() const { return m_package == "arduino" && m_architecture == "samd"; }
    bool is_esp32() const { return m_package == "esp32" && m_architecture == "esp32"; }

    // An empty target, there only to be assigned a decoded one.
    BoardTarget() = default;

private:
    std::string m_given;
    std::string m_package;
    std::string m_architecture;
    std::string m_board_id;
    std::string m_base;
    std::string m_written_base;
    std::optional<std::string> m_options;
    std::string m_text;
};

// A request's board text and what decoding it gave. The request's own checks keep their order and
// report a malformed board where they reach it.
struct RequestedBoard {
    std::string given;
    Result<BoardTarget> target;
};

RequestedBoard decode_requested_board(std::string_view given);

// A board text the board resolver gave or a stored record kept from it, which must already be the
// FQBN it decodes to: "toolchain identity lease requires a normalized complete FQBN" for an empty text
// or one that is not its FQBN as written, else "toolchain identity lease requires safe
// package:architecture:board FQBN tokens" (the texts a lease gave when it still took board texts).
Result<BoardTarget> decode_resolved_board(std::string_view resolved);

}  // namespace zarn::engine::fqbn
