/*
 * Cuts a board text at its colons once, in the constructor, and answers the other questions from
 * the stored fields.
 */
#include "engine/fqbn/written_fqbn.hpp"

#include <algorithm>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::fqbn {

WrittenFqbn::WrittenFqbn(std::string_view text) : m_fields(text::split_all(text, ':')) {}

WrittenFqbn WrittenFqbn::trimmed(std::string_view text) {
    return WrittenFqbn(text::trim_white_space(text));
}

std::string_view WrittenFqbn::field(std::size_t index) const {
    return index < m_fields.size() ? m_fields[index] : std::string_view{};
}

std::string WrittenFqbn::base() const {
    std::string base;
    // The cap of three leaves out menu options and anything after them, so "a:b:c:d=e:f" gives
    // "a:b:c".
    for (std::size_t index = 0; index < std::min<std::size_t>(3, m_fields.size()); ++index) {
        base += index == 0 ? "" : ":";
        base += m_fields[index];
    }
    return base;
}

std::optional<std::string_view> WrittenFqbn::options() const {
    // A trailing colon gives options that are present but empty; five fields give none.
    return m_fields.size() == 4 ? std::optional(m_fields[3]) : std::nullopt;
}

}  // namespace zarn::engine::fqbn
