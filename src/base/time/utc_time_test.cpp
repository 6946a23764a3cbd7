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

}  // namespace
}  // namespace zarn::time
