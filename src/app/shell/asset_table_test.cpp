/*
 * Exercises the asset table and its free helper functions through the Google Test fixture and
 * standalone tests below. The fixture compresses small texts with the real brotli encoder and
 * builds a table over them, so that lookup, the fallback to the page and decompression run on
 * known bytes. The table holds views into the fixture's vectors, so those vectors have to stay
 * alive and unchanged while it is used. Another test runs on the table that is compiled into the
 * program and checks its entries against one another.
 */
#include "app/shell/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace zarn::app::shell {
namespace {

// The encoder takes `size` as the room in `out` and overwrites it with the bytes written, hence
// the second resize. 5 is the quality and 22 the base-2 logarithm of the window size.
std::vector<unsigned char> compressed(std::string_view bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
    std::vector<unsigned char> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// Members are built in order of declaration: byte vectors, then the entries that view them, then
// the table that views the entries. Moving `m_table` up would hand it a vector that is not yet
// built.
class AssetTableTest : public ::testing::Test {
protected:
    std::vector<unsigned char> m_page = compressed("<!doctype html>page");
    std::vector<unsigned char> m_script = compressed("console.log(1)");
    std::vector<unsigned char> m_picture = compressed("PNG bytes");
    std::vector<AssetEntry> m_entries = {
        {"/index.html", m_page, R"("page")"},
        {"/assets/index-abc.js", m_script, R"("script")"},
        {"/boards/arduino_uno.png", m_picture, R"("picture")"},
        {"/boards/arduino_nano.png", m_picture, R"("picture")"},
    };
    AssetTable m_table{m_entries, {}};
};

TEST_F(AssetTableTest, ExactKeysServeTheirDecompressedBytesWithTheirType) {
    auto script = m_table.serve("/assets/index-abc.js");
    ASSERT_TRUE(script) << script.error().message;
    EXPECT_EQ(script->body, "console.log(1)");
    EXPECT_EQ(script->media_type, "text/javascript; charset=utf-8");
    // Both entries view `m_picture`, so two keys may share one stored stream.
    EXPECT_EQ(m_table.serve("/boards/arduino_uno.png")->body,
              m_table.serve("/boards/arduino_nano.png")->body);
}

// A wrong letter case, a directory and a missing script all count as unknown paths and get the
// page instead of an error.
TEST_F(AssetTableTest, RootAndUnknownPathsGetThePage) {
    for (const std::string_view path : {"/", "/assets/missing-x.js", "/INDEX.HTML", "/boards/", ""}) {
        SCOPED_TRACE(path);
        auto served = m_table.serve(path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, "/index.html");
        EXPECT_EQ(served->body, "<!doctype html>page");
        EXPECT_EQ(served->media_type, "text/html; charset=utf-8");
    }
    // `find` has no fallback, unlike `serve`, so a key that differs in case gives null.
    EXPECT_EQ(m_table.find("/assets/index-ABC.js"), nullptr);
}

TEST_F(AssetTableTest, CorruptEntriesFailInsteadOfServingGarbage) {
    const std::vector<unsigned char> broken = {0x1b, 0xff, 0x00};
    const std::vector<AssetEntry> entries = {{"/index.html", broken, R"("broken")"}};
    const AssetTable table(entries, {});
    EXPECT_FALSE(table.serve("/"));
    // A table without entries has no page to fall back to, which is the other way `serve` can
    // fail.
    EXPECT_FALSE(AssetTable({}, {}).serve("/"));
}

TEST_F(AssetTableTest, ClientsTakingBrotliGetTheStoredStream) {
    auto script = m_table.serve("/assets/index-abc.js", ContentEncoding::brotli);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->encoding, ContentEncoding::brotli);
    // The body is the compressed stream byte for byte, which shows that nothing was decompressed
    // on the way.
    EXPECT_EQ(script->body, std::string(m_script.begin(), m_script.end()));
    EXPECT_EQ(script->caching, Caching::immutable);
    EXPECT_EQ(script->etag, R"("script")");
    EXPECT_EQ(m_table.serve("/")->caching, Caching::revalidate);
    // A picture outside "/assets/" has no hash in its name, so it is revalidated as the page is.
    EXPECT_EQ(m_table.serve("/boards/arduino_uno.png")->caching, Caching::revalidate);
}

// The cases cover spaces around the semicolon, zero written with decimals, and "brotli", which is
// not the token "br".
TEST(AcceptedEncoding, BrotliOnlyWhenListedAndNotRefused) {
    struct Case {
        std::string_view header;
        ContentEncoding encoding;
    };
    const Case cases[] = {
        {"gzip, deflate, br, zstd", ContentEncoding::brotli},
        {"br", ContentEncoding::brotli},
        {"br;q=0.5", ContentEncoding::brotli},
        {"gzip, br ; q=0", ContentEncoding::identity},
        {"br;q=0.000", ContentEncoding::identity},
        {"gzip, deflate", ContentEncoding::identity},
        {"brotli", ContentEncoding::identity},
        {"", ContentEncoding::identity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(accepted_encoding(c.header), c.encoding);
    }
}

TEST(EtagMatches, AnyListedTagOrAStar) {
    EXPECT_TRUE(etag_matches(R"("abc")", R"("abc")"));
    // The weak prefix W/ is ignored in the comparison, and a match may stand anywhere in the list.
    EXPECT_TRUE(etag_matches(R"("x", W/"abc")", R"("abc")"));
    EXPECT_TRUE(etag_matches("*", R"("abc")"));
    EXPECT_FALSE(etag_matches(R"("abd")", R"("abc")"));
    EXPECT_FALSE(etag_matches("", R"("abc")"));
    EXPECT_FALSE(etag_matches("*", ""));
}

// The last case has its only dot in a directory name, which must not be taken for an extension.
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
    // 8 characters of "'sha256-", 44 of base64 for the 32 digest bytes and 1 closing quote make
    // 53.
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
            // The hash is taken from the decompressed bytes, since those are what a browser runs
            // and compares.
            expected.push_back(script_hash_text(table.serve(entry.key)->body));
        }
    }
    // Without this check, two empty lists would compare equal and the test would pass on a build
    // with no scripts.
    ASSERT_FALSE(expected.empty());
    // The comparison is by position, so the table's hashes must come in the order of its script
    // entries.
    EXPECT_EQ(std::vector<std::string>(table.script_hashes().begin(), table.script_hashes().end()), expected);
    for (const AssetEntry& entry : table.entries()) {
        SCOPED_TRACE(entry.key);
        EXPECT_TRUE(std::regex_match(std::string(entry.etag), std::regex(R"("[0-9a-f]{32}")")));
    }
}

// The settings keep their order, and an empty value still gets its tag. In the first one, &
// becomes &amp; and each quote becomes &quot;, so the value cannot end the attribute early.
TEST(PageSettings, GoRightAfterTheHeadWithTheirMarkupEscaped) {
    const PageSetting settings[] = {{"zarn-site-url", "https://zarnlab.example/a?b=1&c=\"2\""},
                                    {"zarn-support-group", ""}};
    struct Row {
        std::string_view name;
        std::string page;
        std::string expected;
    };
    const Row rows[] = {
        {"a page", "<!doctype html><html><head><title>Zarn</title></head></html>",
         "<!doctype html><html><head><meta name=\"zarn-site-url\" content=\"https://zarnlab.example/a?b=1&amp;c="
         "&quot;2&quot;\"><meta name=\"zarn-support-group\" content=\"\"><title>Zarn</title></head></html>"},
        {"a page without a head", "<p>page</p>", "<p>page</p>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(with_page_settings(row.page, settings), row.expected);
    }
    EXPECT_EQ(with_page_settings("<head>x", {}), "<head>x");
}

}  // namespace
}  // namespace zarn::app::shell
