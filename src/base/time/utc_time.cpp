#include "base/time/utc_time.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace zarn::time {

namespace {

using namespace std::chrono;

// Shortest of the 3-, 6- and 9-digit forms that shows the fraction exactly; empty for none.
std::string fraction_text(long long nanoseconds) {
    if (nanoseconds == 0) {
        return {};
    }
    if (nanoseconds % 1'000'000 == 0) {
        return fmt::format(".{:03}", nanoseconds / 1'000'000);
    }
    if (nanoseconds % 1'000 == 0) {
        return fmt::format(".{:06}", nanoseconds / 1'000);
    }
    return fmt::format(".{:09}", nanoseconds);
}

struct Parts {
    std::string date_and_time;  // "YYYY-MM-DDTHH:MM:SS"
    long long nanoseconds = 0;
};

Parts split(system_clock::time_point moment) {
    const auto nanos = time_point_cast<std::chrono::nanoseconds>(moment);
    const auto day = floor<days>(nanos);
    const year_month_day date{day};
    const hh_mm_ss time_of_day{nanos - day};
    return {fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        time_of_day.hours().count(), time_of_day.minutes().count(),
                        time_of_day.seconds().count()),
            time_of_day.subseconds().count()};
}

// A cursor over the text being parsed; each reader fails with the reason text.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool at_end() const { return m_offset == m_text.size(); }
    std::optional<char> peek() const {
        return at_end() ? std::nullopt : std::optional<char>(m_text[m_offset]);
    }

    Result<int> digits(std::size_t count) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = ZARN_TRY(next());
            if (c < '0' || c > '9') {
                return fail(k_invalid);
            }
            value = value * 10 + (c - '0');
        }
        return value;
    }

    Result<char> next() {
        if (at_end()) {
            return fail("premature end of input");
        }
        return m_text[m_offset++];
    }

    Result<void> expect_one_of(std::string_view allowed) {
        const char c = ZARN_TRY(next());
        if (allowed.find(c) == std::string_view::npos) {
            return fail(k_invalid);
        }
        return {};
    }

    // At least one digit; the first nine count.
    Result<long long> fraction_nanoseconds() {
        long long value = 0;
        int count = 0;
        while (peek() && *peek() >= '0' && *peek() <= '9') {
            if (count < 9) {
                value = value * 10 + (m_text[m_offset] - '0');
            }
            ++count;
            ++m_offset;
        }
        if (count == 0) {
            return fail(at_end() ? "premature end of input" : k_invalid);
        }
        for (; count < 9; ++count) {
            value *= 10;
        }
        return value;
    }

    static constexpr const char* k_invalid = "input contains invalid characters";

private:
    std::string_view m_text;
    std::size_t m_offset = 0;
};

Result<int> in_range(Result<int> value, int low, int high) {
    if (value && (*value < low || *value > high)) {
        return fail("input is out of range");
    }
    return value;
}

// Offset east of UTC in minutes.
Result<int> read_offset_minutes(Reader& reader) {
    const char sign = ZARN_TRY(reader.next());
    if (sign == 'Z' || sign == 'z') {
        return 0;
    }
    if (sign != '+' && sign != '-') {
        return fail(Reader::k_invalid);
    }
    const int hours = ZARN_TRY(in_range(reader.digits(2), 0, 23));
    ZARN_TRY(reader.expect_one_of(":"));
    const int minutes = ZARN_TRY(in_range(reader.digits(2), 0, 59));
    return (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
}

}  // namespace

std::string format_utc_iso8601(system_clock::time_point moment) {
    const Parts parts = split(moment);
    return parts.date_and_time + fraction_text(parts.nanoseconds) + "Z";
}

std::string format_utc_rfc3339_millis(system_clock::time_point moment) {
    const Parts parts = split(floor<milliseconds>(moment));
    return fmt::format("{}.{:03}Z", parts.date_and_time, parts.nanoseconds / 1'000'000);
}

std::string format_utc_rfc3339_offset(system_clock::time_point moment) {
    const Parts parts = split(moment);
    return parts.date_and_time + fraction_text(parts.nanoseconds) + "+00:00";
}

Result<UtcTime> parse_rfc3339(std::string_view text) {
    Reader reader(text);
    const int year = ZARN_TRY(reader.digits(4));
    ZARN_TRY(reader.expect_one_of("-"));
    const int month = ZARN_TRY(in_range(reader.digits(2), 1, 12));
    ZARN_TRY(reader.expect_one_of("-"));
    const int day = ZARN_TRY(in_range(reader.digits(2), 1, 31));
    ZARN_TRY(reader.expect_one_of("Tt "));
    const int hour = ZARN_TRY(in_range(reader.digits(2), 0, 23));
    ZARN_TRY(reader.expect_one_of(":"));
    const int minute = ZARN_TRY(in_range(reader.digits(2), 0, 59));
    ZARN_TRY(reader.expect_one_of(":"));
    const int second = ZARN_TRY(in_range(reader.digits(2), 0, 60));
    long long fraction = 0;
    if (reader.peek() == '.') {
        ZARN_TRY(reader.next());
        fraction = ZARN_TRY(reader.fraction_nanoseconds());
    }
    const int offset_minutes = ZARN_TRY(read_offset_minutes(reader));
    if (!reader.at_end()) {
        return fail("trailing input");
    }
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) {
        return fail("no possible date and time matching input");
    }
    // Whole seconds first, in a type that cannot overflow for any four-digit year.
    const sys_seconds local =
        sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - minutes(offset_minutes);
    constexpr auto k_limit = duration_cast<seconds>(std::chrono::nanoseconds::max()) - seconds(1);
    if (local.time_since_epoch() > k_limit || local.time_since_epoch() < -k_limit) {
        return fail("input is out of range");
    }
    return UtcTime(local) + std::chrono::nanoseconds(fraction);
}

}  // namespace zarn::time
