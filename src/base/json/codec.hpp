#pragma once

// The record codec: a record type is declared once, as a table of its members, and is then read
// from JSON text (object or positional array form), read from an already parsed value, and written.
//
// Declaring a record:
//
//     struct Row {
//         std::string file;
//         std::optional<std::string> output;
//         std::uint32_t jobs = 1;  // the default of a defaulted member
//     };
//     const json::Record<Row>& json_record(json::Tag<Row>) {  // found by argument-dependent lookup
//         static const json::Record<Row> record{"Row", {
//             json::member<&Row::file>("file"),
//             json::member<&Row::output>("output"),  // std::optional: may be null or left out
//             json::member<&Row::jobs>("jobs", {.presence = json::Presence::defaulted}),
//         }};
//         return record;
//     }
//
// Absent defaulted and optional members keep the value the record's default constructor gives
// them. Members of type std::optional default to `Presence::optional_defaults_none`, all others
// to `Presence::required`. Enumerations are declared the same way with `json_enumeration`.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace zarn::json {

template <class T>
struct Tag {};

// How a member's absence and null are treated.
//   required: absent fails ("missing field"); in the array form the element must be there.
//   optional: absent or null gives none; in the array form the element must be there.
//   optional_defaults_none: absent or null gives none, also when the array ends early.
//   defaulted: absent (or past the end of the array) keeps the default; null is a type error.
enum class Presence { automatic, required, optional, optional_defaults_none, defaulted };

// What a record does with an object key that names no member.
enum class UnknownMembers { skip, reject, collect };

// How a member whose optional value is none is written.
enum class NoneForm { null, omitted };

// Which JSON shapes a record reads from: an object, or also the array of its member values.
enum class RecordForms { object_and_array, object_only };

// The platform's unsigned size type as a member: read and written like u64, named "usize" in
// failures.
struct usize {
    std::uint64_t value = 0;
    friend auto operator<=>(const usize&, const usize&) = default;
};

template <class T, class = void>
struct Codec;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Pointer>
struct MemberPointer;
template <class R, class M>
struct MemberPointer<M R::*> {
    using Record = R;
    using Member = M;
};

struct MemberEntry {
    std::string_view key;
    std::vector<std::string_view> aliases;
    Presence presence = Presence::required;
    NoneForm none_form = NoneForm::null;
    ReadResult<void> (*read)(Reader&, void*) = nullptr;
    ReadResult<void> (*from_value)(const Value&, void*) = nullptr;
    void (*write)(const void*, Object&, std::string_view, NoneForm) = nullptr;
};

struct CollectorEntry {
    // False when the key was collected before and the collector refuses repeats.
    bool (*add)(void*, std::string, Value) = nullptr;
    // Adds the collected members whose keys the written object does not hold yet.
    void (*write)(const void*, Object&) = nullptr;
};

// The type-independent part of a record: matching, the reading algorithms and writing.
class RecordBase {
public:
    RecordBase(std::string_view name, std::vector<MemberEntry> members, UnknownMembers unknown,
               CollectorEntry collector, RecordForms forms);

    std::string_view name() const { return m_name; }
    std::size_t size() const { return m_members.size(); }
    // The member a key names (declared key or alias, exact bytes), or none.
    std::optional<std::size_t> match_key(std::string_view key) const;

    ReadResult<void> read_into(Reader& reader, void* record) const;
    ReadResult<void> from_value_into(const Value& value, void* record) const;
    Value to_value_of(const void* record) const;

private:
    ReadResult<void> read_object(Reader& reader, void* record) const;
    ReadResult<void> read_array(Reader& reader, void* record) const;
    bool may_end_early(std::size_t index) const;

    std::string m_name;
    std::string m_expecting;
    std::string m_length_expecting;
    std::vector<MemberEntry> m_members;
    std::vector<std::pair<std::string_view, std::size_t>> m_keys;  // keys and aliases, in order
    std::vector<std::string_view> m_accepted_keys;
    UnknownMembers m_unknown;
    CollectorEntry m_collector;
    RecordForms m_forms;
};

