#pragma once

#include <string>
#include <string_view>

#include "base/json/codec.hpp"

namespace zarn::app::records {

// A secret (an API key or token) read from a record. It is read like any text but always written
// as the mask, so a record that holds one can be logged or stored without leaking it; it has no
// formatter, and the feature that uses it asks for `reveal()` where the service needs it.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string value) : m_value(std::move(value)) {}

    std::string_view reveal() const { return m_value; }

    friend bool operator==(const SecretText&, const SecretText&) = default;

private:
    std::string m_value;
};

inline constexpr std::string_view k_secret_mask = "[redacted]";

}  // namespace zarn::app::records

namespace zarn::json {

template <>
struct Codec<app::records::SecretText> {
    static ReadResult<app::records::SecretText> read(Reader& reader) {
        auto text = Codec<std::string>::read(reader);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        return app::records::SecretText{std::move(*text)};
    }
    static ReadResult<app::records::SecretText> from_value(const Value& value) {
        auto text = Codec<std::string>::from_value(value);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        return app::records::SecretText{std::move(*text)};
    }
    static Value to_value(const app::records::SecretText&) { return Value{app::records::k_secret_mask}; }
};

}  // namespace zarn::json
