// The digests, signatures and keys the product takes of a fixed corpus (libraries like the tests' own,
// the packaged AVR platform and a sketch of several files), pinned: a change to how files are walked,
// read or remembered must leave every one of them as it is, whether it was read or taken from a memo.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "cli/compile/discovery_reuse.hpp"
#include "engine/build_services/content_identity.hpp"
#include "engine/libraries/candidates.hpp"
#include "engine/libraries/header_index.hpp"
#include "engine/libraries/test_trees.hpp"
#include "engine/pipeline/library_trees/library_tree_signature.hpp"
#include "engine/toolchain_identity/cache_key.hpp"
#include "engine/toolchain_identity/content_stamps.hpp"
#include "engine/toolchain_identity/identity.hpp"
#include "engine/toolchain_identity/tool_content_memo.hpp"
#include "engine/toolchain_identity/tool_dependencies.hpp"
#include "platform/fs/content_stream.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"
#include "platform/fs/tree_identity.hpp"
#include "tests/support/test_support.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace identity = engine::toolchain_identity;
namespace library_trees = engine::pipeline::library_trees;
using engine::libraries::test_trees::put;

// 1 << 20 is 1,048,576 bytes, handed to each stamped entry of the corpus stream.
constexpr std::size_t k_max_bytes = 1 << 20;
// 2023-11-14 22:13:20 UTC: every entry of the corpus carries it, so that values that hash times are fixed.
constexpr std::timespec k_corpus_time{1'700'000'000, 0};

// A tree stamp's bytes: the label, a zero byte and the stamp.
std::string labelled(std::string_view label, std::string_view stamp) {
    // The zero byte is appended as a char, since the literal "\0" would count as an empty C string
    // and add nothing. For "core" the result is 4 + 1 + 64 = 69 bytes long.
    return std::string(label) + '\0' + std::string(stamp);
}

// What every library of the corpus provides, listed afresh or taken from the header index.
constexpr std::string_view k_library_headers =
    "EEPROM: EEPROM.h\n"
    "Flat: Flat.h\n"
    "Legacy: Legacy.h utility/helper.h\n"
    "Modern: Modern.h\n"
    "SPI: SPI.h\n"
    "SoftwareSerial: SoftwareSerial.h\n"
    "Wire: Wire.h utility/twi.h\n";

// The corpus stream's digest, from kept digests or read afresh.
constexpr std::string_view k_stream_digest =
    "e76edc077ae2419915c7497e41ccd3929d4a72fd850ef92bf7607fcb22bf99d7";

// Returns at the first entry, whatever its kind, and a directory iterator promises no order, so
// the name is definite just where the folder holds a single entry. An empty folder gives an empty
// string and a folder that does not exist throws.
std::string first_subfolder(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        return entry.path().filename().string();
    }
    return {};
}

// Works on the text of the paths alone: the disk is not asked and no link is followed, so the link
// Flat/Alias.h keeps its own name. The base folder and "sketch/Corpus" below it give
// "sketch/Corpus", with forward slashes.
std::string relative_text(const fs::path& root, const fs::path& path) {
    return path.lexically_relative(root).generic_string();
}

