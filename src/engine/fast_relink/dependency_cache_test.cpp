/*
 * Exercises the dependency object cache on real files: avr-gcc compiles one small library source,
 * and the tests store, restore, spoil and prime the result. The fixture gives each test its own
 * temp tree, compile row and scope, and computes the entry's path with the same key function that
 * the cache offers its callers. Most cache tests first store or prime an entry, then change one
 * thing (a proof field, a header, a folder time, a link) and check both the returned value and
 * what is left on disk. Both checks are needed because a store that writes nothing still returns
 * success. The identity test at the top works on text alone and needs no compiler.
 */
#include "engine/fast_relink/dependency_cache.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/codec.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/build_services/relink_evidence.hpp"
#include "engine/documents/fast_relink_documents.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "engine/fqbn/cache_key.hpp"
#include "platform/fs/file_access.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

TEST(DependencySourceIdentity, NamesLibrariesFromTheirFolderAndEverythingElseByPath) {
    // Sixteen hex digits in mixed case, the exact suffix length that is cut from a shim folder's
    // name. The rows below vary it: with substr(1) only 15 digits remain, so Servo_ keeps its
    // suffix, and a 16-character suffix ending in g is kept because g is no hex digit. A path with
    // both folder kinds takes its name from the shim folder, and a shim path with nothing below
    // the library name stays a plain path.
    const std::string digits = "0123456789abcDEF";
    const struct {
        std::string source;
        std::string identity;
    } rows[] = {
        {"C:/x/zarn_shim_libs/Servo_" + digits + "/src/Servo.cpp", "library/Servo/src/Servo.cpp"},
        {"C:/x/zarn_shim_libs/Servo_" + digits.substr(1) + "/src/Servo.cpp",
         "library/Servo_" + digits.substr(1) + "/src/Servo.cpp"},
        {"C:/x/zarn_shim_libs/Servo_0123456789abcdeg/src/Servo.cpp",
         "library/Servo_0123456789abcdeg/src/Servo.cpp"},
        {"C:/Users/u/Arduino/libraries/Wire/src/Wire.cpp", "library/Wire/src/Wire.cpp"},
        {"/home/u/libraries/A/zarn_shim_libs/B_" + digits + "/b.c", "library/B/b.c"},
        {"/tmp/zarn_shim_libs/NoSlash", "/tmp/zarn_shim_libs/NoSlash"},
        {"/r/cores/arduino/main.cpp", "/r/cores/arduino/main.cpp"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(dependency_source_identity(row.source), row.identity);
    }
}

// One C source with a header, compiled by avr-gcc into a build folder with its depfile.
class DependencyCache : public ::testing::Test {
protected:
    void SetUp() override {
        ZARN_REQUIRE_TOOL("avr-gcc");
        write_tree_file(m_source, "#include \"lib.h\"\nint twice(int x) { return LIB_FACTOR * x; }\n");
        write_tree_file(m_library / "src/lib.h", "#define LIB_FACTOR 2\n");
        fs::create_directories(m_toolchain);
        // The compiler does not create the folder of its -o file, so it has to exist before
        // compile() runs.
        fs::create_directories(m_object.parent_path());
        m_row.directory = m_library.string();
        m_row.file = m_source.string();
        // Tests address this list by position: index 5 is the source and index 7 the object. -MMD
        // makes the compiler write lib.c.d beside lib.c.o, and the quoted include puts lib.h into
        // it, which is how a header change can invalidate an entry.
        m_row.arguments = {"avr-gcc",         "-c", "-mmcu=atmega328p", "-Os", "-MMD",
                           m_source.string(), "-o", m_object.string()};
        compile();
    }

    // Runs the row's own arguments, so the object on disk is what the row's command produces. The
    // assertions end only this function; a caller goes on after a failure, with the failure
    // recorded.
    void compile() const {
        const std::vector<std::string>& arguments = m_row.arguments;
        auto compiled = build_services::run_managed_subprocess(
            platform::process::make_command(arguments.front(), {arguments.begin() + 1, arguments.end()}),
            nullptr);
        ASSERT_TRUE(compiled) << compiled.error().message;
        ASSERT_EQ(compiled->status, 0) << compiled->stderr_bytes;
    }

    // Built anew on each call from the same values, so every call leads to the same key. The
    // toolchain folder is empty but must exist, because a root that cannot be resolved yields no
    // key.
    DependencyCacheScope scope() const {
        return {m_temp / "ZARN_Builds", "sig-1", fqbn::BoardTarget::decode("arduino:avr:uno").value(),
                m_toolchain};
    }

    // Computes the path whether or not anything is stored there. The result is dereferenced
    // unchecked, so the toolchain root and the source must still be readable when this is called.
    fs::path entry() const { return *dependency_object_cache_key(scope(), m_row, m_source); }

    // Decodes the stored proof, applies one change and writes it back as well-formed JSON, so a
    // later rejection is due to the changed field and not to a parse failure. An entry must have
    // been stored first.
    void rewrite_proof(const std::function<void(documents::DependencyObjectProof&)>& change) const {
        const fs::path proof = fs::path(entry()).replace_extension("proof.json");
        auto decoded = documents::deserialize_dependency_object_proof(read_file(proof));
        ASSERT_TRUE(decoded) << decoded.error().message;
        change(*decoded);
        write_tree_file(proof, json::serialize(*decoded));
    }

    // Looks at the proof alone; tests that care about the object check entry() separately.
    bool entry_present() const { return fs::exists(fs::path(entry()).replace_extension("proof.json")); }

    // Declared first because the paths below are initialised from it, in declaration order.
    TempDir m_temp;
    fs::path m_library = m_temp / "libraries/Lib";
    fs::path m_source = m_library / "src/lib.c";
    fs::path m_object = m_temp / "build/libraries/Lib/lib.c.o";
    fs::path m_toolchain = m_temp / "toolchain";
    CompileCommandEntry m_row;
};

TEST_F(DependencyCache, KeyLeavesOutTheOutputAndTheSourceArgumentButKeepsEveryOtherToken) {
    const fs::path key = entry();
    EXPECT_EQ(key.parent_path(),
              m_temp / "ZARN_Builds/dep_obj_cache" / fqbn::fqbn_cache_key("arduino:avr:uno"));
    EXPECT_TRUE(key.filename().string().starts_with("strict_"));
    // Seven characters of prefix, 32 hex digits and the two of ".o" make 41.
    EXPECT_EQ(key.filename().string().size(), std::string("strict_").size() + 32 + 2);

    CompileCommandEntry moved = m_row;
    // Quotes around the source argument do not stop it from being recognised as the source, so it
    // still drops out of the key.
    moved.arguments[5] = "\"" + m_source.string() + "\"";
    moved.arguments[7] = (m_temp / "elsewhere.o").string();
    EXPECT_EQ(dependency_object_cache_key(scope(), moved, m_source), key);
    moved.arguments.insert(moved.arguments.begin() + 1, "-DEXTRA");
    EXPECT_NE(dependency_object_cache_key(scope(), moved, m_source), key);

    CompileCommandEntry blank = m_row;
    // With no arguments the row has only its command text, and blanks hold no token, so there is
    // no key. A restore reports that as a plain miss and not as an error.
    blank.arguments.clear();
    blank.command = "  \t";
    EXPECT_EQ(dependency_object_cache_key(scope(), blank, m_source), std::nullopt);
    EXPECT_EQ(restore_dependency_object(scope(), blank, m_source, m_object), false);
    EXPECT_EQ(dependency_object_cache_key({m_temp / "ZARN_Builds", "sig-1", scope().board, m_temp / "none"},
                                          m_row, m_source),
              std::nullopt);

    // A response file enters by path and content: missing, created, changed.
    CompileCommandEntry response = m_row;
    // The name is relative, and the file is written below in the row's directory, which is where
    // it is looked up. A missing response file still gives a key, different from the one after it
    // is created.
    response.arguments.push_back("@flags.rsp");
    const auto missing = dependency_object_cache_key(scope(), response, m_source);
    write_tree_file(m_library / "flags.rsp", "-DA");
    const auto created = dependency_object_cache_key(scope(), response, m_source);
    write_tree_file(m_library / "flags.rsp", "-DB");
    const auto changed = dependency_object_cache_key(scope(), response, m_source);
    ASSERT_TRUE(missing && created && changed);
    EXPECT_NE(*missing, *created);
    EXPECT_NE(*created, *changed);
}

TEST_F(DependencyCache, RestoredObjectIsByteIdenticalAndAStaleEntryIsEvicted) {
    ASSERT_TRUE(store_dependency_object(scope(), m_source, m_object, m_row));
    // Needed besides the line above, since a store that files nothing also succeeds.
    ASSERT_TRUE(entry_present());
    const std::string object = read_file(m_object);
    const std::string depfile = read_file(fs::path(m_object).replace_extension("d"));
    // Both build files go, so what is read back afterwards can only have come from the cache.
    fs::remove(m_object);
    fs::remove(fs::path(m_object).replace_extension("d"));
    EXPECT_EQ(restore_dependency_object(scope(), m_row, m_source, m_object), true);
    EXPECT_EQ(read_file(m_object), object);
    EXPECT_EQ(read_file(fs::path(m_object).replace_extension("d")), depfile);
    const std::string proof = read_file(fs::path(entry()).replace_extension("proof.json"));
    // Pins the order of the leading fields as well as their values, and the toolchain root appears
    // in its canonical form.
    EXPECT_TRUE(
        proof.starts_with("{\"schema_version\":3,\"cache_identity\":\"sig-1\",\"dependency_base\":\"" +
                          fs::canonical(m_toolchain).string() + "\",\"input_content_signature\":\""))
        << proof;

    // The header the cached depfile lists changes: the key stays, the proof no longer holds.
    write_tree_file(m_library / "src/lib.h", "#define LIB_FACTOR 3\n");
    EXPECT_EQ(restore_dependency_object(scope(), m_row, m_source, m_object), false);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(entry_present());
}

// Each board key has a folder of objects: past the cache's budget a store removes the least recently
// used other keys' folders, never its own.
TEST_F(DependencyCache, StoringPastTheBudgetRemovesTheLeastRecentlyUsedBoardKeys) {
    const fs::path cache = m_temp / "ZARN_Builds/dep_obj_cache";
    const fs::path oldest = cache / fqbn::fqbn_cache_key("arduino:avr:mega");
    const fs::path own = entry().parent_path();
    const fs::path recent = cache / fqbn::fqbn_cache_key("arduino:avr:nano");
    ASSERT_TRUE(store_dependency_object(scope(), m_source, m_object, m_row));
    for (const auto& [folder, idle] : {std::pair(oldest, 60s), {recent, 40s}}) {
        // Sparse: the apparent size is what counts, and it takes no disk.
        write_tree_file(folder / "strict_0.o", "");
        // Two halves of the 512 MiB budget fill it exactly, and the small real entry pushes the
        // total over. Removing one 256 MiB folder is then enough, which is why the 40-second
        // folder must stay.
        fs::resize_file(folder / "strict_0.o", k_dependency_cache_bytes / 2);
        // Set after the file is created, because adding a file to a folder renews the folder's own
        // time.
        fs::last_write_time(folder, fs::file_time_type::clock::now() - idle);
    }
    // Makes the storing board's folder the most idle of the three, so its survival cannot be
    // explained by age. This has to follow the first store, which renews the folder's time.
    fs::last_write_time(own, fs::file_time_type::clock::now() - 90s);
    // Planted after the count began: counted whole once the count is gone.
    fs::remove(m_temp / "ZARN_Builds/.dep_obj_cache.bytes");
    ASSERT_TRUE(store_dependency_object(scope(), m_source, m_object, m_row));
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_TRUE(entry_present());
}

TEST_F(DependencyCache, InvalidProofsAndMixedEntriesAreEvicted) {
    const fs::path other_root = m_temp / "other-toolchain";
    // The other root really exists, so the row fails on the mismatch and not on an unresolvable
    // path.
    fs::create_directories(other_root);
    const struct {
        std::string name;
        std::function<void()> spoil;
    } rows[] = {
        {"schema 2", [&] { rewrite_proof([](auto& proof) { proof.schema_version = 2; }); }},
        {"another toolchain root",
         [&] {
             rewrite_proof([&](auto& proof) { proof.dependency_base = fs::canonical(other_root).string(); });
         }},
        {"another identity", [&] { rewrite_proof([](auto& proof) { proof.cache_identity = "sig-2"; }); }},
        {"truncated proof",
         [&] {
             const fs::path proof = fs::path(entry()).replace_extension("proof.json");
             const std::string text = read_file(proof);
             write_tree_file(proof, text.substr(0, text.size() / 2));
         }},
        {"object replaced without its proof", [&] { write_tree_file(entry(), "not the object"); }},
        {"proof missing", [&] { fs::remove(fs::path(entry()).replace_extension("proof.json")); }},
        {"header deleted", [&] { fs::remove(m_library / "src/lib.h"); }},
        {"object is a link",
         [&] {
             // The link leads to the very bytes that the proof names; the entry is refused for
             // being a link, not for its content.
             fs::rename(entry(), m_temp / "moved.o");
             fs::create_symlink(m_temp / "moved.o", entry());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts back the header that one of the rows deletes, so each row starts from a complete,
        // valid entry.
        write_tree_file(m_library / "src/lib.h", "#define LIB_FACTOR 2\n");
        ASSERT_TRUE(store_dependency_object(scope(), m_source, m_object, m_row));
        row.spoil();
        EXPECT_EQ(restore_dependency_object(scope(), m_row, m_source, m_object), false);
        // symlink_status looks at the name itself, so a link left behind would be noticed even if
        // its target were gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
        EXPECT_FALSE(entry_present());
    }
}

TEST_F(DependencyCache, LtoStateOfTheRowMustMatchTheObject) {
    ASSERT_TRUE(store_dependency_object(scope(), m_source, m_object, m_row));
    EXPECT_TRUE(object_lto_state_matches(m_object, m_row));
    CompileCommandEntry lto = m_row;
    lto.arguments.push_back("-flto");
    EXPECT_FALSE(object_lto_state_matches(m_object, lto));
    // The last LTO option decides: -flto followed by -fno-lto asks for none, which matches the
    // object again.
    lto.arguments.push_back("-fno-lto");
    EXPECT_TRUE(object_lto_state_matches(m_object, lto));
}

TEST_F(DependencyCache, EntryWithoutObjectIsLeftAloneAndLinkedCacheFoldersAreNotUsed) {
    ASSERT_TRUE(store_dependency_object(scope(), m_source, m_object, m_row));
    fs::remove(entry());
    EXPECT_EQ(restore_dependency_object(scope(), m_row, m_source, m_object), false);
    // A missing object is a miss without eviction, so the proof stays where it is.
    EXPECT_TRUE(entry_present());

    // A link in place of the cache folder files nothing and restores nothing through it.
    const fs::path cache = m_temp / "ZARN_Builds/dep_obj_cache";
    fs::rename(cache, m_temp / "real_cache");
    fs::create_symlink(m_temp / "real_cache", cache);
    ASSERT_TRUE(store_dependency_object(scope(), m_source, m_object, m_row));
    EXPECT_EQ(restore_dependency_object(scope(), m_row, m_source, m_object), false);
    // The object was removed before the folder was renamed, so its absence here shows that the
    // store did not write through the link.
    EXPECT_FALSE(fs::exists(m_temp / "real_cache" / entry().parent_path().filename() / entry().filename()));

    // Without its depfile an object is not stored.
    fs::remove(cache);
    fs::remove(fs::path(m_object).replace_extension("d"));
    ASSERT_TRUE(store_dependency_object(scope(), m_source, m_object, m_row));
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(DependencyCache, PrimingStagesUpToDateLibraryRowsOnly) {
    // Three steps up from build/libraries/Lib/lib.c.o lead to the build folder.
    const fs::path build = m_object.parent_path().parent_path().parent_path();
    EXPECT_EQ(prime_dependency_cache(scope(), build), std::size_t{0});
    write_tree_file(build / "compile_commands.json", "{}");
    // A missing database counts as zero rows, but one that is valid JSON of the wrong shape is an
    // error.
    EXPECT_FALSE(prime_dependency_cache(scope(), build));

    CompileCommandEntry sketch = m_row;
    // The copied row still names the library's object; only its source path, below the sketch
    // folder, keeps it out of the count.
    sketch.file = (build / "sketch/Blink.ino.cpp").string();
    write_tree_file(sketch.file, "int x;\n");
    write_tree_file(build / "compile_commands.json", write_compile_commands({sketch, m_row}));
    EXPECT_EQ(prime_dependency_cache(scope(), build), std::size_t{1});
    EXPECT_TRUE(entry_present());
    EXPECT_EQ(prime_dependency_cache(scope(), build), std::size_t{1});

    // An object older than its source is not staged.
    fs::last_write_time(m_object, fs::last_write_time(m_source) - std::chrono::hours(1));
    // The entry from the earlier calls is still in the cache, yet the row is not counted: being up
    // to date comes before being already stored.
    EXPECT_EQ(prime_dependency_cache(scope(), build), std::size_t{0});
}

// The object predates the header it was compiled with: the header's new text must not be vouched for.
TEST_F(DependencyCache, PrimingSkipsAnObjectOlderThanOneOfItsHeaders) {
    const fs::path build = m_object.parent_path().parent_path().parent_path();
    write_tree_file(build / "compile_commands.json", write_compile_commands({m_row}));
    write_tree_file(m_library / "src/lib.h", "#define LIB_FACTOR 3\n");
    // The time is set explicitly so that the order does not hang on how close together the writes
    // fell. The source stays older than the object, so the header alone decides.
    fs::last_write_time(m_library / "src/lib.h", fs::last_write_time(m_object) + std::chrono::hours(1));
    EXPECT_EQ(prime_dependency_cache(scope(), build), std::size_t{0});
    EXPECT_FALSE(entry_present());

    // Compiled again after the header's change, it is staged.
    fs::last_write_time(m_library / "src/lib.h", fs::file_time_type::clock::now() - std::chrono::hours(1));
    compile();
    EXPECT_EQ(prime_dependency_cache(scope(), build), std::size_t{1});
    EXPECT_TRUE(entry_present());
}

TEST_F(DependencyCache, PrimingLeavesAnEntryThatHoldsTheObjectAndRepairsOneThatDoesNot) {
    const fs::path build = m_object.parent_path().parent_path().parent_path();
    write_tree_file(build / "compile_commands.json", write_compile_commands({m_row}));
    ASSERT_EQ(prime_dependency_cache(scope(), build), std::size_t{1});
    const fs::path proof = fs::path(entry()).replace_extension("proof.json");
    // A file written anew and moved into place has its own inode, so equal numbers before and
    // after show that neither name received a new file. The path must exist, as the result is
    // dereferenced directly.
    const auto inode = [](const fs::path& path) { return platform::fs::stat_no_follow(path)->st_ino; };
    const auto object_inode = inode(entry());
    const auto proof_inode = inode(proof);
    ASSERT_EQ(prime_dependency_cache(scope(), build), std::size_t{1});
    EXPECT_EQ(inode(entry()), object_inode) << "the same bytes are not written again";
    EXPECT_EQ(inode(proof), proof_inode);

    const struct {
        std::string name;
        std::function<void()> spoil;
    } rows[] = {
        {"object of another build", [&] { write_tree_file(entry(), "not the object"); }},
        {"depfile changed",
         [&] { write_tree_file(build_services::dependency_file_of(entry()), "x.o: y.h\n"); }},
        {"proof of other bytes",
         [&] { rewrite_proof([](auto& p) { p.object_sha256 = std::string(64, '0'); }); }},
        {"proof of another identity", [&] { rewrite_proof([](auto& p) { p.cache_identity = "sig-2"; }); }},
        {"proof missing", [&] { fs::remove(proof); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.spoil();
        ASSERT_EQ(prime_dependency_cache(scope(), build), std::size_t{1});
        // With the build's object gone, the restore has to deliver it from the repaired entry. It
        // also supplies the object that the next row's priming needs, so the rows depend on each
        // restore succeeding.
        fs::remove(m_object);
        EXPECT_EQ(restore_dependency_object(scope(), m_row, m_source, m_object), true);
    }
}

}  // namespace
}  // namespace zarn::engine::fast_relink
