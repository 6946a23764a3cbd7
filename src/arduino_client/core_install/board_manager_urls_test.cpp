#include "arduino_client/core_install/board_manager_urls.hpp"

#include <gtest/gtest.h>

namespace zarn::arduino_client::core_install {
namespace {

TEST(BoardManagerUrls, IndexKeyIsTheLastSegmentsStem) {
    EXPECT_EQ(cli_url_file_name("https://a.example/x/package_esp32_index.json"), "package_esp32_index");
    EXPECT_EQ(cli_url_file_name("file:///srv/package_foo_index.xml"), "package_foo_index");
    EXPECT_EQ(cli_url_file_name("https://a.example/x/index"), "index");
    EXPECT_EQ(cli_url_file_name("https://a.example/x/"), std::nullopt);
    EXPECT_EQ(cli_url_file_name(""), std::nullopt);
}

TEST(BoardManagerUrls, ConflictsNameTheSameIndexUnderAnotherText) {
    const std::string config =
        "board_manager:\n"
        "  additional_urls:\n"
        "    - https://old.example/package_foo_index.json\r\n"
        "    - 'https://quoted.example/a/package_foo_index.json'\n"
        "    - \"https://new.example/package_foo_index.json\"\n"
        "    - https://other.example/package_foo_index.xml\n"
        "    - https://other.example/package_bar_index.json\n"
        "    -\n"
        "directories:\n"
        "  ---https://dashes.example/package_foo_index.json\n";
    const std::vector<std::string> expected{
        "https://old.example/package_foo_index.json", "https://quoted.example/a/package_foo_index.json",
        "https://other.example/package_foo_index.xml", "https://dashes.example/package_foo_index.json"};
    EXPECT_EQ(conflicting_board_manager_urls(config, "https://new.example/package_foo_index.json"), expected);
}

TEST(BoardManagerUrls, OnlyHttpHttpsAndFileUrlsReachTheCli) {
    EXPECT_TRUE(check_index_url("https://a.example/package_a_index.json"));
    EXPECT_TRUE(check_index_url("file:///srv/package_a_index.json"));
    const auto refused = check_index_url("--config-file=/tmp/x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Invalid board manager URL: --config-file=/tmp/x");
    EXPECT_EQ(check_index_url("ftp://user:secret@host/i.json?token=1").error().message,
              "Invalid board manager URL: ftp://host/i.json");
}

TEST(BoardManagerUrls, UrlsCarryingCredentialsAreRefused) {
    for (const std::string_view url :
         {"http://user:pass@127.0.0.1/package_a_index.json?token=abc", "https://token@a.example/i.json",
          "https://a.example/package_a_index.json?token=abc", "https://a.example/i.json#secret",
          "http://a.example?key=1"}) {
        SCOPED_TRACE(url);
        const auto refused = check_index_url(url);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().message.starts_with("Board manager URL must not carry credentials"));
        for (const std::string_view secret : {"user:pass", "token@", "token=", "abc", "#secret", "key=1"}) {
            EXPECT_EQ(refused.error().message.find(secret), std::string::npos) << secret;
        }
    }
    EXPECT_TRUE(check_index_url("https://a.example/user@2/package_a_index.json"));
}

}  // namespace
}  // namespace zarn::arduino_client::core_install