struct EnumerationBase {
    std::string_view name;
    std::vector<std::string_view> texts;

    std::optional<std::size_t> match(std::string_view text) const;
    ReadResult<std::size_t> read(Reader& reader) const;
    ReadResult<std::size_t> from_value(const Value& value) const;
};

ReadResult<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max, std::string_view name);
ReadResult<std::int64_t> read_signed(Reader& reader, std::int64_t min, std::int64_t max,
                                     std::string_view name);
ReadResult<std::uint64_t> unsigned_from_value(const Value& value, std::uint64_t max, std::string_view name);
ReadResult<std::int64_t> signed_from_value(const Value& value, std::int64_t min, std::int64_t max,
                                           std::string_view name);

template <class T>
struct IntegerName;
template <>
struct IntegerName<std::uint8_t> {
    static constexpr std::string_view text = "u8";
};
template <>
struct IntegerName<std::uint16_t> {
    static constexpr std::string_view text = "u16";
};
template <>
struct IntegerName<std::uint32_t> {
    static constexpr std::string_view text = "u32";
};
template <>
struct IntegerName<std::uint64_t> {
    static constexpr std::string_view text = "u64";
};
template <>
struct IntegerName<std::int32_t> {
    static constexpr std::string_view text = "i32";
};
template <>
struct IntegerName<std::int64_t> {
    static constexpr std::string_view text = "i64";
};

}  // namespace detail

// Options of one member; all may be left out.
struct MemberOptions {
    Presence presence = Presence::automatic;
    std::initializer_list<std::string_view> aliases = {};
    NoneForm none = NoneForm::null;
};

// Where a collecting record keeps the members it does not declare: a json::Object member (in
// document order) or a std::map<std::string, json::Value> member (in key order). A key collected
// twice keeps the later value, or fails as a duplicate field with Repeats::refuse.
template <class R>
struct Collector {
    detail::CollectorEntry entry;
};

enum class Repeats { keep_later, refuse };

template <auto Pointer, Repeats repeats = Repeats::keep_later>
Collector<typename detail::MemberPointer<decltype(Pointer)>::Record> collect_into() {
    using R = typename detail::MemberPointer<decltype(Pointer)>::Record;
    using M = typename detail::MemberPointer<decltype(Pointer)>::Member;
    return {{[](void* record, std::string key, Value value) {
                 M& further = static_cast<R*>(record)->*Pointer;
                 bool repeated = false;
                 if constexpr (std::is_same_v<M, Object>) {
                     repeated = further.find(key) != nullptr;
                     further.set(std::move(key), std::move(value));
                 } else {
                     repeated = !further.insert_or_assign(std::move(key), std::move(value)).second;
                 }
                 return !(repeated && repeats == Repeats::refuse);
             },
             [](const void* record, Object& out) {
                 for (const auto& entry : static_cast<const R*>(record)->*Pointer) {
                     const auto& [key, value] = entry;
                     if (!out.find(key)) {
                         out.set(key, value);
                     }
                 }
             }}};
}

template <class R>
struct RecordOptions {
    UnknownMembers unknown = UnknownMembers::skip;
    Collector<R> collector = {};
    RecordForms forms = RecordForms::object_and_array;
};

template <class R>
struct MemberSpec {
    detail::MemberEntry entry;
};

// One member of record R: the data member `Pointer`, its key and its options.
template <auto Pointer>
MemberSpec<typename detail::MemberPointer<decltype(Pointer)>::Record> member(std::string_view key,
                                                                             MemberOptions options = {}) {
    using R = typename detail::MemberPointer<decltype(Pointer)>::Record;
    using M = typename detail::MemberPointer<decltype(Pointer)>::Member;
    detail::MemberEntry entry;
    entry.key = key;
    entry.aliases.assign(options.aliases.begin(), options.aliases.end());
    entry.presence = options.presence;
    if (entry.presence == Presence::automatic) {
        entry.presence = detail::IsOptional<M>::value ? Presence::optional_defaults_none : Presence::required;
    }
    entry.none_form = options.none;
    entry.read = [](Reader& reader, void* record) -> ReadResult<void> {
        auto value = ZARN_TRY(Codec<M>::read(reader));
        static_cast<R*>(record)->*Pointer = std::move(value);
        return {};
    };
    entry.from_value = [](const Value& json, void* record) -> ReadResult<void> {
        auto value = ZARN_TRY(Codec<M>::from_value(json));
        static_cast<R*>(record)->*Pointer = std::move(value);
        return {};
    };
    entry.write = [](const void* record, Object& out, std::string_view name, NoneForm none_form) {
        const M& value = static_cast<const R*>(record)->*Pointer;
        if constexpr (detail::IsOptional<M>::value) {
            if (!value && none_form == NoneForm::omitted) {
                return;
            }
        }
        out.set(std::string(name), Codec<M>::to_value(value));
    };
    return {std::move(entry)};
}

