/*
 * Checks the ccache helpers through their results alone: the environment map, the cache key text
 * and the three-way outcome of a depfile rewrite. The depfile tests go through `depfile_error`,
 * which folds that outcome into one text, so an unexpected error shows its reason and a missing
 * one reads "no error". Expected texts are spelled out in full, so a change of wording, separator
 * or line layout fails here.
 */
#include "engine/sysroot/portable_ccache.hpp"

#include <variant>

#include <gtest/gtest.h>

namespace zarn::engine::sysroot {
namespace {

TEST(PortableCcache, EnvironmentHoldsExactlyOneHardLinkSetting) {
    const auto linked = set_portable_ccache_env("/r/store", "ns", CcacheLinks::hard_links);
    EXPECT_EQ(linked.at("CCACHE_DIR"), "/r/store");
    EXPECT_EQ(linked.at("CCACHE_NAMESPACE"), "ns");
    EXPECT_EQ(linked.at("CCACHE_SLOPPINESS"), "pch_defines,include_file_mtime,include_file_ctime,locale");
    EXPECT_EQ(linked.at("CCACHE_HARDLINK"), "true");
    EXPECT_FALSE(linked.contains("CCACHE_NOHARDLINK"));
    // The count pins the whole map: a variable added to or dropped from the environment has to
    // change this number too.
    EXPECT_EQ(linked.size(), 9u);

    const auto copied = set_portable_ccache_env("/r/store", "ns", CcacheLinks::copies);
    EXPECT_EQ(copied.at("CCACHE_NOHARDLINK"), "true");
    EXPECT_FALSE(copied.contains("CCACHE_HARDLINK"));
}

TEST(PortableCcache, KeyTextSeparatesItsFields) {
    const std::string key = fast_cache_key_text("ab", "c", "d", "e");
    // Computed independently with python3's hashlib.
    EXPECT_EQ(key, "zarn-fast-v1-b9a8dd1c8d8da778d59dce8ce2ce7db1b46f7a5584986b423b57bd7bb34df909");
    // Both calls join to the same "abcde", so the keys differ just because each text carries its
    // length: 2 and 1 against 1 and 2.
    EXPECT_NE(key, fast_cache_key_text("a", "bc", "d", "e"));
    EXPECT_NE(key, fast_cache_key_text("ab", "c", "d", "f"));
}

std::string depfile_error(const PortableDepfileResult& result) {
    const auto* error = std::get_if<PortableDepfileError>(&result);
    return error ? error->text() : "no error";
}

TEST(PortableDepfile, RewritesOneWindowsRuleWithCheckedPaths) {
    // The relative dependency is joined to the base: `C:\root\build` with `../cores/x y.h` gives
    // `C:\root\cores\x y.h`, inside the root. The third one lies outside the root and still
    // passes, because it is absolute.
    const auto result = make_depfile_portable(
        "C\\:/build/core/a.o: C:/root/core/a.cpp \\\r\n  ../cores/x\\ y.h \\\n C:/other/./b/../c\\#1.h\n",
        "C:/root/", "C:\\root\\build");
    const auto* rewritten = std::get_if<PortableDepfile>(&result);
    ASSERT_TRUE(rewritten) << depfile_error(result);
    EXPECT_EQ(rewritten->text,
              "C:\\build\\core\\a.o: \\\n C:\\root\\core\\a.cpp \\\n C:\\root\\cores\\x\\ y.h \\\n "
              "C:\\other\\c\\#1.h\n");
    // One target and three dependencies.
    EXPECT_EQ(rewritten->paths, 4u);
}

TEST(PortableDepfile, RefusesWhatItCannotProve) {
    struct Case {
        std::string_view name;
        std::string_view depfile;
        std::string_view error;  // empty: not applicable
    };
    for (const Case& row : std::initializer_list<Case>{
             {"plain drive colon", "C:/b/a.o: C:/r/a.c\n", ""},
             {"posix target", "/b/a.o: a.c\n/b/x.h:\n", ""},
             {"phony rules after a Windows target", "C\\:/b/a.o: C:/r/a.c\nC:/r/a.h:\n",
              "Windows ccache depfile has more than one Make rule"},
             {"two targets", "C\\:/b/a.o C\\:/b/b.o: C:/r/a.c\n",
              "Windows ccache depfile target is malformed"},
             {"no dependencies", "C\\:/b/a.o:\n", "Windows ccache depfile target is malformed"},
             {"climbing out of the root", "C\\:/b/a.o: ../../x.h\n",
              "relative ccache dependency escapes the trusted sysroot: ../../x.h"},
             {"above the drive", "C\\:/b/a.o: C:\\..\n", "Windows path escapes its drive root: C:\\.."},
             {"dollar", "C\\:/b/a.o: C:/r/$x.h\n", "unsupported character in dependency path"},
             {"absolute dependency", "C\\:/b/a.o: C:/r/a.c\n", ""}}) {
        SCOPED_TRACE(row.name);
        // From `C:/r/build`, the climbing row's `../../x.h` lands at `C:\x.h`, one level above the
        // root.
        const auto result = make_depfile_portable(row.depfile, "C:/R", "C:/r/build");
        // An empty error column admits both outcomes without an error, so such a row does not tell
        // which of the two came back.
        if (row.error.empty()) {
            EXPECT_TRUE(std::holds_alternative<DepfileNotApplicable>(result) ||
                        std::holds_alternative<PortableDepfile>(result));
        } else {
            EXPECT_EQ(depfile_error(result), row.error);
        }
    }
    // Case differs only from the trusted root: still inside it.
    EXPECT_TRUE(
        std::holds_alternative<PortableDepfile>(make_depfile_portable("C\\:/b/a.o: x.h\n", "c:/R", "C:/r")));
    // A root without a drive is refused. The message shows a backslash for the given slash, since
    // it quotes the converted text.
    EXPECT_EQ(depfile_error(make_depfile_portable("C\\:/b/a.o: x.h\n", "/r", "C:/r")),
              "trusted Windows path is not absolute: \\r");
}

}  // namespace
}  // namespace zarn::engine::sysroot
