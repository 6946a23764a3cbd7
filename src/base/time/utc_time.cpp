#include "base/time/utc_time.hpp"

#include <fmt/format.h>

namespace zarn::time {

namespace {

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

}  // namespace

std::string format_utc_iso8601(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto nanos = time_point_cast<nanoseconds>(moment);
    const auto day = floor<days>(nanos);
    const year_month_day date{day};
    const hh_mm_ss time_of_day{nanos - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time_of_day.hours().count(), time_of_day.minutes().count(),
                       time_of_day.seconds().count(), fraction_text(time_of_day.subseconds().count()));
}

}  // namespace zarn::time
