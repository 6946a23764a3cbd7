/*
 * Checks the built-in channel against the build's settings, then feeds channel documents through a
 * temporary file to see which are accepted. The second test looks only at acceptance, not at the
 * wording of refusals.
 */
#include "update_protocol/update_channel.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/support/test_support.hpp"

namespace zarn::update_protocol {
namespace {

// The host and the key are the build's settings, which this test is given too.
TEST(UpdateChannel, BuiltInChannelIsTheBuildsHostAndKeyAndNamesThisPlatform) {
    const Result<Channel> channel = default_update_channel();
    ASSERT_TRUE(channel) << channel.error().message;
    // The literals join at compile time, so ZARN_UPDATE_HOST must be defined as a quoted string.
    EXPECT_EQ(channel->endpoint, "https://" ZARN_UPDATE_HOST "/zarn-updates/v1/linux-x86_64/latest.json");
    EXPECT_EQ(channel->download_prefix, "https://" ZARN_UPDATE_HOST "/zarn-updates/releases/");
    EXPECT_EQ(channel->public_key, ZARN_UPDATE_PUBLIC_KEY);
    EXPECT_EQ(channel->channel, "v1");
    // With no path given, the configured channel must be equal to the built-in one in every field.
    EXPECT_EQ(configured_update_channel(std::nullopt), channel);
}

TEST(UpdateChannel, ChannelDocumentsReachOnlyHttpsOrLoopbackHttp) {
    const zarn::testing::TempDir temp;
    const auto document = [](std::string_view endpoint, std::string_view prefix) {
        // Doubled braces are fmt's escape for the single braces of the JSON object. The key "00"
        // is far too short for Ed25519 but does no harm, since reading a channel does not look at
        // it.
        return fmt::format(R"({{"channel":"v1","endpoint":"{}","downloadPrefix":"{}","publicKey":"00"}})",
                           endpoint, prefix);
    };
    // The two refused addresses sit in different members, the endpoint in one row and the download
    // prefix in the other, so dropping either check would fail a row.
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"https", document("https://u.example/latest.json", "https://u.example/r/"), true},
        {"loopback v4", document("http://127.0.0.1:8080/latest.json", "http://127.0.0.1:8080/r/"), true},
        {"loopback v6", document("http://[::1]:8080/latest.json", "http://[::1]:8080/r/"), true},
        {"plain http elsewhere", document("http://u.example/latest.json", "https://u.example/r/"), false},
        {"loopback look-alike", document("https://u.example/l.json", "http://127.0.0.1.example/r/"), false},
        {"extra key",
         R"({"channel":"v1","endpoint":"https://a/","downloadPrefix":"https://a/","publicKey":"00","x":1})",
         false},
        {"missing key", R"({"channel":"v1","endpoint":"https://a/","downloadPrefix":"https://a/"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row overwrites the same file, so it must be written before the channel is read.
        zarn::testing::write_file(temp / "channel.json", c.text);
        const Result<Channel> channel = configured_update_channel((temp / "channel.json").string());
        EXPECT_EQ(channel.has_value(), c.accepted) << (channel ? "" : channel.error().message);
    }
    // A path that names no file is an error and does not lead back to the built-in channel.
    EXPECT_FALSE(configured_update_channel((temp / "absent.json").string()));
}

}  // namespace
}  // namespace zarn::update_protocol