// A corpus below `base`: a toolchain root with the packaged platform, a library folder and a sketch.
struct Corpus {
    // Writes the whole tree first and sets the times last. The steps depend on each other: the
    // toolchain folder must exist before the packages are copied into it, and the four platform
    // libraries are taken from that copy.
    explicit Corpus(const fs::path& base_folder)
        : base(base_folder),
          toolchain(base / "toolchain"),
          version(first_subfolder(testing::avr_fixture_root() / "packages/arduino/hardware/avr")),
          platform(toolchain / "packages/arduino/hardware/avr" / version),
          compiler_tool(toolchain / "packages/arduino/tools/avr-gcc" /
                        first_subfolder(testing::avr_fixture_root() / "packages/arduino/tools/avr-gcc")),
          libraries(base / "libraries"),
          sketch(base / "sketch/Corpus") {
        fs::create_directories(toolchain);
        fs::create_directories(libraries);
        fs::copy(testing::avr_fixture_root() / "packages", toolchain / "packages",
                 fs::copy_options::recursive);
        put(toolchain / "bin/arduino-cli", "#!/bin/sh\necho managed\n");
        // The same four libraries then lie in the corpus twice, below the platform and in the
        // library folder. The rows about libraries read the second copy.
        for (const char* name : {"SPI", "Wire", "EEPROM", "SoftwareSerial"}) {
            fs::copy(platform / "libraries" / name, libraries / name, fs::copy_options::recursive);
        }
        // Flat has no library.properties, so its candidate is pinned without a name, as "name=-".
        put(libraries / "Flat/Flat.h", "int flat();\n");
        put(libraries / "Flat/Flat.cpp", "#include \"Flat.h\"\nint flat() { return 1; }\n");
        // The link's target is relative, so it leads to the Flat.h beside it wherever the corpus
        // lies. The pinned header and root file lists leave Alias.h out, while the tree of
        // identities shows it as a link.
        fs::create_symlink("Flat.h", libraries / "Flat/Alias.h");
        put(libraries / "Modern/library.properties", "name=Modern\nversion=1.0.0\narchitectures=avr\n");
        put(libraries / "Modern/src/Modern.h", "#pragma once\n");
        // A header in a hidden folder tells two walks apart: the pinned header lists have just
        // Modern.h for this library, while collect_library_root_files does return
        // src/.hidden/Skipped.h.
        put(libraries / "Modern/src/.hidden/Skipped.h", "");
        // Legacy keeps its sources at the top with a utility folder beside them and has no
        // library.properties. Its pinned headers are Legacy.h and utility/helper.h.
        put(libraries / "Legacy/Legacy.h", "");
        put(libraries / "Legacy/Legacy.cpp", "#include \"utility/helper.h\"\n");
        put(libraries / "Legacy/utility/helper.h", "#define HELPER 1\n");
        // The condition runs over two lines through a backslash and is false unless HAVE_RADIO is
        // defined, so the include of Wire.h hangs on it. The text is 145 bytes long, which the row
        // of tree identities pins; an edit here changes that number and the digests over the
        // sketch.
        put(sketch / "Corpus.ino",
            "#include <SPI.h>\n"
            "#include \"Corpus.h\"\n"
            "#if defined(HAVE_RADIO) || \\\n"
            "    0\n"
            "#include <Wire.h>\n"
            "#endif\n"
            "void setup() { begin_corpus(); }\n"
            "void loop() {}\n");
        put(sketch / "Corpus.h", "#pragma once\n#include <Flat.h>\nvoid begin_corpus();\n");
        put(sketch / "helpers.cpp", "#include \"Corpus.h\"\nvoid begin_corpus() { flat(); }\n");
        // Must follow the last write, because creating an entry also changes the modification time
        // of the folder that holds it. The iterator does not return the folder it starts from, so
        // base gets its time separately.
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            fix_times(entry.path());
        }
        fix_times(base);
    }

    // Sets the access and modification times of the entry itself: with AT_SYMLINK_NOFOLLOW a link
    // gets the time, not the file it leads to. The change time cannot be set this way and becomes
    // the present moment, which is why the test still has to wait for the corpus to settle. A
    // failure is recorded and the construction goes on.
    static void fix_times(const fs::path& path) {
        const std::timespec times[2] = {k_corpus_time, k_corpus_time};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    // The order of these members matters, since they are initialized in the order of declaration:
    // toolchain is built from base, platform from toolchain and version, and compiler_tool from
    // toolchain.
    fs::path base;
    fs::path toolchain;
    std::string version;
    fs::path platform;
    fs::path compiler_tool;
    fs::path libraries;
    fs::path sketch;
};

