/*
 * Runs one table of JSON texts through the real parser and the size check, and compares either the
 * accepted number or the full refusal message.
 */
#include "engine/sysroot/archive_size.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"

namespace zarn::engine::sysroot {
namespace {

TEST(ArchiveSize, OnlyAPositiveWholeNumberIsASize) {
    // Zero can stand for a refusal because a zero size is itself refused, so no accepted row needs
    // it.
    const struct {
        std::string json;  // the "size" member as an index writes it; empty: none
        std::uint64_t size;  // 0: refused
        std::string shown = {};  // how the refusal writes it, where not as the index did
    } rows[] = {
        {R"("298581")", 298581},
        {"20", 20},
        {"9223372036854775807", 9223372036854775807ULL},
        {R"("-1")", 0},
        {"-1", 0},
        {R"("")", 0},
        {R"("abc")", 0},
        {R"("1.5")", 0},
        {"1.5", 0},
        {"1e9", 0, "1000000000.0"},
        {R"("1e9")", 0},
        {R"(" 10")", 0},
        {R"("+10")", 10},
        {"0", 0},
        {R"("0")", 0},
        {"9223372036854775808", 0},
        {"18446744073709551616", 0},
        {"null", 0},
        {"true", 0},
        {"", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        // The optional keeps the parsed value alive for the pointer passed next; an empty text
        // skips the parser and becomes the null pointer of an absent member.
        const auto value = row.json.empty() ? std::nullopt : std::optional(*json::parse(row.json));
        const auto size = declared_archive_size(value ? &*value : nullptr);
        if (row.size == 0) {
            ASSERT_FALSE(size);
            // A row's own spelling wins over its input: 1e9 is echoed as 1000000000.0, while "abc"
            // comes back with its quotes.
            EXPECT_EQ(size.error().message, "the declared size " +
                                                (row.json.empty() ? "(none)" : row.shown.empty() ? row.json : row.shown) +
                                                " is not a positive whole number");
        } else {
            ASSERT_TRUE(size) << size.error().message;
            EXPECT_EQ(*size, row.size);
        }
    }
}

}  // namespace
}  // namespace zarn::engine::sysroot