// The declaration of record R. Keep one per record type, in a function-local static.
template <class R>
class Record : public detail::RecordBase {
public:
    Record(std::string_view name, std::initializer_list<MemberSpec<R>> members, RecordOptions<R> options = {})
        : RecordBase(name, entries(members), options.unknown, options.collector.entry, options.forms) {}

    ReadResult<R> read(Reader& reader) const {
        R record{};
        ZARN_TRY(read_into(reader, &record));
        return record;
    }
    ReadResult<R> from_value(const Value& value) const {
        R record{};
        ZARN_TRY(from_value_into(value, &record));
        return record;
    }
    Value to_value(const R& record) const { return to_value_of(&record); }

private:
    static std::vector<detail::MemberEntry> entries(std::initializer_list<MemberSpec<R>> members) {
        std::vector<detail::MemberEntry> result;
        for (const MemberSpec<R>& spec : members) {
            result.push_back(spec.entry);
        }
        return result;
    }
};

// The declaration of enumeration E: each value and its JSON text, in declaration order. A value
// reads from "text" or from {"text": null} and is written as "text".
template <class E>
class Enumeration {
public:
    Enumeration(std::string_view name, std::initializer_list<std::pair<E, std::string_view>> values) {
        m_base.name = name;
        for (const auto& [value, text] : values) {
            m_values.push_back(value);
            m_base.texts.push_back(text);
        }
    }

    ReadResult<E> read(Reader& reader) const {
        auto index = ZARN_TRY(m_base.read(reader));
        return m_values[index];
    }
    ReadResult<E> from_value(const Value& value) const {
        auto index = ZARN_TRY(m_base.from_value(value));
        return m_values[index];
    }
    std::string_view text_of(E value) const {
        for (std::size_t i = 0; i < m_values.size(); ++i) {
            if (m_values[i] == value) {
                return m_base.texts[i];
            }
        }
        return {};
    }
    Value to_value(E value) const { return Value{text_of(value)}; }

private:
    detail::EnumerationBase m_base;
    std::vector<E> m_values;
};

template <class T>
concept DeclaredRecord = requires {
    json_record(Tag<T>{});
};

template <class T>
concept DeclaredEnumeration = requires {
    json_enumeration(Tag<T>{});
};

// Codecs: one per value type. Each reads at a reader's position (failures placed as serde_json
// places them), reads from a parsed value (failures without place) and writes a value.

template <>
struct Codec<std::string> {
    static ReadResult<std::string> read(Reader& reader);
    static ReadResult<std::string> from_value(const Value& value);
    static Value to_value(const std::string& value) { return Value{value}; }
};

template <>
struct Codec<bool> {
    static ReadResult<bool> read(Reader& reader);
    static ReadResult<bool> from_value(const Value& value);
    static Value to_value(bool value) { return Value{value}; }
};

template <>
struct Codec<double> {
    static ReadResult<double> read(Reader& reader);
    static ReadResult<double> from_value(const Value& value);
    static Value to_value(double value) { return Value{value}; }
};

// A 32-bit float, written in its shortest decimal form; one that is not finite is written as null.
template <>
struct Codec<float> {
    static ReadResult<float> read(Reader& reader);
    static ReadResult<float> from_value(const Value& value);
    static Value to_value(float value);
};