// The process's working folder moved to `folder` while it lives: values that hash the path they are
// handed are then taken of paths that do not depend on where the corpus lies.
class WorkingFolder {
public:
    // The old folder is saved before the move, so a move that throws leaves nothing to restore.
    // The working folder belongs to the whole process, so nothing else may rely on relative paths
    // while this object lives.
    explicit WorkingFolder(const fs::path& folder) : m_previous(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingFolder() { fs::current_path(m_previous); }
    // A copy would move the process back a second time, possibly after another object had moved it
    // on.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path m_previous;
};

// Memos keep only what had settled 2 s before it was read: waits until everything just written has.
bool corpus_settled(const std::timespec& written) {
    // Asks about one made-up identity whose change time is `written`. The caller reads that time
    // after the corpus is complete, so once it counts as settled, the entries written before it do
    // too.
    return testing::eventually([&written] {
        const platform::fs::FileIdentity identity{.changed = written};
        return platform::fs::settled_for_reuse(identity, platform::fs::file_clock_now());
    });
}

// Sorted because a directory iterator promises no order, and the rows join their lines or feed one
// digest in this order. Upper case sorts before lower case, so SPI comes before SoftwareSerial, as
// in the pinned texts.
std::vector<fs::path> library_folders(const Corpus& corpus) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(corpus.libraries)) {
        folders.push_back(entry.path());
    }
    std::ranges::sort(folders);
    return folders;
}

// A missing digest becomes words that can never equal 64 hex digits, so a row with a pinned digest
// fails with a readable difference.
std::string hex(const std::optional<hash::Sha256Digest>& digest) {
    return digest ? hash::to_hex(*digest) : "no digest";
}

// The set is already in order, so the text is the same for the same headers, and an empty set
// gives an empty text.
std::string headers_text(const std::set<std::string>& headers) {
    return fmt::format("{}", fmt::join(headers, " "));
}

