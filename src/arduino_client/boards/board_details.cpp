/*
 * Maps the exit code and the two output streams of a finished command run to either a JSON value
 * or an error.
 */
#include "arduino_client/boards/board_details.hpp"

#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"

namespace zarn::arduino_client::boards {

Result<json::Value> board_details_from_output(std::uint32_t exit_code, std::string_view stdout_bytes,
                                              std::string_view stderr_bytes) {
    // The exit code decides first: a failed run is an error even when its standard output holds
    // valid JSON.
    if (exit_code != 0) {
        return fail(text::to_valid_utf8(stderr_bytes));
    }
    auto details = json::parse(stdout_bytes, json::Utf8Check::strings_taken);
    if (!details) {
        return fail("Arduino CLI returned invalid board details JSON: {}", details.error().message);
    }
    return details;
}

}  // namespace zarn::arduino_client::boards
