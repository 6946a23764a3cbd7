/*
 * Turns JSON into C++ values by two routes: directly from a Reader over text, or from a Value
 * already in memory. Integers of up to 64 bits from either route become a ScannedNumber and pass
 * the same range checks. RecordBase and EnumerationBase are driven by tables of keys or names, and
 * a record is filled through an untyped pointer by its members' own functions. Failures come back
 * as results; on the text route the reader adds the position, which a Value cannot supply.
 */
#include "base/json/codec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

namespace zarn::json {

namespace detail {

namespace {

// The shared conversions know nothing of the text, so their errors get a position here, after the
// number has been read.
template <class T>
ReadResult<T> placed(Reader& reader, ReadResult<T> result) {
    if (!result) {
        return std::unexpected(reader.place(std::move(result.error())));
    }
    return result;
}

// With a max of 255, 300 is an invalid value that names the number. A number of kind i64 is
// refused whatever it holds, so the scanner must use that kind for negative numbers only. One of
// kind f64 is a wrong type, even if it is whole.
ReadResult<std::uint64_t> unsigned_from_number(const ScannedNumber& number, std::uint64_t max,
                                               std::string_view name) {
    switch (number.kind) {
        case ScannedNumber::Kind::u64:
            if (number.u64 > max) {
                return std::unexpected(invalid_value(describe_unsigned(number.u64), name));
            }
            return number.u64;
        case ScannedNumber::Kind::i64:
            return std::unexpected(invalid_value(describe_signed(number.i64), name));
        case ScannedNumber::Kind::f64:
            break;
    }
    return std::unexpected(invalid_type(describe_float(number.f64), name));
}

// Each bound is checked in one branch only: max for u64, min for i64. With -128 to 127, 200 fails
// the first check and -200 the second. The cast of max needs it to be zero or more.
ReadResult<std::int64_t> signed_from_number(const ScannedNumber& number, std::int64_t min, std::int64_t max,
                                            std::string_view name) {
    switch (number.kind) {
        case ScannedNumber::Kind::u64:
            if (number.u64 > static_cast<std::uint64_t>(max)) {
                return std::unexpected(invalid_value(describe_unsigned(number.u64), name));
            }
            return static_cast<std::int64_t>(number.u64);
        case ScannedNumber::Kind::i64:
            if (number.i64 < min) {
                return std::unexpected(invalid_value(describe_signed(number.i64), name));
            }
            return number.i64;
        case ScannedNumber::Kind::f64:
            break;
    }
    return std::unexpected(invalid_type(describe_float(number.f64), name));
}

// The first character is examined before parsing, so text, null or a bracket gives a type error
// naming the expected type and not a complaint about number syntax.
ReadResult<ScannedNumber> scan_number_for(Reader& reader, std::string_view name) {
    auto start = ZARN_TRY(reader.peek_value_start());
    if (start != '-' && (start < '0' || start > '9')) {
        return std::unexpected(reader.peek_invalid_type(name));
    }
    return reader.parse_number();
}

// A number held by a value, in the scanned form, so that both sources share one conversion.
std::optional<ScannedNumber> number_of(const Value& value) {
    // The u64 case below sets no kind and relies on the default being u64.
    ScannedNumber number;
    switch (value.kind()) {
        case Kind::u64:
            number.u64 = value.as_u64();
            return number;
        case Kind::i64:
            number.kind = ScannedNumber::Kind::i64;
            number.i64 = value.as_i64();
            return number;
        case Kind::u128:
            // No 64-bit integer can hold this, so it is passed on as a float, which the integer
            // conversions then refuse as a wrong type.
            number.kind = ScannedNumber::Kind::f64;
            number.f64 = static_cast<double>(value.as_u128());
            return number;
        case Kind::f64:
            number.kind = ScannedNumber::Kind::f64;
            number.f64 = value.as_f64();
            return number;
        default:
            return std::nullopt;
    }
}

// Gives "1 element" but "0 elements" and "2 elements", for the length errors.
std::string plural_elements(std::size_t count) {
    return fmt::format("{} element{}", count, count == 1 ? "" : "s");
}

}  // namespace

ReadResult<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max, std::string_view name) {
    auto number = ZARN_TRY(scan_number_for(reader, name));
    return placed(reader, unsigned_from_number(number, max, name));
}

ReadResult<std::int64_t> read_signed(Reader& reader, std::int64_t min, std::int64_t max,
                                     std::string_view name) {
    auto number = ZARN_TRY(scan_number_for(reader, name));
    return placed(reader, signed_from_number(number, min, max, name));
}

ReadResult<std::uint64_t> unsigned_from_value(const Value& value, std::uint64_t max, std::string_view name) {
    std::optional<ScannedNumber> number = number_of(value);
    if (!number) {
        // Something that is not a number at all is reported by what was found, before any range is
        // considered.
        return std::unexpected(invalid_type(describe_found(value), name));
    }
    return unsigned_from_number(*number, max, name);
}

ReadResult<std::int64_t> signed_from_value(const Value& value, std::int64_t min, std::int64_t max,
                                           std::string_view name) {
    std::optional<ScannedNumber> number = number_of(value);
    if (!number) {
        return std::unexpected(invalid_type(describe_found(value), name));
    }
    return signed_from_number(*number, min, max, name);
}

// Fields are initialised in the order the class declares them, so m_length_expecting must be
// declared before m_members: once the vector has been moved from, its size would no longer give
// the member count.
RecordBase::RecordBase(std::string_view name, std::vector<MemberEntry> members, UnknownMembers unknown,
                       CollectorEntry collector, RecordForms forms)
    : m_name(name),
      m_expecting(fmt::format("struct {}", name)),
      m_length_expecting(fmt::format("struct {} with {}", name, plural_elements(members.size()))),
      m_members(std::move(members)),
      m_unknown(unknown),
      m_collector(collector),
      m_forms(forms) {
    // A key and its aliases share one index, so a document that uses both for the same member is
    // caught as a duplicate. The accepted keys keep table order, each key before its aliases, for
    // the unknown-field error.
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        m_keys.emplace_back(m_members[i].key, i);
        m_accepted_keys.push_back(m_members[i].key);
        for (std::string_view alias : m_members[i].aliases) {
            m_keys.emplace_back(alias, i);
            m_accepted_keys.push_back(alias);
        }
    }
}

