#include "base/json/value.hpp"

#include <limits>

namespace zarn::json {

namespace {
constexpr std::size_t k_index_threshold = 16;
}

Object::Object() = default;
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(Object&& other) noexcept = default;
std::size_t Object::size() const {
    return m_members.size();
}

Object::Object(const Object& other) : m_members(other.m_members) {
    if (other.m_index) {
        m_index = std::make_unique<std::unordered_map<std::string, std::size_t>>(*other.m_index);
    }
}

Object& Object::operator=(const Object& other) {
    if (this != &other) {
        Object copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Object::~Object() = default;

std::ptrdiff_t Object::index_of(std::string_view key) const {
    if (m_index) {
        auto found = m_index->find(std::string(key));
        return found == m_index->end() ? -1 : static_cast<std::ptrdiff_t>(found->second);
    }
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i].key == key) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

void Object::set(std::string key, Value value) {
    std::ptrdiff_t at = index_of(key);
    if (at >= 0) {
        m_members[static_cast<std::size_t>(at)].value = std::move(value);
        return;
    }
    if (m_index) {
        m_index->emplace(key, m_members.size());
    }
    m_members.push_back(Member{std::move(key), std::move(value)});
    if (!m_index && m_members.size() > k_index_threshold) {
        m_index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        for (std::size_t i = 0; i < m_members.size(); ++i) {
            m_index->emplace(m_members[i].key, i);
        }
    }
}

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

bool operator==(const Object& a, const Object& b) {
    return a.m_members == b.m_members;
}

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