// A bare run of decimal digits (no sign, fraction or exponent); other values fail as numbers.
template <>
struct Codec<uint128> {
    static ReadResult<uint128> read(Reader& reader) { return reader.parse_u128(); }
    static ReadResult<uint128> from_value(const Value& value);
    static Value to_value(uint128 value) { return Value{value}; }
};

// Any JSON value, kept as read.
template <>
struct Codec<Value> {
    static ReadResult<Value> read(Reader& reader) { return reader.parse_value(); }
    static ReadResult<Value> from_value(const Value& value) { return value; }
    static Value to_value(const Value& value) { return value; }
};

template <class T>
requires std::is_unsigned_v<T> &&(!std::is_same_v<T, bool>)struct Codec<T> {
    static ReadResult<T> read(Reader& reader) {
        auto value = ZARN_TRY(
            detail::read_unsigned(reader, std::numeric_limits<T>::max(), detail::IntegerName<T>::text));
        return static_cast<T>(value);
    }
    static ReadResult<T> from_value(const Value& json) {
        auto value = ZARN_TRY(
            detail::unsigned_from_value(json, std::numeric_limits<T>::max(), detail::IntegerName<T>::text));
        return static_cast<T>(value);
    }
    static Value to_value(T value) { return Value{std::uint64_t{value}}; }
};

template <>
struct Codec<usize> {
    static ReadResult<usize> read(Reader& reader);
    static ReadResult<usize> from_value(const Value& value);
    static Value to_value(usize value) { return Value{value.value}; }
};

template <class T>
requires std::is_signed_v<T> && std::is_integral_v<T>
struct Codec<T> {
    static ReadResult<T> read(Reader& reader) {
        auto value =
            ZARN_TRY(detail::read_signed(reader, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                         detail::IntegerName<T>::text));
        return static_cast<T>(value);
    }
    static ReadResult<T> from_value(const Value& json) {
        auto value =
            ZARN_TRY(detail::signed_from_value(json, std::numeric_limits<T>::min(),
                                               std::numeric_limits<T>::max(), detail::IntegerName<T>::text));
        return static_cast<T>(value);
    }
    static Value to_value(T value) { return Value{std::int64_t{value}}; }
};

// null gives none; anything else is read as T.
template <class T>
struct Codec<std::optional<T>> {
    static ReadResult<std::optional<T>> read(Reader& reader) {
        if (reader.peek_non_whitespace() == 'n') {
            reader.eat();
            ZARN_TRY(reader.parse_ident("ull"));
            return std::optional<T>{};
        }
        auto value = ZARN_TRY(Codec<T>::read(reader));
        return std::optional<T>{std::move(value)};
    }
    static ReadResult<std::optional<T>> from_value(const Value& json) {
        if (json.is_null()) {
            return std::optional<T>{};
        }
        auto value = ZARN_TRY(Codec<T>::from_value(json));
        return std::optional<T>{std::move(value)};
    }
    static Value to_value(const std::optional<T>& value) {
        return value ? Codec<T>::to_value(*value) : Value{};
    }
};

// The list reader: a JSON array, each element read as T, in order; the first failing element
// fails the list. Nothing is reserved from what the input claims.
template <class T>
struct Codec<std::vector<T>> {
    static ReadResult<std::vector<T>> read(Reader& reader) {
        auto start = ZARN_TRY(reader.peek_value_start());
        if (start != '[') {
            return std::unexpected(reader.peek_invalid_type("a sequence"));
        }
        ZARN_TRY(reader.enter());
        reader.eat();
        std::vector<T> items;
        bool first = true;
        while (true) {
            auto more = ZARN_TRY(reader.has_next_element(first));
            if (!more) {
                break;
            }
            auto item = ZARN_TRY(Codec<T>::read(reader));
            items.push_back(std::move(item));
        }
        reader.leave();
        ZARN_TRY(reader.end_list());
        return items;
    }
    static ReadResult<std::vector<T>> from_value(const Value& json) {
        if (json.kind() != Kind::array) {
            return std::unexpected(invalid_type(describe_found(json), "a sequence"));
        }
        // The element count is known here; the room reserved for it stays within 1 MiB.
        constexpr std::size_t k_max_reserved = (std::size_t{1} << 20) / sizeof(T);
        std::vector<T> items;
        items.reserve(std::min(json.as_array().size(), k_max_reserved > 0 ? k_max_reserved : 1));
        for (const Value& element : json.as_array()) {
            auto item = ZARN_TRY(Codec<T>::from_value(element));
            items.push_back(std::move(item));
        }
        return items;
    }
    static Value to_value(const std::vector<T>& items) {
        Array array;
        array.reserve(items.size());
        for (const T& item : items) {
            array.push_back(Codec<T>::to_value(item));
        }
        return Value{std::move(array)};
    }
};

