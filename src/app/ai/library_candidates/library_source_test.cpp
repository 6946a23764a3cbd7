/*
 * Runs read_library_source against real folder trees in a temporary directory, with the scope
 * callback fixed to one folder name. The tests write files, compute the folder's digest with the
 * same function the reader uses, and compare the answer or the error message. Since a digest
 * stands for the content at one moment, a test that changes a tree has to compute it again before
 * the next request.
 */
#include "app/ai/library_candidates/library_source.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/quality/content/package_content.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::ai::library_candidates {
namespace {

namespace fs = std::filesystem;
using zarn::testing::write_tree_file;

constexpr std::string_view k_scope = "arduino_avr_uno";

// The defaults ask for a listing from the start; a path turns the request into a file page, and
// the last argument into a bundle.
LibrarySourceRequest ask(std::string id, std::string sha, std::optional<std::string> path = std::nullopt,
                         std::uint64_t offset = 0, bool bundle = false) {
    return {.package_id = std::move(id),
            .content_sha256 = std::move(sha),
            .path = std::move(path),
            .offset = offset,
            .bundle = bundle};
}

class LibrarySource : public ::testing::Test {
protected:
    fs::path libraries() const { return temp.path() / "libraries"; }
    fs::path scoped(std::string_view id) const { return libraries() / k_scope / id; }
    // The result is dereferenced directly, so the folder must already have been written when this
    // is called.
    static std::string digest(const fs::path& folder) {
        return *quality::compute_package_content_sha256(folder);
    }

    Result<json::Value> read(LibrarySourceRequest request) const {
        return read_library_source(
            libraries(), [] { return Result<std::string>(std::string(k_scope)); }, request);
    }
    // Returns a value, so it cannot use the ASSERT macros, which return from a void function. A
    // failure is recorded with its message and an empty object is handed back.
    json::Object read_ok(const LibrarySourceRequest& request) const {
        const Result<json::Value> answer = read(request);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
        return answer ? answer->as_object() : json::Object();
    }
    // The "resolved: " prefix keeps an unexpected success from equalling an error text, and it
    // shows the answer in the test output.
    std::string read_error(const LibrarySourceRequest& request) const {
        const Result<json::Value> answer = read(request);
        return answer ? "resolved: " + json::write(*answer) : answer.error().message;
    }

