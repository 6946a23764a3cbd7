/*
 * Turns a value into JSON text by walking it recursively and appending to one output string.
 * Writer carries the layout, the output and a scratch list that works as a stack: an object pushes
 * references to its members, writes them from there and cuts the list back to its former length.
 * Sorting happens on that list, so the source value is left untouched. write_object fills the list
 * directly and enters at the same point as a nested object, which is why both entry points give
 * the same text.
 */
#include "base/json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/json/reader.hpp"

namespace zarn::json {

namespace {

// A string at least this long gets its room at once, with some to spare for what follows it: grown
// by doubling, a text that is mostly one large string would be held twice while it is copied.
constexpr std::size_t k_large_string_bytes = 64 * 1024;
constexpr std::size_t k_room_after_large_string = 4096;

void write_string(std::string_view text, std::string& out) {
    static constexpr char k_hex[] = "0123456789abcdef";
    // The 2 stands for the quotes. Escapes are not counted, so a text with many of them may still
    // make the output grow.
    if (text.size() >= k_large_string_bytes && out.capacity() - out.size() < text.size() + 2) {
        out.reserve(out.size() + text.size() + k_room_after_large_string);
    }
    out += '"';
    std::size_t start = 0;
    // plain_string_end gives the next character that needs an escape, or the end of the text. The
    // run before it is copied in one piece and `start` moves past it: for a"b the first pass
    // writes a and \", and the b follows after the loop.
    for (std::size_t i = plain_string_end(text, 0); i < text.size(); i = plain_string_end(text, i + 1)) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out.append(text.substr(start, i - start));
        start = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += k_hex[c >> 4];
                out += k_hex[c & 0xF];
        }
    }
    out.append(text.substr(start));
    out += '"';
}

void write_u128(uint128 value, std::string& out) {
    // The largest value, 2^128 - 1, has 39 digits.
    char digits[40];
    std::size_t length = 0;
    // Digits come out last first, so 120 is stored as 0, 2, 1 and written backwards. The body runs
    // at least once, which gives "0" for zero.
    do {
        digits[length++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    while (length > 0) {
        out += digits[--length];
    }
}

template <class Integer>
void write_integer(Integer value, std::string& out) {
    // The longest results have 20 characters, either the 20 digits of the largest u64 or the sign
    // and 19 digits of the smallest i64, so the conversion can't run out of room.
    char buffer[24];
    auto converted = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, converted.ptr);
}

class Writer {
public:
    Writer(Layout layout, std::string& out) : m_layout(layout), m_out(out) {}

    void value(const Value& value, int depth) {
        switch (value.kind()) {
            case Kind::null:
                m_out += "null";
                return;
            case Kind::boolean:
                m_out += value.as_bool() ? "true" : "false";
                return;
            case Kind::u64:
                write_integer(value.as_u64(), m_out);
                return;
            case Kind::i64:
                write_integer(value.as_i64(), m_out);
                return;
            case Kind::u128:
                write_u128(value.as_u128(), m_out);
                return;
            case Kind::f64:
                m_out += std::isfinite(value.as_f64()) ? format_float(value.as_f64()) : "null";
                return;
            case Kind::string:
                write_string(value.as_string(), m_out);
                return;
            case Kind::array:
                array(value.as_array(), depth);
                return;
            case Kind::object:
                object(value.as_object(), depth);
                return;
        }
    }

    // An object of the members listed from `first` to the end of the scratch list, which are taken
    // off it again once written.
    void members(std::size_t first, int depth) {
        const auto begin = m_listed.begin() + static_cast<std::ptrdiff_t>(first);
        if (m_layout == Layout::pretty_sorted || m_layout == Layout::compact_sorted) {
            // Only the tail from `first` is sorted; what lies before it belongs to enclosing
            // objects still being written. string_view compares bytes as unsigned, so keys outside
            // ASCII come last.
            std::sort(begin, m_listed.end(), [](const MemberRef& a, const MemberRef& b) { return a.key < b.key; });
        }
        m_out += '{';
        // Taken before the loop, because m_listed.size() also counts the members of nested objects
        // while those are being written.
        const std::size_t count = m_listed.size() - first;
        // Indexed, not iterated: writing a nested object grows the list and may move it.
        for (std::size_t i = 0; i < count; ++i) {
            separator(i, depth + 1);
            // A copy, not a reference: the call to value below may grow the list and move its
            // elements.
            const MemberRef member = m_listed[first + i];
            write_string(member.key, m_out);
            m_out += compact() ? ":" : ": ";
            value(*member.value, depth + 1);
        }
        close(count == 0, depth);
        m_out += '}';
        // Gives the enclosing object its list back just as it was, so its own `first` and count
        // still hold.
        m_listed.resize(first);
    }

    // The scratch list, to hand the writer members held elsewhere.
    std::vector<MemberRef>& listed() { return m_listed; }

private:
    void array(const Array& items, int depth) {
        m_out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            separator(i, depth + 1);
            value(items[i], depth + 1);
        }
        close(items.empty(), depth);
        m_out += ']';
    }

    void object(const Object& source, int depth) {
        // If the enclosing object has three members at 0 to 2, this one's start at 3. The
        // references point into `source`, which must stay unchanged until they are written.
        const std::size_t first = m_listed.size();
        for (const Member& member : source) {
            m_listed.push_back(MemberRef{member.key, &member.value});
        }
        members(first, depth);
    }

    // Takes the depth of the children, one more than that of the enclosing brackets, whereas close
    // takes the depth of the brackets.
    void separator(std::size_t index, int depth) {
        if (index > 0) {
            m_out += ',';
        }
        indent(depth);
    }

    void close(bool empty, int depth) {
        // Without children no line was begun, so an empty array or object stays [] or {} even in
        // the pretty layouts.
        if (!empty) {
            indent(depth);
        }
    }

    void indent(int depth) {
        if (compact()) {
            return;
        }
        m_out += '\n';
        m_out.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    bool compact() const { return m_layout == Layout::compact || m_layout == Layout::compact_sorted; }

    Layout m_layout;
    std::string& m_out;
    // The members of every object being written, innermost last: one list for the whole text instead
    // of one per object.
    std::vector<MemberRef> m_listed;
};

}  // namespace

std::string write(const Value& value, Layout layout) {
    std::string out;
    Writer(layout, out).value(value, 0);
    return out;
}

std::string write_object(std::span<const MemberRef> members, Layout layout) {
    std::string out;
    Writer writer(layout, out);
    writer.listed().assign(members.begin(), members.end());
    // The list holds just these members, so they start at 0. Each value pointer is followed and
    // must not be null.
    writer.members(0, 0);
    return out;
}

}  // namespace zarn::json