// A JSON object with free keys; a key given twice keeps the later value. Written in key order.
template <class T>
struct Codec<std::map<std::string, T>> {
    static ReadResult<std::map<std::string, T>> read(Reader& reader) {
        auto start = ZARN_TRY(reader.peek_value_start());
        if (start != '{') {
            return std::unexpected(reader.peek_invalid_type("a map"));
        }
        ZARN_TRY(reader.enter());
        reader.eat();
        std::map<std::string, T> entries;
        bool first = true;
        while (true) {
            auto key = ZARN_TRY(reader.next_key(first));
            if (!key) {
                break;
            }
            std::string name(*key);
            ZARN_TRY(reader.parse_colon());
            auto item = ZARN_TRY(Codec<T>::read(reader));
            entries.insert_or_assign(std::move(name), std::move(item));
        }
        reader.leave();
        ZARN_TRY(reader.end_object());
        return entries;
    }
    static ReadResult<std::map<std::string, T>> from_value(const Value& json) {
        if (json.kind() != Kind::object) {
            return std::unexpected(invalid_type(describe_found(json), "a map"));
        }
        std::map<std::string, T> entries;
        for (const Member& member : json.as_object()) {
            auto item = ZARN_TRY(Codec<T>::from_value(member.value));
            entries.insert_or_assign(member.key, std::move(item));
        }
        return entries;
    }
    static Value to_value(const std::map<std::string, T>& entries) {
        Object object;
        for (const auto& [key, item] : entries) {
            object.set(key, Codec<T>::to_value(item));
        }
        return Value{std::move(object)};
    }
};

template <DeclaredRecord T>
struct Codec<T> {
    static ReadResult<T> read(Reader& reader) { return json_record(Tag<T>{}).read(reader); }
    static ReadResult<T> from_value(const Value& value) { return json_record(Tag<T>{}).from_value(value); }
    static Value to_value(const T& value) { return json_record(Tag<T>{}).to_value(value); }
};

template <DeclaredEnumeration T>
struct Codec<T> {
    static ReadResult<T> read(Reader& reader) { return json_enumeration(Tag<T>{}).read(reader); }
    static ReadResult<T> from_value(const Value& value) {
        return json_enumeration(Tag<T>{}).from_value(value);
    }
    static Value to_value(T value) { return json_enumeration(Tag<T>{}).to_value(value); }
};

// Reads a whole document as T: one value, then only whitespace. Failures carry their place.
template <class T>
Result<T> read_document(std::string_view text, Utf8Check check = Utf8Check::none) {
    Reader reader(text, check);
    auto value = Codec<T>::read(reader);
    if (!value) {
        return fail(value.error().text());
    }
    if (auto ok = reader.end_document(); !ok) {
        return fail(ok.error().text());
    }
    return std::move(*value);
}

// Reads T from an already parsed value. Failures have no place.
template <class T>
Result<T> from_value(const Value& value) {
    auto result = Codec<T>::from_value(value);
    if (!result) {
        return fail(result.error().text());
    }
    return std::move(*result);
}

template <class T>
Value to_value(const T& value) {
    return Codec<T>::to_value(value);
}

// Writes T as JSON text in the given layout.
template <class T>
std::string serialize(const T& value, Layout layout = Layout::compact) {
    return write(Codec<T>::to_value(value), layout);
}

}  // namespace zarn::json
