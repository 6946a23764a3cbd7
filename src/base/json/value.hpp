#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarn::json {

__extension__ typedef unsigned __int128 uint128;

class Value;
struct Member;

// A JSON object: members in insertion order, keys unique. Setting a key that is present replaces
// its value in place, so the member keeps its first position.
class Object {
public:
    // Defined out of line: Member is incomplete here.
    Object();
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    void set(std::string key, Value value);
    // Room for `count` members in all, so that setting them moves none.
    void reserve(std::size_t count);
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;

    friend bool operator==(const Object& a, const Object& b);

private:
    std::ptrdiff_t index_of(std::string_view key) const;
    void index_member(std::size_t at);
    void rebuild_index();

    std::vector<Member> m_members;
    // Built once an object grows large, so that hostile documents with many keys stay linear: an open
    // addressing table of member positions plus one (0 is a free slot), at most half full. It holds no
    // copies of the keys, so neither building it nor looking a key up allocates per key. Held by pointer,
    // so that an object, and with it every value, keeps its small size.
    std::unique_ptr<std::vector<std::uint32_t>> m_index;
};

using Array = std::vector<Value>;

enum class Kind { null, boolean, u64, i64, u128, f64, string, array, object };

// One JSON value. Numbers keep the kind they were read or built as: an unsigned integer (u64, or
// u128 above that range), a negative integer (i64) or a floating number (f64). `1` and `1.0`
// are different values.
class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : m_data(value) {}
    Value(std::uint64_t value) : m_data(value) {}
    Value(std::int64_t value);  // non-negative values are stored as u64
    Value(unsigned value) : m_data(std::uint64_t{value}) {}
    Value(int value) : Value(std::int64_t{value}) {}
    Value(uint128 value);  // values that fit are stored as u64
    Value(double value) : m_data(value) {}
    Value(std::string value) : m_data(std::move(value)) {}
    Value(std::string_view value) : m_data(std::string(value)) {}
    Value(const char* value) : m_data(std::string(value)) {}
    Value(Array value) : m_data(std::move(value)) {}
    Value(Object value) : m_data(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool is_null() const { return kind() == Kind::null; }

    // Accessors for a value of the matching kind; calling one on another kind is a programming error.
    bool as_bool() const { return std::get<bool>(m_data); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(m_data); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(m_data); }
    uint128 as_u128() const { return std::get<uint128>(m_data); }
    double as_f64() const { return std::get<double>(m_data); }
    const std::string& as_string() const { return std::get<std::string>(m_data); }
    const Array& as_array() const { return std::get<Array>(m_data); }
    Array& as_array() { return std::get<Array>(m_data); }
    const Object& as_object() const { return std::get<Object>(m_data); }
    Object& as_object() { return std::get<Object>(m_data); }

    friend bool operator==(const Value& a, const Value& b) = default;

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, uint128, double, std::string, Array,
                 Object>
        m_data;
};

struct Member {
    std::string key;
    Value value;

    friend bool operator==(const Member& a, const Member& b) = default;
};

}  // namespace zarn::json