// Compares length and bytes exactly, so case matters. The search is linear and the first entry
// wins if two members claim the same key.
std::optional<std::size_t> RecordBase::match_key(std::string_view key) const {
    for (const auto& [candidate, index] : m_keys) {
        if (candidate.size() == key.size() && std::memcmp(candidate.data(), key.data(), key.size()) == 0) {
            return index;
        }
    }
    return std::nullopt;
}

// Asked only for the array form, where a short array may leave out members that have a default.
bool RecordBase::may_end_early(std::size_t index) const {
    Presence presence = m_members[index].presence;
    return presence == Presence::defaulted || presence == Presence::optional_defaults_none;
}

// As serde_json: the closing bracket is consumed even when the record failed inside, and a
// failure without a place gets the position reached after it.
ReadResult<void> RecordBase::read_into(Reader& reader, void* record) const {
    auto start = ZARN_TRY(reader.peek_value_start());
    // An object is accepted in either form; an array only if the record's forms allow it.
    if (start != '{' && (start != '[' || m_forms == RecordForms::object_only)) {
        return std::unexpected(reader.peek_invalid_type(m_expecting));
    }
    ZARN_TRY(reader.enter());
    reader.eat();
    // The outcome is kept and not returned at once, so that the closing bracket is still handled
    // and leave still balances enter when a member fails.
    ReadResult<void> visited = start == '[' ? read_array(reader, record) : read_object(reader, record);
    ReadResult<void> ended = start == '[' ? reader.end_list() : reader.end_object();
    reader.leave();
    // A failure inside the record wins over one at its end, which may be no more than a
    // consequence of it.
    ReadResult<void> result = visited ? ended : visited;
    if (!result) {
        return std::unexpected(reader.place(std::move(result.error())));
    }
    return {};
}

