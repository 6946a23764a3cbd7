/*
 * Checks the cause text, the choice of hint and the record of a failed update transfer. The
 * failures are built by hand, so no network is used; the record test writes into a temporary
 * folder and reads the file back.
 */
#include "app/update/update_network.hpp"

#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"
#include "base/json/reader.hpp"
#include "base/version/version.hpp"

namespace zarn::app::update {
namespace {

using platform::http::TransferFailure;

// The message is the same for each failure and shows up in the cause text only when `causes` is
// empty. The flags come in the order timeout, connect.
TransferFailure failure_of(std::vector<std::string> causes, bool timeout = false, bool connect = false) {
    return TransferFailure{Error{"error sending request", std::move(causes)}, timeout, connect};
}

TEST(UpdateNetwork, CauseTextTakesEachCauseOnceUpToEight) {
    // The last "a" survives because "b" stands between it and the earlier ones; only neighbours
    // are merged.
    EXPECT_EQ(format_error_chain(failure_of({"a", "a", "a", "b", "a"})), "a → b → a");
    EXPECT_EQ(format_error_chain(failure_of({})), "error sending request");
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) {
        many.push_back(std::to_string(i));
    }
    EXPECT_EQ(format_error_chain(failure_of(many)), "0 → 1 → 2 → 3 → 4 → 5 → 6 → 7");
    // Cut by characters: 1600 three-byte characters stay whole.
    const std::string long_text = [] {
        std::string text;
        for (int i = 0; i < 1700; ++i) {
            text += "链";
        }
        return text;
    }();
    // The input has 1700 characters or 5100 bytes; 1600 characters of three bytes leave 4800. A
    // cut by bytes would give 1600 here.
    EXPECT_EQ(format_error_chain(failure_of({long_text})).size(), 1600u * 3);
}

TEST(UpdateNetwork, HintsFollowKeywordsBeforeClassifications) {
    // The first two rows set flags as well, which proves that a certificate or DNS keyword wins
    // over them. The timeout row has both flags set, so it also fixes that timeout is tested
    // before connect.
    const struct {
        TransferFailure failure;
        std::string hint;
    } cases[] = {
        {failure_of({"SSL Certificate problem"}, true, true),
         "HTTPS 证书验证失败；请检查系统日期时间及网络证书设置"},
        {failure_of({"Could not resolve host: x"}, false, true),
         "无法解析更新服务器域名；请检查当前网络的 DNS 设置"},
        {failure_of({"Timeout was reached"}, true, true), "连接更新服务器超时；请稍后重试，或检查代理连接"},
        {failure_of({"CONNECT tunnel failed"}), "无法通过当前代理连接更新服务器；请检查系统代理设置"},
        {failure_of({"Couldn't connect to server"}, false, true),
         "无法连接更新服务器；请检查网络、代理或防火墙设置"},
        {failure_of({"Transferred a partial file"}), "更新连接中断，请重试"},
    };
    for (const auto& c : cases) {
        // Names the failing row by its first cause, so each row needs at least one cause.
        SCOPED_TRACE(c.failure.error.causes.front());
        EXPECT_EQ(classify_update_network_error(c.failure), c.hint);
    }
}

class RecordTest : public ::testing::Test, protected dispatch::TestCommandContext {};

TEST_F(RecordTest, RecordsTheLatestFailureAndComposesTheMessage) {
    const std::string message = record_last_network_error(
        context.paths, "暂时无法检查更新", failure_of({"Couldn't connect to server"}, false, true));
    EXPECT_EQ(message,
              "暂时无法检查更新：无法连接更新服务器；请检查网络、代理或防火墙设置。\n详细原因：Couldn't "
              "connect to server");
    const std::string text =
        zarn::testing::read_file(temp / "product" / "updates" / "last-network-error.json");
    const json::Value record = json::parse(text).value();
    std::vector<std::string> keys;
    for (const json::Member& member : record.as_object()) {
        keys.push_back(member.key);
    }
    // Compares the keys as a sequence, so their order in the file is checked too.
    EXPECT_EQ(keys, (std::vector<std::string>{"at", "connect", "details", "hint", "operation", "timeout",
                                              "tls", "version"}));
    // Pins the pretty layout: a line break, two spaces of indent, and "at" as the first key.
    EXPECT_TRUE(text.starts_with("{\n  \"at\": \""));
    EXPECT_TRUE(record.as_object().find("at")->as_string().ends_with("+00:00"));
    EXPECT_EQ(record.as_object().find("version")->as_string(), version::k_application_version);
    EXPECT_TRUE(record.as_object().find("connect")->as_bool());
}

}  // namespace
}  // namespace zarn::app::update