// A stream over some of the corpus files in every way a file enters it.
platform::fs::ContentStream corpus_stream(const Corpus& corpus) {
    // The order of the calls is part of the digest, so moving, adding or dropping an entry here
    // changes k_stream_digest. A new stream is built at each call, which keeps digest() and
    // read_digest() from sharing one.
    platform::fs::ContentStream stream;
    stream.update("corpus");
    stream.update_u64_le(3);
    stream.stamped_file(corpus.sketch / "Corpus.ino", k_max_bytes);
    // Alias.h is a symbolic link, so this entry covers how a sized file is taken through a link.
    stream.sized_file(corpus.libraries / "Flat/Alias.h");
    // O_DIRECTORY makes the open fail unless the sketch is a folder. The next entry is named
    // relative to this descriptor and is also given its full path.
    const platform::fs::Fd folder(::open(corpus.sketch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    stream.stamped_file_at(folder, "Corpus.h", corpus.sketch / "Corpus.h", k_max_bytes);
    stream.stamped_file(corpus.platform / "platform.txt", k_max_bytes);
    stream.sized_file(corpus.platform / "boards.txt");
    // The corpus has no missing.h: the pinned digest also covers how an absent file enters the
    // stream.
    stream.stamped_file(corpus.sketch / "missing.h", k_max_bytes);
    return stream;
}

std::string tree_shape(const fs::path& root, const platform::fs::TreeIdentities& tree) {
    std::string text;
    for (const platform::fs::EntryIdentity& entry : tree.entries()) {
        // Zeroed so that an entry lstat cannot find has mode 0, which is no regular file, and gets
        // no size below.
        struct stat status {};
        // lstat describes the link itself, so Alias.h is shown as "link" with no size and not as
        // the 12 byte file behind it.
        const bool found = ::lstat(entry.path.c_str(), &status) == 0;
        const char* kind = !found                    ? "missing"
                           : S_ISDIR(status.st_mode) ? "folder"
                           : S_ISLNK(status.st_mode) ? "link"
                           : S_ISREG(status.st_mode) ? "file"
                                                     : "other";
        // "unread" marks an entry without a version and "unlisted" one with that flag. The pinned
        // text has neither, so an entry that could not be read or listed makes the row fail.
        text += fmt::format("{} {}{}{}{}\n", relative_text(root, entry.path), kind,
                            S_ISREG(status.st_mode) ? fmt::format(" {}", status.st_size) : "",
                            entry.version ? "" : " unread", entry.unlisted ? " unlisted" : "");
    }
    return text;
}

// Sorted by folder, as the candidate list the build uses is: the walk gives them in listing order.
std::string candidates_text(const fs::path& root, std::vector<engine::libraries::LibraryCandidate> list) {
    // The list is a copy, so the caller's order stays as it was. Paths compare part by part, which
    // puts libraries/SPI directly before libraries/SPI/src.
    std::ranges::sort(list, {}, &engine::libraries::LibraryCandidate::folder);
    std::string text;
    for (const engine::libraries::LibraryCandidate& candidate : list) {
        // A library without a name is written as "-", so that it differs from one whose name is
        // there but empty.
        text += fmt::format("{} name={} priority={}: {}\n", relative_text(root, candidate.folder),
                            candidate.metadata.name.value_or("-"), candidate.priority,
                            headers_text(candidate.source_files));
    }
    return text;
}

// One value of the corpus, computed twice in one process: cold, then with whatever it keeps warm. A
// value that depends on where the corpus lies cannot be pinned: both must then equal the value read
// afresh with every memo forgotten.
struct Row {
    std::string name;
    // Called two or three times per row, so it has to build its lists, streams and digests anew
    // each time, or the second result would include the first.
    std::function<std::string()> value;
    // Without a value the row is compared with a third, fresh reading instead of a fixed text.
    std::optional<std::string> pinned;
};

void forget_every_memo() {
    platform::fs::reset_file_memos();
}

// Prepares the inputs the rows share, lists each value as a function, and calls the functions at
// the very end. A new value needs just another row.
TEST(FileIdentityCorpus, EveryDigestSignatureAndKeyKeepsItsPinnedValueColdAndWarm) {
    testing::TempDir temp;
    const Corpus corpus(temp / "corpus");
    // Has to pass before the first value is taken: what is read too soon after writing is not
    // kept, and the warm reading would then prove nothing about the memos.
    ASSERT_TRUE(corpus_settled(platform::fs::file_clock_now()));
    const fs::path base = corpus.base;

    // Resolved once and shared, so the row that uses it measures the content and not the
    // resolving.
    const identity::PlatformToolDependencies dependencies = identity::resolve_platform_tool_dependencies(
        corpus.toolchain, "arduino", "avr", "uno", std::nullopt, corpus.version);
    identity::PathSet compiler_files;
    for (const auto& entry : fs::recursive_directory_iterator(corpus.compiler_tool / "bin")) {
        // is_regular_file follows links, so a link to a program would pass it; the second check
        // leaves those out.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            compiler_files.insert(entry.path());
        }
    }
    // Holds Corpus.h, Corpus.ino and helpers.cpp in this order, whatever order the folder lists
    // them in, so the sources reach discovery_key in a fixed order.
    std::set<fs::path> sketch_files;
    for (const auto& entry : fs::directory_iterator(corpus.sketch)) {
        sketch_files.insert(entry.path());
    }
    // One index serves both readings of its row, so the second can use what the first stored. Its
    // file and the context's folder lie beside the corpus and not in it, where they would show up
    // in the walks.
    engine::libraries::HeaderIndex header_index(temp / "state/header_index_v1.json");
    engine::libraries::test_trees::TestContext context(temp / "context");

    // The functions capture the locals above by reference, so those must outlive the loop that
    // calls them.
    const std::vector<Row> rows{
        {"stamp_complete_tree of the core's sources",
         [&] { return identity::stamp_complete_tree(corpus.platform / "cores/arduino", "core"); },
         labelled("core", "a518cec3b0ce7c48b6dc82613f51daf4a090cbf7508d7c1d3e9acfc4d49694fd")},
        {"stamp_complete_tree of the variants",
         [&] { return identity::stamp_complete_tree(corpus.platform / "variants", "variants"); },
         labelled("variants", "797933740a0e42e5952db3001585ba5553b1b0fab81174b4f613323777bc48cc")},
        {"strong_content_stamp of the platform files",
         [&] {
             // The constructor writes no missing.txt, so the stamp also covers a listed file that
             // is absent. The platform folder and its bootloaders folder are handed over in a list
             // of their own.
             return identity::strong_content_stamp(
                 "corpus-platform-files", corpus.platform, "platform",
                 {corpus.platform / "platform.txt", corpus.platform / "boards.txt",
                  corpus.platform / "programmers.txt", corpus.platform / "missing.txt"},
                 {corpus.platform, corpus.platform / "bootloaders"});
         },
         "09fc3ccdf62488b989f7a9f5bbec5c849786a8ac971d9f5407cf212babd57d6a"},
        {"compute_toolchain_content of the packaged platform",
         [&] {
             // The toolchain root lies in a temporary folder, so a pinned value can hold just as
             // long as the absolute path stays out of it.
             return identity::compute_toolchain_content(corpus.toolchain, "arduino", "avr", corpus.version,
                                                        dependencies, false);
         },
         "8b5c8d38616f841bc069d18413fee2af685c58a71cdcd05faa0c14637caf8509"},
        {"compute_toolchain_identity of the Uno (cache key)",
         [&] {
             // No version is handed over here, so the 1.8.7 in the pinned text has to be found in
             // the toolchain root. A fixture with another platform version needs a new text.
             return identity::compute_toolchain_identity(
                        corpus.toolchain, engine::fqbn::BoardTarget::decode("arduino:avr:uno").value())
                 .text;
         },
         "arduino|avr|1.8.7|f67590aae19297c4c00abe10b0ed6844f0192c6b18385c0ffcaa36502bba306f"},
        {"selected_tool_content of the compiler's programs",
         [&] {
             const identity::ToolContent content =
                 identity::selected_tool_content(corpus.compiler_tool, compiler_files);
             // The flag is part of the text, so a digest over files that were not all taken cannot
             // match the pinned value.
             return hash::to_hex(content.digest) + (content.complete ? " complete" : " incomplete");
         },
         "398c5246f55c83b21155578c8a1d703373f06a577c325799a692af6afadf3145 complete"},
        {"library_tree_signature of every library (relative folders)",
         [&] {
             // This signature takes in the path it is given. From base the path is
             // "libraries/Flat" in each run, whereas the absolute path would change with the
             // temporary folder. The object must live until the loop ends, since the relative
             // paths lead nowhere from elsewhere.
             const WorkingFolder working(base);
             std::string text;
             for (const fs::path& folder : library_folders(corpus)) {
                 const fs::path relative = fs::path("libraries") / folder.filename();
                 // The signature is padded to 16 hex digits, so a small value keeps its leading
                 // zeros.
                 text += fmt::format("{} {:016x}\n", relative.string(),
                                     engine::libraries::library_tree_signature(relative));
             }
             return text;
         },
         "libraries/EEPROM 41ba108fc406d71c\n"
         "libraries/Flat 7f9a42964dfdb675\n"
         "libraries/Legacy 5b129919112718e8\n"
         "libraries/Modern ded605af086a49b3\n"
         "libraries/SPI 45f720cfd893436d\n"
         "libraries/SoftwareSerial eafb60c8fff54ccd\n"
         "libraries/Wire cde367658e10581d\n"},
        {"list_library_headers of every library",
         [&] {
             // Headers below src are named relative to it: Wire's src/utility/twi.h is listed as
             // utility/twi.h, just as an include would name it.
             std::string text;
             for (const fs::path& folder : library_folders(corpus)) {
                 text += fmt::format("{}: {}\n", folder.filename().string(),
                                     headers_text(engine::libraries::list_library_headers(folder)));
             }
             return text;
         },
         std::string(k_library_headers)},
        {"HeaderIndex headers of every library",
         [&] {
             // Compared with the same constant as the row before, so the index may not differ from
             // a direct listing, neither when it fills nor when it answers from what it kept.
             std::string text;
             for (const fs::path& folder : library_folders(corpus)) {
                 text += fmt::format("{}: {}\n", folder.filename().string(),
                                     headers_text(header_index.library_header_files_cached(folder)));
             }
             return text;
         },
         std::string(k_library_headers)},
        {"library candidates of the library folder",
         [&] {
             // A new list for each call, because the candidates are added to what it already
             // holds. In the pinned text the names are in lower case, and the src folders of SPI,
             // SoftwareSerial and Wire appear as candidates of their own without a name.
             std::vector<engine::libraries::LibraryCandidate> list;
             engine::libraries::add_nested_library_candidates(context.context, list, corpus.libraries,
                                                              engine::libraries::k_general_priority);
             return candidates_text(base, list);
         },
         "libraries/EEPROM name=eeprom priority=0: EEPROM.h\n"
         "libraries/Flat name=- priority=0: Flat.h\n"
         "libraries/Legacy name=- priority=0: Legacy.h utility/helper.h\n"
         "libraries/Modern name=modern priority=0: Modern.h\n"
         "libraries/SPI name=spi priority=0: SPI.h\n"
         "libraries/SPI/src name=- priority=0: SPI.h\n"
         "libraries/SoftwareSerial name=softwareserial priority=0: SoftwareSerial.h\n"
         "libraries/SoftwareSerial/src name=- priority=0: SoftwareSerial.h\n"
         "libraries/Wire name=wire priority=0: Wire.h utility/twi.h\n"
         "libraries/Wire/src name=- priority=0: Wire.h utility/twi.h\n"},
        {"extra_library_tree_signature of the library folder",
         [&] {
             // Given the absolute folders, unlike the signatures of single libraries above, so its
             // value is compared with a fresh one.
             const auto signature = library_trees::extra_library_tree_signature(library_folders(corpus));
             return signature ? fmt::format("{:016x}", *signature) : "none";
         },
         std::nullopt},
        {"collect_library_root_files of every library",
         [&] {
             // The pinned list is wider than the header lists: it has sources, library.properties
             // and the hidden Skipped.h, but not the link Alias.h.
             std::string text;
             for (const fs::path& folder : library_folders(corpus)) {
                 for (const fs::path& file : library_trees::collect_library_root_files(folder)) {
                     text += relative_text(base, file) + "\n";
                 }
             }
             return text;
         },
         "libraries/EEPROM/library.properties\n"
         "libraries/EEPROM/src/EEPROM.h\n"
         "libraries/Flat/Flat.cpp\n"
         "libraries/Flat/Flat.h\n"
         "libraries/Legacy/Legacy.cpp\n"
         "libraries/Legacy/Legacy.h\n"
         "libraries/Legacy/utility/helper.h\n"
         "libraries/Modern/library.properties\n"
         "libraries/Modern/src/.hidden/Skipped.h\n"
         "libraries/Modern/src/Modern.h\n"
         "libraries/SPI/library.properties\n"
         "libraries/SPI/src/SPI.cpp\n"
         "libraries/SPI/src/SPI.h\n"
         "libraries/SoftwareSerial/library.properties\n"
         "libraries/SoftwareSerial/src/SoftwareSerial.cpp\n"
         "libraries/SoftwareSerial/src/SoftwareSerial.h\n"
         "libraries/Wire/library.properties\n"
         "libraries/Wire/src/Wire.cpp\n"
         "libraries/Wire/src/Wire.h\n"
         "libraries/Wire/src/utility/twi.c\n"
         "libraries/Wire/src/utility/twi.h\n"},
        {"hash_library_root_contents of every library",
         [&] {
             // One stream takes in all the libraries, so the sorted order of the folders is part
             // of the digest.
             platform::fs::ContentStream stream;
             for (const fs::path& folder : library_folders(corpus)) {
                 library_trees::hash_library_root_contents(stream, folder, "library");
             }
             return hex(stream.digest());
         },
         std::nullopt},
        {"discovery_key of the sketch",
         [&] {
             // The build and sketch paths are absolute and change with the temporary folder, yet
             // the key is pinned: it has to come out the same wherever these folders lie. The
             // corpus has no build folder; its paths are used here as text.
             cli::compile::DiscoveryInputs inputs{
                 .build_path = (base / "build").string(),
                 .sketch_folder = corpus.sketch.string(),
                 .preprocessor = {"avr-g++", "-E", "-mmcu=atmega328p", "-I" + (base / "build/core").string(),
                                  (base / "build/sketch/Corpus.ino.cpp").string()},
                 .architecture = "avr",
                 .sources = {},
                 .libraries = {"libraries/SPI\nspi\n1.0\navr,\n1\n1\nSPI"}};
             for (const fs::path& file : sketch_files) {
                 inputs.sources.emplace_back(file.string(), testing::read_file(file));
             }
             return cli::compile::discovery_key(inputs);
         },
         "9cbe7a0f1a4a53d152ff8826a1e001637b3ebb998a226a591eec0db972b3fe64"},
        {"content_identity of the sketch",
         [&] {
             // The function adds to a digest its caller owns and finishes, and reports apart from
             // it whether everything was taken. Both go into the text.
             hash::Sha256 digest;
             const bool complete =
                 engine::build_services::content_identity(digest, corpus.sketch, sketch_files, 4);
             return digest.finish_hex() + (complete ? " complete" : " incomplete");
         },
         "28d99a50f21e06a69fcfdcf6373da477b08686b954fe8b3323e4ec8d2af63ff8 complete"},
        {"ContentStream digest of corpus files", [&] { return hex(corpus_stream(corpus).digest()); },
         std::string(k_stream_digest)},
        {"ContentStream read_digest of corpus files",
         [&] { return hex(corpus_stream(corpus).read_digest()); }, std::string(k_stream_digest)},
        {"TreeIdentities of the sketch and a library",
         [&] {
             // With 1 as the last argument Modern is shown down to its src folder but not the
             // files in it, while 8 is more than the other two trees need.
             platform::fs::TreeIdentities tree;
             tree.add_tree(corpus.sketch, 8);
             tree.add_tree(corpus.libraries / "Flat", 8);
             tree.add_tree(corpus.libraries / "Modern", 1);
             return tree_shape(base, tree);
         },
         "sketch/Corpus folder\n"
         "sketch/Corpus/Corpus.h file 52\n"
         "sketch/Corpus/Corpus.ino file 145\n"
         "sketch/Corpus/helpers.cpp file 52\n"
         "libraries/Flat folder\n"
         "libraries/Flat/Alias.h link\n"
         "libraries/Flat/Flat.cpp file 43\n"
         "libraries/Flat/Flat.h file 12\n"
         "libraries/Modern folder\n"
         "libraries/Modern/library.properties file 44\n"
         "libraries/Modern/src folder\n"},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The memos belong to the process and are shared by the rows, so even a first value may
        // use files an earlier row has read. A pinned text has to hold in that case too.
        const std::string cold = row.value();
        const std::string warm = row.value();
        if (row.pinned) {
            EXPECT_EQ(cold, *row.pinned);
        } else {
            // Both values are already taken at this point, so forgetting the memos affects just
            // the third reading, which has to go back to the files.
            forget_every_memo();
            EXPECT_EQ(cold, row.value());
        }
        EXPECT_EQ(warm, cold);
    }
}

}  // namespace
}  // namespace zarn
