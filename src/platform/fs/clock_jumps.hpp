#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform::fs::testing {

// The clock of a disk whose time was moved on by hand: at each jump's instant (on the kernel's clock) it
// went `ahead` nanoseconds further. A stamp the kernel put on a file is seen moved by the jumps made
// before it, so a file changed before a jump is that much older after it, and one changed since is as old
// as it is.
class ClockJumps {
public:
    struct Jump {
        std::int64_t at_ns = 0;
        std::int64_t ahead_ns = 0;
        friend bool operator==(const Jump&, const Jump&) = default;
    };

    // Moves the clock `ahead_ns` on from now. A stamp put on a file before the call is told from one put
    // after it: the call returns once the kernel's coarse clock has passed the jump's instant.
    void jump(std::int64_t ahead_ns);

    // A kernel stamp as this clock sees it. A time past the years the clock holds is the clock's end, as
    // `disk::wall_time` has it, and a jump does not move it.
    std::timespec stamp(const std::timespec& kernel) const;

    // Now on this clock.
    std::timespec now() const;

    // The form the environment carries: "AT+AHEAD" per jump, comma-separated, in nanoseconds. `parse`
    // answers none for any other text.
    std::string text() const;
    static std::optional<ClockJumps> parse(std::string_view text);

    const std::vector<Jump>& jumps() const { return m_jumps; }

    // How far the clock went on in all.
    std::int64_t ahead_ns() const { return m_jumps.empty() ? 0 : m_jumps.back().ahead_ns; }

private:
    std::vector<Jump> m_jumps;
};

// The setting a test that moved its clock hands to the programs it starts (`ClockJumps::text`). Only the
// test builds of those programs read it (`platform_fs_test_clock`); a shipped program has no such hook.
inline constexpr std::string_view k_file_clock_setting = "ZARN_TEST_FILE_CLOCK";

}  // namespace zarn::platform::fs::testing