ReadResult<void> RecordBase::read_object(Reader& reader, void* record) const {
    // One flag per member serves both the duplicate check and the search for missing members at
    // the end.
    std::vector<bool> seen(m_members.size(), false);
    bool first = true;
    while (true) {
        auto key = ZARN_TRY(reader.next_key(first));
        if (!key) {
            break;
        }
        std::optional<std::size_t> index = match_key(*key);
        if (index) {
            // Checked before the colon and the value, so a repeated member never overwrites the
            // first one.
            if (seen[*index]) {
                return std::unexpected(duplicate_field(m_members[*index].key));
            }
            seen[*index] = true;
            ZARN_TRY(reader.parse_colon());
            ZARN_TRY(m_members[*index].read(reader, record));
            continue;
        }
        switch (m_unknown) {
            case UnknownMembers::reject:
                // Refused on the name alone; the value after it is not read.
                return std::unexpected(unknown_field(*key, m_accepted_keys));
            case UnknownMembers::skip:
                ZARN_TRY(reader.parse_colon());
                ZARN_TRY(reader.ignore_value());
                break;
            case UnknownMembers::collect: {
                // The name gets its own string before the value is parsed, because the collector
                // and the duplicate error need it afterwards.
                std::string name(*key);
                ZARN_TRY(reader.parse_colon());
                auto value = ZARN_TRY(reader.parse_value());
                // The collector reports a name it already holds by returning false.
                if (!m_collector.add(record, name, std::move(value))) {
                    return std::unexpected(duplicate_field(name));
                }
                break;
            }
        }
    }
    // Runs in table order, so the first required member that is absent is the one named. Other
    // absent members leave the record as the caller prepared it.
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (!seen[i] && m_members[i].presence == Presence::required) {
            return std::unexpected(missing_field(m_members[i].key));
        }
    }
    return {};
}

// Elements are matched to members by position. Elements beyond the last member are not read here
// and are left to the check for the closing bracket.
ReadResult<void> RecordBase::read_array(Reader& reader, void* record) const {
    bool first = true;
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        auto more = ZARN_TRY(reader.has_next_element(first));
        if (!more) {
            // Goes on rather than stopping, because a later member may still be required. For
            // members a (required), b (defaulted) and c (required), [1] fills a, passes over b and
            // fails at c with length 2.
            if (may_end_early(i)) {
                continue;
            }
            return std::unexpected(invalid_length(i, m_length_expecting));
        }
        ZARN_TRY(m_members[i].read(reader, record));
    }
    return {};
}

ReadResult<void> RecordBase::from_value_into(const Value& value, void* record) const {
    // Where arrays are not allowed, an array falls through to the type error below.
    if (value.kind() == Kind::array && m_forms == RecordForms::object_and_array) {
        const Array& elements = value.as_array();
        std::size_t next = 0;
        for (std::size_t i = 0; i < m_members.size(); ++i) {
            // Until the elements run out, next equals the member index; after that only members
            // with a default can be passed over.
            if (next == elements.size()) {
                if (may_end_early(i)) {
                    continue;
                }
                return std::unexpected(invalid_length(i, m_length_expecting));
            }
            ZARN_TRY(m_members[i].from_value(elements[next++], record));
        }
        // Surplus elements are an error that gives the full count: three elements for two members
        // report length 3.
        if (next != elements.size()) {
            return std::unexpected(invalid_length(elements.size(), "fewer elements in array"));
        }
        return {};
    }
    if (value.kind() != Kind::object) {
        return std::unexpected(invalid_type(describe_found(value), m_expecting));
    }
    // A parsed object is seen as a map keyed in byte order, so the first failing member in that
    // order is the one reported, whatever order the document had.
    std::vector<const Member*> entries;
    for (const Member& entry : value.as_object()) {
        entries.push_back(&entry);
    }
    // Only the pointers are sorted, so the caller's value keeps its own order.
    std::sort(entries.begin(), entries.end(),
              [](const Member* a, const Member* b) { return a->key < b->key; });
    std::vector<bool> seen(m_members.size(), false);
    for (const Member* member : entries) {
        const Member& entry = *member;
        std::optional<std::size_t> index = match_key(entry.key);
        if (index) {
            // Still needed for a parsed object, since a key and its alias are different entries
            // that lead to the same member.
            if (seen[*index]) {
                return std::unexpected(duplicate_field(m_members[*index].key));
            }
            seen[*index] = true;
            ZARN_TRY(m_members[*index].from_value(entry.value, record));
            continue;
        }
        if (m_unknown == UnknownMembers::reject) {
            return std::unexpected(unknown_field(entry.key, m_accepted_keys));
        }
        // With the skip setting neither this test nor the one above applies, and the entry is
        // ignored. The value is only borrowed here, so it is not moved into the collector.
        if (m_unknown == UnknownMembers::collect && !m_collector.add(record, entry.key, entry.value)) {
            return std::unexpected(duplicate_field(entry.key));
        }
    }
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (!seen[i] && m_members[i].presence == Presence::required) {
            return std::unexpected(missing_field(m_members[i].key));
        }
    }
    return {};
}

