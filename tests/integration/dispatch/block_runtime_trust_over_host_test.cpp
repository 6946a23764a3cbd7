// The block runtime trust commands behind a real loopback host, called as the page calls them.
#include <gtest/gtest.h>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/quality/runtime_trust/block_runtime_trust.hpp"
#include "app/shell/asset_table.hpp"
#include "app/shell/loopback_host.hpp"
#include "base/json/writer.hpp"
#include "tests/support/loopback_page.hpp"

namespace zarn::app::dispatch {
namespace {

using zarn::testing::arguments;

// The base TestCommandContext supplies the command context and the temporary folder in which the
// records are laid out.
class BlockRuntimeTrustOverHostTest : public ::testing::Test, protected TestCommandContext {};

TEST_F(BlockRuntimeTrustOverHostTest, ApprovalIsRefusedAndRevokeDeletesThePackagesLegacyRecords) {
    const std::filesystem::path records = temp / "desktop/Zarn/block-runtime-trust-v1";
    const std::string hash(64, 'a');
    // Two records belong to acme.leds and one to another package. The file names don't tell the
    // packages apart, so revoking has to go by the package_id inside each record.
    for (const auto& [name, id] :
         {std::pair{"a.json", "acme.leds"}, {"b.json", "acme.leds"}, {"c.json", "other"}}) {
        zarn::testing::write_tree_file(
            records / name, fmt::format(R"({{"schema_version":1,"package_id":"{}","content_sha256":"{}",)"
                                        R"("approved_at":"2024-01-01T00:00:00Z"}})",
                                        id, hash));
    }
    const CommandBodies bodies =
        merge_command_bodies({&command_bodies(), &quality::runtime_trust_command_bodies()});
    // The dispatcher and the facilities are declared before the host, so they are destroyed after
    // it on every way out of the test.
    Dispatcher dispatcher(context, bodies);
    zarn::testing::NoFacilities facilities;
    auto host = shell::LoopbackHost::bind(shell::HostConfig{&shell::embedded_asset_table(), {}, {}});
    ASSERT_TRUE(host) << host.error().message;
    (*host)->serve(dispatcher, facilities);
    {
        // The page lives in its own scope and is gone before the host is stopped.
        zarn::testing::Page page(**host);
        // Approval is refused even though the request carries the same hash as the stored records.
        EXPECT_EQ(json::write(page.call(1, "approve_block_package_runtime",
                                        arguments({{"packageId", "acme.leds"},
                                                   {"packagePath", "/anywhere"},
                                                   {"expectedContentSha256", hash}}))),
                  fmt::format(R"({{"id":1,"ok":false,"error":"{}"}})", quality::k_runtime_approval_refusal));
        // The result is the number of deleted records, here a.json and b.json.
        EXPECT_EQ(json::write(
                      page.call(2, "revoke_block_package_runtime", arguments({{"packageId", "acme.leds"}}))),
                  R"({"id":2,"ok":true,"result":2})");
        // A malformed id is answered with an error, not with a count of zero.
        EXPECT_EQ(
            json::write(page.call(3, "revoke_block_package_runtime", arguments({{"packageId", "a/b"}}))),
            R"({"id":3,"ok":false,"error":"Invalid block package id for runtime approval"})");
    }
    EXPECT_FALSE(std::filesystem::exists(records / "a.json"));
    EXPECT_FALSE(std::filesystem::exists(records / "b.json"));
    EXPECT_TRUE(std::filesystem::exists(records / "c.json"));
    (*host)->stop();
}

}  // namespace
}  // namespace zarn::app::dispatch
