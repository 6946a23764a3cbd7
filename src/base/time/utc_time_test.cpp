#include "base/time/utc_time.hpp"

#include <gtest/gtest.h>

namespace zarn::time {
namespace {

TEST(FormatUtcIso8601, ShowsTheShortestExactFraction) {
    using namespace std::chrono;
    const sys_days day = 2026y / December / 16;
    const struct {
        nanoseconds offset;
        const char* text;
    } cases[] = {
        {hours(19) + minutes(49) + seconds(16), "2026-12-16T19:49:16Z"},
        {milliseconds(250), "2026-12-16T00:00:00.250Z"},
        {microseconds(1), "2026-12-16T00:00:00.000001Z"},
        {nanoseconds(123'456'789), "2026-12-16T00:00:00.123456789Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_utc_iso8601(system_clock::time_point(day) +
                                     duration_cast<system_clock::duration>(c.offset)),
                  c.text);
    }
    EXPECT_EQ(format_utc_iso8601(system_clock::time_point(sys_days(1969y / December / 31))),
              "1969-12-31T00:00:00Z");
}

TEST(FormatUtcRfc3339, WritesMillisecondAndOffsetForms) {
    using namespace std::chrono;
    const sys_days day = 2024y / May / 1;
    const struct {
        nanoseconds offset;
        const char* millis;
        const char* with_offset;
    } cases[] = {
        {hours(9) + minutes(7) + seconds(3) + milliseconds(120), "2024-05-01T09:07:03.120Z",
         "2024-05-01T09:07:03.120+00:00"},
        {seconds(5), "2024-05-01T00:00:05.000Z", "2024-05-01T00:00:05+00:00"},
        {nanoseconds(1'999'999), "2024-05-01T00:00:00.001Z", "2024-05-01T00:00:00.001999999+00:00"},
        {microseconds(10), "2024-05-01T00:00:00.000Z", "2024-05-01T00:00:00.000010+00:00"},
        {-nanoseconds(1), "2024-04-30T23:59:59.999Z", "2024-04-30T23:59:59.999999999+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.millis);
        const system_clock::time_point moment(day + c.offset);
        EXPECT_EQ(format_utc_rfc3339_millis(moment), c.millis);
        EXPECT_EQ(format_utc_rfc3339_offset(moment), c.with_offset);
    }
}

TEST(ParseRfc3339, AcceptsTheDateTimeForms) {
    using namespace std::chrono;
    const UtcTime base = sys_days(2025y / March / 1) + hours(9) + minutes(30) + seconds(5);
    const struct {
        const char* text;
        UtcTime expected;
    } cases[] = {
        {"2025-03-01T09:30:05Z", base},
        {"2025-03-01t09:30:05z", base},
        {"2025-03-01 09:30:05+00:00", base},
        {"2025-03-01T09:30:05.123Z", base + milliseconds(123)},
        {"2025-03-01T09:30:05.1234567891234Z", base + nanoseconds(123'456'789)},
        {"2025-03-01T11:00:05+01:30", base},
        {"2025-03-01T05:30:05-04:00", base},
        {"2025-03-01T09:29:60Z", base - seconds(5)},  // leap second
        {"2024-02-29T00:00:00Z", UtcTime(sys_days(2024y / February / 29))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(ParseRfc3339, NamesTheReasonOfAFailure) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"2025-13-01T00:00:00Z", "input is out of range"},
        {"2025-01-01T24:00:00Z", "input is out of range"},
        {"2025-01-01T00:00:00+24:00", "input is out of range"},
        {"2023-02-29T00:00:00Z", "no possible date and time matching input"},
        {"2025-01-01", "premature end of input"},
        {"2025-01-01T00:00:00", "premature end of input"},
        {"2025-01-01T00:00:00.Z", "input contains invalid characters"},
        {"2025-01-01X00:00:00Z", "input contains invalid characters"},
        {"2025-1-01T00:00:00Z", "input contains invalid characters"},
        {" 2025-01-01T00:00:00Z", "input contains invalid characters"},
        {"2025-01-01T00:00:00Z ", "trailing input"},
        {"2025-01-01T00:00:00+0000", "input contains invalid characters"},
        {"1600-01-01T00:00:00Z", "input is out of range"},
        {"", "premature end of input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_rfc3339(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().message, c.reason);
    }
}

TEST(ParseRfc3339, ReadsBackWhatTheFormattersWrite) {
    using namespace std::chrono;
    const system_clock::time_point moment =
        sys_days(2026y / December / 16) + nanoseconds(70'123'456'789'000LL);
    EXPECT_EQ(parse_rfc3339(format_utc_rfc3339_offset(moment)).value(), moment);
    EXPECT_EQ(parse_rfc3339(format_utc_iso8601(moment)).value(), moment);
    EXPECT_EQ(parse_rfc3339(format_utc_rfc3339_millis(moment)).value(), floor<milliseconds>(moment));
}

}  // namespace
}  // namespace zarn::time
