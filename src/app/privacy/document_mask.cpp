#include <string>
#include <vector>

#include "app/privacy/secret_names.hpp"
#include "app/privacy/secret_positions.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::privacy {

namespace {

// A JSON document masked by its values: walks the text, and each string (key or value) is read, masked
// and written back as a JSON string, every other byte kept.
class DocumentMask {
public:
    DocumentMask(std::string_view text, const ValueMask& mask) : m_text(text), m_mask(mask) {}

    Result<std::string> run() {
        // Each open container and, for an object, the name of the member being read.
        struct Level {
            bool object = false;
            bool expects_key = false;
            std::string name;
        };
        std::vector<Level> levels;
        std::size_t from = 0;
        for (std::size_t at = 0; at < m_text.size(); ++at) {
            const char c = m_text[at];
            if (c == '{' || c == '[') {
                levels.push_back({c == '{', c == '{', levels.empty() ? std::string() : levels.back().name});
            } else if (c == '}' || c == ']') {
                levels.pop_back();
            } else if (c == ',' && !levels.empty()) {
                levels.back().expects_key = levels.back().object;
            } else if (c == '"') {
                const std::size_t end = string_end(at);
                const std::string_view token = m_text.substr(at, end - at);
                const std::string content = ZARN_TRY(json::parse(token)).as_string();
                const bool key = !levels.empty() && levels.back().expects_key;
                std::string masked;
                if (key) {
                    levels.back().name = content;
                    levels.back().expects_key = false;
                    masked = ZARN_TRY(m_mask(content, {}));
                } else {
                    masked = ZARN_TRY(masked_value(levels.empty() ? std::string_view() : levels.back().name, content));
                }
                if (masked != content) {
                    m_result.append(m_text.substr(from, at - from));
                    m_result.append(json::write(json::Value(masked)));
                    from = end;
                }
                at = end - 1;
            }
        }
        m_result.append(m_text.substr(from));
        return std::move(m_result);
    }

private:
    Result<std::string> masked_value(std::string_view name, const std::string& content) const {
        if (names_an_id(name)) {
            return content;
        }
        if (names_a_secret_value(name) && !content.empty() && !content.starts_with("<已隐去")) {
            return std::string(k_secret_mark);
        }
        return m_mask(content, name);
    }

    // Past the closing quote of the string opened at `open` (the text is known to be JSON).
    std::size_t string_end(std::size_t open) const {
        std::size_t at = open + 1;
        while (m_text[at] != '"') {
            at += m_text[at] == '\\' ? 2 : 1;
        }
        return at + 1;
    }

    std::string_view m_text;
    const ValueMask& m_mask;
    std::string m_result;
};

}  // namespace

Result<std::string> mask_document(std::string_view text, const ValueMask& mask_value) {
    const std::string_view trimmed = zarn::text::trim_white_space(text);
    const bool container = trimmed.starts_with('{') || trimmed.starts_with('[');
    // Read without a nesting bound: a project's chain of blocks nests deeper than any record.
    json::Reader reader(text);
    if (!container || !reader.ignore_value() || !reader.end_document()) {
        return mask_value(text, {});
    }
    return DocumentMask(text, mask_value).run();
}

}  // namespace zarn::app::privacy
