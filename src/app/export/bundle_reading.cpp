#include "app/export/bundle_reading.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "app/export/diagnostic_redaction.hpp"
#include "app/export/diagnostic_summary.hpp"
#include "app/privacy/reader_marks.hpp"
#include "base/text/split.hpp"

namespace zarn::app::exports {

namespace {

// The marks the export's redaction leaves in place of what it hid; the privacy rules name their own.
constexpr std::array<BundleText, 7> k_marks{{
    {"<本机路径>", "<local path>"},
    {"<用户名>", "<user name>"},
    {"<已隐去SSID>", "<SSID hidden>"},
    {"<已隐去密码>", "<password hidden>"},
    {"<已隐去Wi-Fi信息>", "<Wi-Fi details hidden>"},
    {"[MAC已隐藏]", "[MAC hidden]"},
    {k_unredactable_text, "[Content withheld: it could not be redacted reliably]"},
}};

// The failure stage the page names when compile issues are listed.
constexpr BundleText k_compile_or_upload{"编译或上传诊断", "Compile or upload diagnostics"};

// A form split at its parts: the literal pieces around each "{...}".
std::vector<std::string_view> pieces_of(std::string_view form) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (std::size_t open = form.find('{'); open != std::string_view::npos; open = form.find('{', from)) {
        pieces.push_back(form.substr(from, open - from));
        from = form.find('}', open) + 1;
    }
    pieces.push_back(form.substr(from));
    return pieces;
}

// The parts of `text` when it is the whole of `form`, leftmost first.
std::optional<std::vector<std::string_view>> parts_of(std::string_view text, std::string_view form) {
    const std::vector<std::string_view> pieces = pieces_of(form);
    if (pieces.size() == 1) {
        return text == pieces.front() ? std::optional(std::vector<std::string_view>{}) : std::nullopt;
    }
    if (!text.starts_with(pieces.front()) || !text.ends_with(pieces.back()) ||
        text.size() < pieces.front().size() + pieces.back().size()) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::string_view rest = text.substr(pieces.front().size());
    rest.remove_suffix(pieces.back().size());
    for (std::size_t at = 1; at + 1 < pieces.size(); ++at) {
        const std::size_t found = rest.find(pieces[at]);
        if (found == std::string_view::npos) {
            return std::nullopt;
        }
        parts.push_back(rest.substr(0, found));
        rest.remove_prefix(found + pieces[at].size());
    }
    parts.push_back(rest);
    return parts;
}

std::string filled(std::string_view form, const std::vector<std::string>& parts) {
    const std::vector<std::string_view> pieces = pieces_of(form);
    std::string text(pieces.front());
    for (std::size_t at = 1; at < pieces.size(); ++at) {
        text += at - 1 < parts.size() ? parts[at - 1] : std::string();
        text += pieces[at];
    }
    return text;
}

const std::vector<BundleText>& fixed_texts() {
    static const std::vector<BundleText> texts = [] {
        using namespace bundle_text;
        std::vector<BundleText> all = summary_readings();
        all.insert(all.end(), {link_in_folder, large_in_folder, item_link, item_large, large_once_read, binary,
                               no_local_file, no_content, more_notes, over_file_cap, over_file_cap_once_read,
                               empty_folder, unsafe_link, by_level, serial_content, unreadable_binary,
                               k_compile_or_upload});
        // A whole word before a form that could hold it ("缺失或未提供" before "缺失（{}）").
        std::stable_partition(all.begin(), all.end(),
                              [](const BundleText& text) { return pieces_of(text.chinese).size() == 1; });
        return all;
    }();
    return texts;
}

// One quoted text as it is read: a fixed text in English, its parts read the same way.
std::string read_quoted(std::string_view text) {
    // Every fixed text holds Chinese: a text of ASCII alone, as most of a log's are, is none of them.
    if (std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::string(text);
    }
    for (const BundleText& fixed : fixed_texts()) {
        if (const auto parts = parts_of(text, fixed.chinese)) {
            std::vector<std::string> read;
            for (const std::string_view part : *parts) {
                read.push_back(read_quoted(part));
            }
            return filled(fixed.english, read);
        }
    }
    return std::string(text);
}

// The end of the quoted text opened at `open`: its closing quote, or npos when the line ends first.
std::size_t closing_quote(std::string_view entry, std::size_t open) {
    for (std::size_t at = open + 1; at < entry.size(); ++at) {
        if (entry[at] == '\\') {
            ++at;
        } else if (entry[at] == '"') {
            return at;
        } else if (entry[at] == '\n') {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string marks_in_english(std::string text) {
    for (const BundleText& mark : k_marks) {
        text = text::replace_all(std::move(text), mark.chinese, mark.english);
    }
    return privacy::marks_for(std::move(text), privacy::InterfaceLanguage::en_us);
}

std::string english_text(std::string_view text) {
    return marks_in_english(read_quoted(text));
}

std::string english_reading(std::string_view entry) {
    std::string reading;
    std::size_t from = 0;
    for (std::size_t open = entry.find('"'); open != std::string_view::npos; open = entry.find('"', from)) {
        const std::size_t close = closing_quote(entry, open);
        if (close == std::string_view::npos) {
            reading += entry.substr(from, open + 1 - from);
            from = open + 1;
            continue;
        }
        reading += entry.substr(from, open + 1 - from);
        reading += read_quoted(entry.substr(open + 1, close - open - 1));
        reading += '"';
        from = close + 1;
    }
    reading += entry.substr(from);
    return marks_in_english(std::move(reading));
}

}  // namespace zarn::app::exports