// Each member adds itself to the object, in table order and under its main key, so aliases are
// accepted on reading but not passed on for writing.
Value RecordBase::to_value_of(const void* record) const {
    Object object;
    for (const MemberEntry& member : m_members) {
        member.write(record, object, member.key, member.none_form);
    }
    // Collected entries are added after the declared members; a collector with no write function
    // leaves them out.
    if (m_unknown == UnknownMembers::collect && m_collector.write) {
        m_collector.write(record, object);
    }
    return Value{std::move(object)};
}

// The returned index is the name's position in texts, so the order of that table decides which
// variant a name stands for.
std::optional<std::size_t> EnumerationBase::match(std::string_view text) const {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].size() == text.size() && std::memcmp(texts[i].data(), text.data(), text.size()) == 0) {
            return i;
        }
    }
    return std::nullopt;
}

namespace {

ReadResult<std::size_t> read_variant_name(Reader& reader, const EnumerationBase& enumeration) {
    auto start = ZARN_TRY(reader.peek_value_start());
    if (start != '"') {
        return std::unexpected(reader.peek_invalid_type("variant identifier"));
    }
    // The opening quote is consumed first, because parse_string takes over after it.
    reader.eat();
    auto text = ZARN_TRY(reader.parse_string());
    std::optional<std::size_t> index = enumeration.match(text);
    if (!index) {
        return std::unexpected(reader.place(unknown_variant(text, enumeration.texts)));
    }
    return *index;
}

}  // namespace

// serde_json's enum forms: "name", or {"name": null} with nothing after the null.
ReadResult<std::size_t> EnumerationBase::read(Reader& reader) const {
    // An empty optional means the text has ended, which gets a different message from a wrong
    // character.
    std::optional<char> start = reader.peek_non_whitespace();
    if (start == '"') {
        return read_variant_name(reader, *this);
    }
    if (start != '{') {
        return std::unexpected(reader.peek_error(start ? "expected value" : "EOF while parsing a value"));
    }
    ZARN_TRY(reader.enter());
    reader.eat();
    auto index = read_variant_name(reader, *this);
    if (!index) {
        return index;
    }
    // The name has already been accepted here, so an unknown variant is reported ahead of anything
    // wrong with its value.
    ZARN_TRY(reader.parse_colon());
    auto value_start = ZARN_TRY(reader.peek_value_start());
    if (value_start != 'n') {
        return std::unexpected(reader.peek_invalid_type("unit"));
    }
    // The n has been seen already, so only "ull" remains to be matched.
    reader.eat();
    ZARN_TRY(reader.parse_ident("ull"));
    reader.leave();
    std::optional<char> end = reader.peek_non_whitespace();
    // Only the closing brace may follow the null, so {"a": null, "b": null} fails at the comma.
    if (end == '}') {
        reader.eat();
        return index;
    }
    return std::unexpected(reader.error(end ? "expected value" : "EOF while parsing an object"));
}

ReadResult<std::size_t> EnumerationBase::from_value(const Value& value) const {
    if (value.kind() == Kind::string) {
        std::optional<std::size_t> index = match(value.as_string());
        if (!index) {
            return std::unexpected(unknown_variant(value.as_string(), texts));
        }
        return *index;
    }
    if (value.kind() != Kind::object) {
        return std::unexpected(invalid_type(describe_found(value), "string or map"));
    }
    const Object& object = value.as_object();
    // An empty object names no variant and two entries would be ambiguous; the check also makes it
    // valid to read the first entry below.
    if (object.size() != 1) {
        return std::unexpected(invalid_value("map", "map with a single key"));
    }
    const Member& only = *object.begin();
    std::optional<std::size_t> index = match(only.key);
    if (!index) {
        return std::unexpected(unknown_variant(only.key, texts));
    }
    // Tested after the name, so an unknown name with a wrong value is reported as an unknown
    // variant.
    if (!only.value.is_null()) {
        return std::unexpected(invalid_type(describe_found(only.value), "unit"));
    }
    return *index;
}

}  // namespace detail

ReadResult<std::string> Codec<std::string>::read(Reader& reader) {
    auto start = ZARN_TRY(reader.peek_value_start());
    if (start != '"') {
        return std::unexpected(reader.peek_invalid_type("a string"));
    }
    reader.eat();
    auto text = ZARN_TRY(reader.parse_string());
    // Copies the text out, so the result does not depend on the reader.
    return std::string(text);
}

ReadResult<std::string> Codec<std::string>::from_value(const Value& value) {
    if (value.kind() != Kind::string) {
        return std::unexpected(invalid_type(describe_found(value), "a string"));
    }
    return value.as_string();
}

