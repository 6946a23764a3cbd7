/*
 * Stores object members in a vector in insertion order and finds them by a linear scan while they
 * are few, or through a hash table of positions once they are many. Every change to the members
 * goes through set, which looks the key up first and then brings the table up to date, so lookups
 * can rely on it. The Value constructors at the end settle which integer kind a number is stored
 * as, so that equal numbers compare equal however they were built.
 */
#include "base/json/value.hpp"

#include <functional>
#include <limits>

namespace zarn::json {

namespace {

constexpr std::size_t k_index_threshold = 16;

std::size_t key_hash(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

}  // namespace

Object::Object() = default;
// The table holds positions, not pointers, so a plain copy of it fits the copied members without
// hashing again.
Object::Object(const Object& other)
    : m_members(other.m_members),
      m_index(other.m_index ? std::make_unique<std::vector<std::uint32_t>>(*other.m_index) : nullptr) {}
Object::Object(Object&& other) noexcept = default;

Object& Object::operator=(const Object& other) {
    if (this != &other) {
        // The copy is finished before the old members go, which matters when `other` is nested
        // inside this object, and leaves this object unchanged if copying throws.
        Object copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Object& Object::operator=(Object&& other) noexcept = default;
Object::~Object() = default;

std::size_t Object::size() const {
    return m_members.size();
}

std::ptrdiff_t Object::index_of(std::string_view key) const {
    if (m_index) {
        const std::vector<std::uint32_t>& table = *m_index;
        // The slot count is a power of two, so the mask keeps a hash within the table and wraps
        // the probe at its end.
        const std::size_t mask = table.size() - 1;
        for (std::size_t slot = key_hash(key) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t entry = table[slot];
            // A free slot ends the search. One is always met, since the table is at most half full
            // and members are not removed one by one.
            if (entry == 0) {
                return -1;
            }
            if (m_members[entry - 1].key == key) {
                return static_cast<std::ptrdiff_t>(entry - 1);
            }
        }
    }
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i].key == key) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

// Takes the member at `at` into the index; the table has a free slot.
void Object::index_member(std::size_t at) {
    std::vector<std::uint32_t>& table = *m_index;
    const std::size_t mask = table.size() - 1;
    std::size_t slot = key_hash(m_members[at].key) & mask;
    while (table[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    table[slot] = static_cast<std::uint32_t>(at + 1);
}

void Object::rebuild_index() {
    std::size_t slots = 64;
    // With 33 members 64 slots fall short of 66, so the table gets 128.
    while (slots < 2 * m_members.size()) {
        slots *= 2;
    }
    m_index = std::make_unique<std::vector<std::uint32_t>>(slots, 0);
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        index_member(i);
    }
}

void Object::reserve(std::size_t count) {
    m_members.reserve(count);
}

void Object::set(std::string key, Value value) {
    std::ptrdiff_t at = index_of(key);
    if (at >= 0) {
        m_members[static_cast<std::size_t>(at)].value = std::move(value);
        return;
    }
    m_members.push_back(Member{std::move(key), std::move(value)});
    // The table appears with the 17th member and is rebuilt when the members would fill more than
    // half of it. The new member is already in m_members, so a rebuild takes it in too and
    // index_member must not run as well.
    if (!m_index ? m_members.size() > k_index_threshold : 2 * m_members.size() > m_index->size()) {
        rebuild_index();
    } else if (m_index) {
        index_member(m_members.size() - 1);
    }
}

// The pointer leads into m_members, so a later set that adds a key may leave it dangling.
const Value* Object::find(std::string_view key) const {
    std::ptrdiff_t at = index_of(key);
    return at < 0 ? nullptr : &m_members[static_cast<std::size_t>(at)].value;
}

Value* Object::find(std::string_view key) {
    std::ptrdiff_t at = index_of(key);
    return at < 0 ? nullptr : &m_members[static_cast<std::size_t>(at)].value;
}

std::vector<Member>::const_iterator Object::begin() const {
    return m_members.begin();
}
std::vector<Member>::const_iterator Object::end() const {
    return m_members.end();
}

// Compares members pairwise, so the same members in another order are unequal. The table takes no
// part.
bool operator==(const Object& a, const Object& b) {
    return a.m_members == b.m_members;
}

// Value{5} is thus a u64, equal to a parsed 5; i64 is left for negative numbers.
Value::Value(std::int64_t value) {
    if (value >= 0) {
        m_data = static_cast<std::uint64_t>(value);
    } else {
        m_data = value;
    }
}

Value::Value(uint128 value) {
    if (value <= std::numeric_limits<std::uint64_t>::max()) {
        m_data = static_cast<std::uint64_t>(value);
    } else {
        m_data = value;
    }
}

}  // namespace zarn::json
