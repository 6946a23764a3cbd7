#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::platform::archive {

// A modification time in the ZIP's MS-DOS form (two-second steps).
struct DosStamp {
    std::uint16_t time = 0;
    std::uint16_t date = (1 << 5) | 1;  // 1980-01-01
};

// The UTC calendar time of `when`; 1980-01-01 00:00:00 outside the range the form can hold.
DosStamp dos_stamp_utc(std::chrono::system_clock::time_point when);

// Builds a ZIP in memory where every entry gets the same options: Deflate at the default level, no
// encryption, one Unix mode (0600 unless given) and one fixed time. Nothing reaches a file until the caller
// writes the finished bytes, so a failure never leaves a half archive behind.
class ZipBuilder {
public:
    static Result<ZipBuilder> create(DosStamp stamp, std::uint32_t permissions = 0600);

    ZipBuilder(ZipBuilder&&) noexcept;
    ZipBuilder& operator=(ZipBuilder&&) noexcept;
    ~ZipBuilder();

    // Adds a regular file entry; the error is the ZIP library's text.
    Result<void> add(std::string_view name, std::string bytes);
    // The archive's bytes; the builder is spent afterwards.
    Result<std::string> finish();

private:
    struct State;
    explicit ZipBuilder(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// A ZIP read from bytes in memory: nothing is extracted to disk.
class ZipMemoryReader {
public:
    // The error is the ZIP library's text.
    static Result<ZipMemoryReader> open(std::string bytes);

    ZipMemoryReader(ZipMemoryReader&&) noexcept;
    ZipMemoryReader& operator=(ZipMemoryReader&&) noexcept;
    ~ZipMemoryReader();

    std::uint64_t entry_count() const;
    // The content of entry `index`, inflated through a limit of `max_bytes` + 1 bytes: more than
    // `max_bytes` come back only when the entry holds more than it may, whatever its header declares,
    // and it is never inflated whole.
    Result<std::string> read(std::uint64_t index, std::uint64_t max_bytes) const;

private:
    struct State;
    explicit ZipMemoryReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace zarn::platform::archive
