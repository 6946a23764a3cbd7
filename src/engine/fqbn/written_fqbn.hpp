#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::engine::fqbn {

// A board text as a stored document or a peer wrote it, cut at every ':' and at nothing else: no
// trimming and no checks, so each document's reader keeps the rules its files were written under.
// Views point into the text the reader was made from.
class WrittenFqbn {
public:
    explicit WrittenFqbn(std::string_view text);
    // The same, of the text trimmed of white space first.
    static WrittenFqbn trimmed(std::string_view text);

    // Every field between colons, in order; one field for a text without ':'.
    const std::vector<std::string_view>& fields() const { return m_fields; }
    // The field at `index`, empty past the end.
    std::string_view field(std::size_t index) const;
    // Three fields (package, architecture, board) or four (and the menu options).
    bool has_board_fields() const { return m_fields.size() == 3 || m_fields.size() == 4; }
    // The first three fields joined by ':' (fewer when there are fewer).
    std::string base() const;
    // The fourth field of a four-field text; none otherwise.
    std::optional<std::string_view> options() const;

private:
    std::vector<std::string_view> m_fields;
};

}  // namespace zarn::engine::fqbn