    zarn::testing::TempDir temp;
};

TEST_F(LibrarySource, MalformedIdentitiesAreRefusedBeforeTheScopeIsAsked) {
    const std::string good(64, 'a');
    // Each row breaks one rule: a double dot, a leading dash, a separator, uppercase hex digits,
    // and a digest that is too short.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"lib..name", good}, {"-lib", good}, {"lib/x", good}, {"lib", std::string(64, 'A')}, {"lib", "abc"}};
    for (const auto& [id, sha] : rows) {
        bool asked = false;
        const Result<json::Value> answer = read_library_source(
            libraries(),
            [&] {
                asked = true;
                return Result<std::string>(std::string(k_scope));
            },
            ask(id, sha));
        ASSERT_FALSE(answer) << id;
        EXPECT_EQ(answer.error().message, k_library_identity_invalid) << id;
        EXPECT_FALSE(asked) << id;
    }
}

TEST_F(LibrarySource, TheCopyWithTheLoadedDigestIsReadScopeFirst) {
    write_tree_file(scoped("lib") / "src/a.h", "scope\n");
    write_tree_file(libraries() / "lib/src/a.h", "global\n");
    // Both copies share one id and differ in content, so the digest alone decides. The second row
    // makes the search pass over the scoped copy and go on to the global one.
    const std::vector<std::pair<fs::path, std::string>> rows = {{scoped("lib"), "scope\n"},
                                                                {libraries() / "lib", "global\n"}};
    for (const auto& [folder, text] : rows) {
        const json::Object page = read_ok(ask("lib", digest(folder), "src/a.h"));
        EXPECT_EQ(*page.find("content"), json::Value(text));
    }
    // A digest of 64 zeros is well-formed, so it gets past the identity check and fails in the
    // folder search. Wrong content and an absent library give the same message.
    EXPECT_EQ(read_error(ask("lib", std::string(64, '0'))), k_library_not_found);
    EXPECT_EQ(read_error(ask("other", std::string(64, '0'))), k_library_not_found);
}

TEST_F(LibrarySource, TheListingPagesFortyFilesAndLeavesHiddenTopLevelEntriesOut) {
    for (int n = 0; n < 41; ++n) {
        // One file more than a page holds, so a second page with a single entry must follow.
        write_tree_file(scoped("lib") / ("src/f" + std::to_string(n) + ".h"), "x");
    }
    write_tree_file(scoped("lib") / ".zarn-quality-report.json", "{}");
    write_tree_file(scoped("lib") / ".git/config", "secret");
    const std::string sha = digest(scoped("lib"));
    // Each row holds the offset, the number of files expected and the next offset. Offset 100 lies
    // past the end and gives an empty page.
    const std::vector<std::tuple<std::uint64_t, std::size_t, json::Value>> rows = {
        {0, 40, json::Value(std::uint64_t{40})}, {40, 1, json::Value()}, {100, 0, json::Value()}};
    std::size_t seen = 0;
    for (const auto& [offset, count, next] : rows) {
        const json::Object listing = read_ok(ask("lib", sha, std::nullopt, offset));
        const json::Array& files = listing.find("files")->as_array();
        EXPECT_EQ(files.size(), count) << offset;
        EXPECT_EQ(*listing.find("nextOffset"), next) << offset;
        EXPECT_EQ(*listing.find("note"), json::Value(k_listing_note));
        for (const json::Value& file : files) {
            EXPECT_TRUE(file.as_object().find("path")->as_string().starts_with("src/f"));
            EXPECT_EQ(*file.as_object().find("bytes"), json::Value(std::uint64_t{1}));
        }
        seen += files.size();
    }
    // The pages add up to the number of files written, so none is lost or repeated at the page
    // border.
    EXPECT_EQ(seen, 41U);
    EXPECT_EQ(read_error(ask("lib", sha, ".git/config")), k_no_such_source);
    // The walk stores paths with forward slashes and the request is compared as it stands, so a
    // backslash path finds nothing.
    EXPECT_EQ(read_error(ask("lib", sha, "src\\f1.h")), k_no_such_source);
}

TEST_F(LibrarySource, TheListingNamesFilesInNameOrderFolderByFolderAndNoPipe) {
    for (const char* name : {"b.h", "a/z.h", "a.h", "A.h", "a/sub/y.h"}) {
        write_tree_file(scoped("lib") / name, "x");
    }
    // A named pipe is no source file: it is left out, never opened.
    ASSERT_EQ(::mkfifo((scoped("lib") / "a" / "pipe.h").c_str(), 0600), 0);
    const json::Object listing = read_ok(ask("lib", digest(scoped("lib"))));
    std::vector<std::string> paths;
    for (const json::Value& file : listing.find("files")->as_array()) {
        paths.push_back(file.as_object().find("path")->as_string());
    }
    // Names are sorted within each folder, with "A" before "a" by byte value. The folder "a" sorts
    // before "a.h", so its content comes first. Sorting the full paths would instead put "a.h"
    // ahead of "a/sub/y.h", since "." is less than "/".
    EXPECT_EQ(paths, (std::vector<std::string>{"A.h", "a/sub/y.h", "a/z.h", "a.h", "b.h"}));
}

TEST_F(LibrarySource, FilePagesCountCharactersNotBytes) {
    std::string text;
    for (int n = 0; n < 25'000; ++n) {
        // This character takes three bytes in UTF-8, so the file has 75,000 bytes and stays below
        // the read limit. Counting bytes by mistake would give pages a third as long.
        text += "灯";
    }
    write_tree_file(scoped("lib") / "src/zh.h", text);
    write_tree_file(scoped("lib") / "img.png", std::string("\x89PNG\xff\xfe", 6));
    const std::string sha = digest(scoped("lib"));
    // Offset 25,000 is exactly the end of the text: an empty page with no successor. One character
    // further is out of range.
    const std::vector<std::tuple<std::uint64_t, std::size_t, json::Value>> rows = {
        {0, 10'000, json::Value(std::uint64_t{10'000})},
        {20'000, 5'000, json::Value()},
        {25'000, 0, json::Value()}};
    for (const auto& [offset, characters, next] : rows) {
        const json::Object page = read_ok(ask("lib", sha, "src/zh.h", offset));
        EXPECT_EQ(page.find("content")->as_string().size(), characters * 3) << offset;
        EXPECT_EQ(*page.find("nextOffset"), next) << offset;
        EXPECT_EQ(page.find("fileSha256")->as_string().size(), 64U);
    }
    EXPECT_EQ(read_error(ask("lib", sha, "src/zh.h", 25'001)), k_page_out_of_range);
    EXPECT_EQ(read_error(ask("lib", sha, "img.png")), k_source_not_utf8);
    // The image cannot be read as text, yet the listing still names it because listing opens no
    // file for its text.
    EXPECT_EQ(read_ok(ask("lib", sha)).find("files")->as_array().size(), 2U);
    // One byte over the limit for a single file. The new file changes the digest, so it is
    // computed again for the request.
    write_tree_file(scoped("lib") / "src/big.h", std::string(256'001, 'x'));
    EXPECT_EQ(read_error(ask("lib", digest(scoped("lib")), "src/big.h")), k_source_too_large);
}

TEST_F(LibrarySource, TheBundleHoldsEveryListedFileOfABoundedAiLibraryOnly) {
    const std::string id = "zarn_ai_0123456789ab";
    write_tree_file(scoped(id) / "library.json", "{}\n");
    write_tree_file(scoped(id) / "src/b.h", "b\n");
    write_tree_file(scoped(id) / ".zarn-quality-report.json", "{}");
    // The path "x" names no file; the bundle flag takes precedence, so it does no harm. The report
    // file is absent from the answer because its name begins with a dot.
    const json::Object bundle = read_ok(ask(id, digest(scoped(id)), "x", 0, true));
    EXPECT_EQ(json::write(*bundle.find("files")), R"({"library.json":"{}\n","src/b.h":"b\n"})");

    write_tree_file(scoped("plain") / "library.json", "{}\n");
    // Refused for its id alone, which lacks the required prefix; its one small file is far below
    // both limits.
    EXPECT_EQ(read_error(ask("plain", digest(scoped("plain")), std::nullopt, 0, true)), k_bundle_not_bounded);
    // 33 files, then 480,001 bytes in fewer files.
    for (int n = 0; n < 31; ++n) {
        // library.json and src/b.h are already there, so 31 more make 33. The report file does not
        // count.
        write_tree_file(scoped(id) / ("src/f" + std::to_string(n) + ".h"), "x");
    }
    EXPECT_EQ(read_error(ask(id, digest(scoped(id)), std::nullopt, 0, true)), k_bundle_not_bounded);
    fs::remove_all(scoped(id) / "src");
    for (int n = 0; n < 2; ++n) {
        // Two files of 240,000 bytes and a one-byte library.json give 480,001 bytes. Each stays
        // below the limit of 256,000 for a single file, so it is the total that gets refused.
        write_tree_file(scoped(id) / ("src/g" + std::to_string(n) + ".h"), std::string(240'000, 'x'));
    }
    write_tree_file(scoped(id) / "library.json", "x");
    EXPECT_EQ(read_error(ask(id, digest(scoped(id)), std::nullopt, 0, true)), k_bundle_not_bounded);
}

}  // namespace
}  // namespace zarn::app::ai::library_candidates