ReadResult<bool> Codec<bool>::read(Reader& reader) {
    auto start = ZARN_TRY(reader.peek_value_start());
    if (start != 't' && start != 'f') {
        return std::unexpected(reader.peek_invalid_type("a boolean"));
    }
    reader.eat();
    // The first letter has been consumed and decides what must follow: "rue" after t, "alse" after
    // f.
    ZARN_TRY(reader.parse_ident(start == 't' ? "rue" : "alse"));
    return start == 't';
}

ReadResult<bool> Codec<bool>::from_value(const Value& value) {
    if (value.kind() != Kind::boolean) {
        return std::unexpected(invalid_type(describe_found(value), "a boolean"));
    }
    return value.as_bool();
}

namespace {

// Integers are accepted for a floating type. Beyond 2^53 the conversion may round:
// 9007199254740993 becomes 9007199254740992.
ReadResult<double> read_floating(Reader& reader, std::string_view name) {
    auto start = ZARN_TRY(reader.peek_value_start());
    if (start != '-' && (start < '0' || start > '9')) {
        return std::unexpected(reader.peek_invalid_type(name));
    }
    auto number = ZARN_TRY(reader.parse_number());
    switch (number.kind) {
        case ScannedNumber::Kind::u64:
            return static_cast<double>(number.u64);
        case ScannedNumber::Kind::i64:
            return static_cast<double>(number.i64);
        case ScannedNumber::Kind::f64:
            break;
    }
    return number.f64;
}

// Accepts the same numbers as the text route, with 128-bit integers also rounded to a double.
ReadResult<double> floating_from_value(const Value& value, std::string_view name) {
    switch (value.kind()) {
        case Kind::u64:
            return static_cast<double>(value.as_u64());
        case Kind::i64:
            return static_cast<double>(value.as_i64());
        case Kind::u128:
            return static_cast<double>(value.as_u128());
        case Kind::f64:
            return value.as_f64();
        default:
            return std::unexpected(invalid_type(describe_found(value), name));
    }
}

}  // namespace

ReadResult<double> Codec<double>::read(Reader& reader) {
    return read_floating(reader, "f64");
}

ReadResult<double> Codec<double>::from_value(const Value& value) {
    return floating_from_value(value, "f64");
}

ReadResult<float> Codec<float>::read(Reader& reader) {
    auto value = ZARN_TRY(read_floating(reader, "f32"));
    // The number is first read as a double and then narrowed, so only the precision of a float
    // remains.
    return static_cast<float>(value);
}

ReadResult<float> Codec<float>::from_value(const Value& value) {
    auto number = ZARN_TRY(floating_from_value(value, "f32"));
    return static_cast<float>(number);
}

// The double nearest to the float's shortest decimal form, so that the writers, which print a
// double's shortest form, print the float's: 0.1f is written 0.1, not 0.10000000149011612.
Value Codec<float>::to_value(float value) {
    // NaN and the infinities have no JSON number form, so a default Value stands in for them.
    if (!std::isfinite(value)) {
        return Value{};
    }
    // The shortest form of any finite float fits easily in 64 characters, so the conversion cannot
    // run out of room.
    char digits[64];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    double nearest = 0;
    std::from_chars(std::begin(digits), written.ptr, nearest);
    return Value{nearest};
}

ReadResult<usize> Codec<usize>::read(Reader& reader) {
    // The bound is that of 64 bits, so no u64 number is too large; what fails is a negative
    // number, a float or something that is not a number.
    auto value = detail::read_unsigned(reader, std::numeric_limits<std::uint64_t>::max(), "usize");
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return usize{*value};
}

ReadResult<usize> Codec<usize>::from_value(const Value& value) {
    auto number = detail::unsigned_from_value(value, std::numeric_limits<std::uint64_t>::max(), "usize");
    if (!number) {
        return std::unexpected(std::move(number.error()));
    }
    return usize{*number};
}

// Keeps 128-bit values exact by not going through ScannedNumber, which would turn them into
// doubles. A number of kind i64 is an invalid value, while a float is a wrong type.
ReadResult<uint128> Codec<uint128>::from_value(const Value& value) {
    switch (value.kind()) {
        case Kind::u64:
            return uint128{value.as_u64()};
        case Kind::u128:
            return value.as_u128();
        case Kind::i64:
            return std::unexpected(invalid_value(describe_signed(value.as_i64()), "u128"));
        default:
            return std::unexpected(invalid_type(describe_found(value), "u128"));
    }
}

}  // namespace zarn::json
