#include "app/shell/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace zarn::app::shell {
namespace {

std::vector<unsigned char> compressed(std::string_view bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
    std::vector<unsigned char> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

class AssetTableTest : public ::testing::Test {
protected:
    std::vector<unsigned char> m_page = compressed("<!doctype html>page");
    std::vector<unsigned char> m_script = compressed("console.log(1)");
    std::vector<unsigned char> m_picture = compressed("PNG bytes");
    std::vector<AssetEntry> m_entries = {
        {"/index.html", m_page},
        {"/assets/index-abc.js", m_script},
        {"/boards/arduino_uno.png", m_picture},
        {"/boards/arduino_nano.png", m_picture},
    };
    AssetTable m_table{m_entries, {}};
};

TEST_F(AssetTableTest, ExactKeysServeTheirDecompressedBytesWithTheirType) {
    auto script = m_table.serve("/assets/index-abc.js");
    ASSERT_TRUE(script) << script.error().message;
    EXPECT_EQ(script->body, "console.log(1)");
    EXPECT_EQ(script->media_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(m_table.serve("/boards/arduino_uno.png")->body,
              m_table.serve("/boards/arduino_nano.png")->body);
}

TEST_F(AssetTableTest, RootAndUnknownPathsGetThePage) {
    for (const std::string_view path : {"/", "/assets/missing-x.js", "/INDEX.HTML", "/boards/", ""}) {
        SCOPED_TRACE(path);
        auto served = m_table.serve(path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, "/index.html");
        EXPECT_EQ(served->body, "<!doctype html>page");
        EXPECT_EQ(served->media_type, "text/html; charset=utf-8");
    }
    EXPECT_EQ(m_table.find("/assets/index-ABC.js"), nullptr);
}

TEST_F(AssetTableTest, CorruptEntriesFailInsteadOfServingGarbage) {
    const std::vector<unsigned char> broken = {0x1b, 0xff, 0x00};
    const std::vector<AssetEntry> entries = {{"/index.html", broken}};
    const AssetTable table(entries, {});
    EXPECT_FALSE(table.serve("/"));
    EXPECT_FALSE(AssetTable({}, {}).serve("/"));
}

TEST(MediaType, FollowsTheExtension) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    const Case cases[] = {
        {"/a.css", "text/css; charset=utf-8"},
        {"/a.svg", "image/svg+xml"},
        {"/a.jpg", "image/jpeg"},
        {"/a.webp", "image/webp"},
        {"/blockly/media/1x1.gif", "image/gif"},
        {"/blockly/media/click.mp3", "audio/mpeg"},
        {"/blockly/media/click.ogg", "audio/ogg"},
        {"/blockly/media/click.wav", "audio/wav"},
        {"/blockly/media/handopen.cur", "application/octet-stream"},
        {"/dir.v2/noextension", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(media_type_for(c.path), c.type);
    }
}

TEST(ScriptHash, IsTheQuotedBase64Sha256) {
    const std::string hash = script_hash_text("");
    EXPECT_EQ(hash, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(hash.size(), 53u);
}

TEST(EmbeddedAssets, ServeThePageAndCarryAHashForEveryScript) {
    const AssetTable& table = embedded_asset_table();
    auto page = table.serve("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    std::vector<std::string> expected;
    for (const AssetEntry& entry : table.entries()) {
        if (entry.key.ends_with(".js")) {
            expected.push_back(script_hash_text(table.serve(entry.key)->body));
        }
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(std::vector<std::string>(table.script_hashes().begin(), table.script_hashes().end()), expected);
}

}  // namespace
}  // namespace zarn::app::shell
