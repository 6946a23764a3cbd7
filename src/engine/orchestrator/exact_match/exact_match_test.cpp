/*
 * Runs the Exact Match decision against a small finished build that is really written to a
 * temporary directory. The fixture lays down the toolchain root, library, artifacts and Core, then
 * signs that state into the metadata document. A request object describes the same project, or an
 * edited form of it, and points into both itself and the fixture, so the fixture has to be built
 * first and live longer. Tests change the disk, the documents or the input between those steps and
 * the decision, so each miss can be put down to that change. What they check is the hit, the
 * ordered miss reasons, the log lines and the facts left for later phases.
 */
#include "engine/orchestrator/exact_match/exact_match.hpp"

#include <chrono>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/pipeline/build_output/artifact_manifest.hpp"
#include "engine/pipeline/build_output/size_report.hpp"
#include "engine/pipeline/build_output/sketch_text.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/library_trees/library_tree_signature.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::orchestrator::exact_match {
namespace {

namespace fs = std::filesystem;
using build_metadata::BuildMeta;
using testing::TempDir;
using testing::write_tree_file;

constexpr std::string_view k_fqbn = "arduino:avr:uno";
// Both the committed metadata and the default request take this value, so the signatures agree
// until a test replaces one of them.
constexpr std::string_view k_signature = "sig-1";
// Ends in a line feed, so tests can append or prepend whole lines. Its one include is what the
// decision's lines list as lib.h.
const std::string k_code = "#include <Lib.h>\nvoid setup() { lib_begin(); }\nvoid loop() {}\n";
const std::vector<std::string> k_summary = {
    "Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.",
    "Global variables use 9 bytes (0%) of dynamic memory, leaving 2039 bytes for local variables. Maximum is "
    "2048 bytes."};

// A finished build on disk: a toolchain root with a managed CLI and one extra library, a build folder
// with its compile database, ".d" files, firmware images and an authenticated Core, and the metadata
// document and code backup that build committed last.
struct FinishedBuild {
    // Members are initialised in declaration order: the directory must exist before base can be
    // resolved, and the paths below are derived from base.
    TempDir temp;
    // Resolves symbolic links once, so the paths derived from it, including those written as text
    // into the compile database and dependency files, are all spelled the same way.
    fs::path base = fs::canonical(temp.path());
    fs::path root = base / "root";
    fs::path library = base / "libs" / "Lib";
    fs::path build = base / "build";
    fs::path meta_file = base / "metadata" / "meta.json";
    fs::path backup_file = base / "metadata" / "backup.ino";
    // Plays two parts: the constructor writes it into the build folder, and a request points to it
    // as the identity to expect. A test that alters it must write it to the folder again, or the
    // two sides differ.
    documents::CoreCacheIdentity expected_core{7, std::string(k_fqbn), "rel", "core-sig", true, {}};
    toolchain_identity::ToolchainIdentityLease lease;

    // The order matters: every source, dependency file and artifact is written before
    // committed_meta runs, because that call signs what is on disk at that moment. Committing the
    // documents is therefore the last step.
    FinishedBuild() {
        write_tree_file(root / "bin" / "arduino-cli", "#!/bin/sh\n");
        write_tree_file(library / "library.properties", "name=Lib\nversion=1.0.0\n");
        write_tree_file(library / "src" / "Lib.h", "void lib_begin();\n");
        write_tree_file(library / "src" / "Lib.cpp", "#include \"Lib.h\"\nvoid lib_begin() {}\n");
        write_tree_file(build / "sketch" / "Sk.ino.cpp", "#include <Arduino.h>\n" + k_code);
        // Building a row also writes the object's dependency file, so these calls are needed for
        // more than the JSON text. The sketch row names Lib.h as a header, which ties the library
        // to the sketch's dependencies.
        const std::string sketch_row = row(build / "sketch" / "Sk.ino.cpp", build / "sketch" / "Sk.ino.cpp.o",
                                           {library / "src" / "Lib.h"});
        const std::string library_row =
            row(library / "src" / "Lib.cpp", build / "libraries" / "Lib" / "Lib.cpp.o",
                {library / "src" / "Lib.h"});
        write_tree_file(build / "compile_commands.json", "[" + sketch_row + "," + library_row + "]");
        write_tree_file(build / "Sk.ino.elf", "ELF image");
        write_tree_file(build / "Sk.ino.hex", ":00000001FF\n");
        write_tree_file(build / "core" / "core.a", "!<arch>\n");
        // Comes after core.a is written, since a later change to the archive makes the identity
        // invalid, as the Core archive case shows. A constructor cannot use the ASSERT macros,
        // which return from the function, so a failure here is recorded and construction goes on.
        EXPECT_TRUE(pipeline::core_cache::write_core_cache_identity(build, expected_core));
        // The lease describes the same root and board as the default request. A hit is returned
        // only while that agreement holds, so a mismatch here would turn reuse into an error.
        lease.sysroot = root;
        lease.fqbn = k_fqbn;
        lease.toolchain_identity = "toolchain";
        lease.package_generation = toolchain_identity::managed_package_generation();
        // Backed by the arduino-cli file written above; deleting that file later makes the lease's
        // start state and the disk disagree.
        lease.managed_cli_at_start = true;
        commit(committed_meta(), k_code);
    }

    // Returns one compile database entry and, as a side effect, writes a make-style dependency
    // file beside the object. For Sk.ino.cpp.o the file is Sk.ino.cpp.d, holding the object path,
    // a colon, the source path and then each header after a space.
    std::string row(const fs::path& source, const fs::path& object,
                    const std::vector<fs::path>& headers) const {
        std::string depfile = fmt::format("{}: {}", object.string(), source.string());
        for (const fs::path& header : headers) {
            depfile += " " + header.string();
        }
        // Works on a copy of the path, and only the last extension is replaced, so Lib.cpp.o
        // becomes Lib.cpp.d and not Lib.d.
        write_tree_file(fs::path(object).replace_extension(".d"), depfile + "\n");
        // The doubled braces are fmt's escape for literal ones; the single pairs take the five
        // arguments in order, with the source path used twice.
        return fmt::format(
            R"({{"directory":"{}","arguments":["g++","-c","-I{}","{}","-o","{}"],"file":"{}"}})",
            root.string(), (library / "src").string(), source.string(), object.string(), source.string());
    }

    // Signs the files as they are at the time of the call. Calling it after a library or artifact
    // was changed would record the changed state, and the decision would then see no difference.
    BuildMeta committed_meta() const {
        BuildMeta meta;
        meta.schema_version = 3;
        meta.fqbn = k_fqbn;
        meta.success = true;
        meta.build_signature = k_signature;
        meta.summary_lines = k_summary;
        meta.warning_count = 2;
        meta.workspace_fingerprint = "workspace-1";
        meta.library_tree_signature = pipeline::library_trees::extra_library_tree_signature({library});
        meta.dependency_content_signature = pipeline::build_dependency_content_signature(build, root, nullptr);
        // Calling value() relies on an artifact for "Sk" being found, so the firmware images must
        // already be in the build folder.
        meta.artifact_manifest = pipeline::find_primary_sketch_artifact(build, "Sk").value();
        return meta;
    }

    // Replaces both documents and touches nothing else, so a test can restore them after damage or
    // pair edited metadata with chosen backup code. It does not check that the code belongs to the
    // metadata.
    void commit(const BuildMeta& meta, std::string_view code) const {
        write_tree_file(backup_file, code);
        write_tree_file(meta_file, build_metadata::serialize_build_meta(meta));
    }
};

// The request of the same project again, with the run's code forms. Holds what its input points to.
struct Request {
    std::string code;
    std::string canonical;
    build_services::PreprocessorDependencyScan probe;
    std::vector<fs::path> libraries;
    // Its views, span and probe pointer refer to the members above, and its Core and lease
    // pointers to the fixture. Both owners must stay in place while the input is used.
    ExactMatchInput input;

    // The defaults repeat what committed_meta records, so a request with unchanged code is a hit.
    // The code is copied first because the canonical form, the probe and the input's views are all
    // taken from the member, not from the argument.
    explicit Request(const FinishedBuild& build, std::string_view new_code = k_code) : code(new_code) {
        canonical = pipeline::semantic_source_form(code);
        probe = build_services::preprocessor_dependency_probe(code);
        libraries = {build.library};
        input.board = *fqbn::BoardTarget::decode(k_fqbn);
        input.build_signature = k_signature;
        input.workspace_fingerprint = "workspace-1";
        input.libraries = libraries;
        input.code = code;
        input.canonical_code = canonical;
        input.probe = &probe;
        input.build_folder = build.build;
        input.meta_file = build.meta_file;
        // The fixture never creates this file, so the decisions here run with no native relink
        // manifest on disk.
        input.native_relink_manifest = build.base / "metadata" / "native_relink.json";
        input.sketch_name = "Sk";
        input.toolchain_root = build.root;
        input.expected_core = &build.expected_core;
        input.lease = &build.lease;
        input.managed_cli_available = true;
    }
    // A copy would carry an input that still points into the source object's strings and probe.
    // Declaring these also suppresses the implicit moves, which would have the same problem.
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

// Reads the documents afresh on each call, so changes made to the disk between two calls are seen.
// It is for cases where a decision is expected; tests of a revoked hit call decide_exact_match
// directly.
ExactMatchDecision decide(const FinishedBuild& build, const ExactMatchInput& input) {
    Result<ExactMatchDecision> decision =
        decide_exact_match(input, build_metadata::read_build_documents(build.meta_file, build.backup_file));
    // The streamed message is evaluated only when the expectation fails, so error() is not touched
    // on success. The failure is not fatal, which is why the next line falls back to an empty
    // decision.
    EXPECT_TRUE(decision) << decision.error().message;
    return decision.value_or(ExactMatchDecision{});
}

// Joined without a separator because each line already carries its own line feed.
std::string all_lines(const ExactMatchDecision& decision) {
    return fmt::format("{}", fmt::join(decision.lines, ""));
}

// Compares whole lines, not substrings. The caller passes the text without the line feed, which is
// added here.
bool has_line(const ExactMatchDecision& decision, std::string_view text) {
    return std::ranges::find(decision.lines, std::string(text) + "\n") != decision.lines.end();
}

TEST(ExactMatch, UnchangedRequestReusesTheBuild) {
    FinishedBuild build;
    Request request(build);
    const ExactMatchDecision decision = decide(build, request.input);
    // Fatal, because the checks below dereference the hit.
    ASSERT_TRUE(decision.hit) << all_lines(decision);
    EXPECT_EQ(decision.hit->build_path, build.build);
    EXPECT_EQ(decision.hit->log, pipeline::render_exact_match_summary(k_summary, 2));
    EXPECT_TRUE(decision.hit->log.starts_with("Cached build (Exact Match)\n"));
    EXPECT_EQ(decision.lines,
              (std::vector<std::string>{"[INFO] Reusing cached memory/size summary:\n", k_summary[0] + "\n",
                                        k_summary[1] + "\n", "[DIAG] Compile evidence: warning_count=2\n"}));

    // The request keeps its LF code while only the backup is rewritten with CR LF, so the hit
    // shows that line ends are evened out on the backup's side too.
    build.commit(build.committed_meta(),
                 "#include <Lib.h>\r\nvoid setup() { lib_begin(); }\r\nvoid loop() {}\r\n");
    EXPECT_TRUE(decide(build, request.input).hit) << "a backup with CR LF line ends is the same code";
}

struct MissCase {
    std::string name;
    std::string code;
    // Runs after the request has been built, so it may override input fields as well as alter
    // files on disk.
    std::function<void(FinishedBuild&, ExactMatchInput&)> change;
    // Compared as a sequence, so the order counts. An empty list stands for a miss that gives no
    // reason.
    std::vector<std::string_view> reasons;
    bool code_only_change = false;
};

TEST(ExactMatch, EachChangeMissesWithItsReasons) {
    // For rows where the new code alone is the change.
    const auto same = [](FinishedBuild&, ExactMatchInput&) {};
    // Turns an edit of the metadata into a row's change: it takes the matching document, edits it
    // and commits it with unchanged code. The edit is captured by value because the returned
    // function outlives this call.
    const auto with_meta = [](std::function<void(BuildMeta&)> edit) {
        return [edit](FinishedBuild& build, ExactMatchInput&) {
            BuildMeta meta = build.committed_meta();
            edit(meta);
            build.commit(meta, k_code);
        };
    };
    // Only the body of loop differs, so the include list is the same and the change counts as code
    // only.
    const std::string edited = "#include <Lib.h>\nvoid setup() { lib_begin(); }\nvoid loop() { delay(1); }\n";
    // Rows start from a request that would hit and usually change one thing. Where several reasons
    // are listed, one change has several effects: adding Servo.h alters the code, the header list
    // and the preprocessor probe, and so is no longer a code-only change. A changed workspace
    // fingerprint beside a code edit leaves that flag set.
    const MissCase cases[] = {
        {"one-line code change", edited, same, {"code_changed"}, true},
        {"code and workspace change",
         edited,
         [](FinishedBuild&, ExactMatchInput& input) { input.workspace_fingerprint = "workspace-2"; },
         {"code_changed", "workspace_fingerprint_changed"},
         true},
        {"comment added", k_code + "// note\n", same, {"code_changed"}, true},
        {"include added",
         "#include <Servo.h>\n" + k_code,
         same,
         {"code_changed", "include_headers_changed", "preprocessor_dependency_changed"}},
        {"library source changed",
         k_code,
         [](FinishedBuild& build, ExactMatchInput&) {
             // Only a space inside the braces is new; a difference without meaning to the compiler
             // is still a changed library.
             write_tree_file(build.library / "src" / "Lib.cpp", "#include \"Lib.h\"\nvoid lib_begin() { }\n");
         },
         {"library_sources_changed"}},
        {"library header changed",
         k_code,
         [](FinishedBuild& build, ExactMatchInput&) {
             write_tree_file(build.library / "src" / "Lib.h", "void lib_begin(void);\n");
         },
         {"library_sources_changed"}},
        {"library header touched",
         k_code,
         [](FinishedBuild& build, ExactMatchInput&) {
             // A later write time set, not waited for: a loaded machine's file clock may stand still
             // for longer than any short wait.
             const fs::path header = build.library / "src" / "Lib.h";
             // Writes the very content the constructor wrote, so the write time is the only
             // difference, and that alone is enough for a miss.
             write_tree_file(header, "void lib_begin();\n");
             fs::last_write_time(header, fs::last_write_time(header) + std::chrono::seconds(5));
         },
         {"library_sources_changed"}},
        {"build signature changed",
         k_code,
         [](FinishedBuild&, ExactMatchInput& input) { input.build_signature = "sig-2"; },
         {"build_signature_changed"}},
        {"other board",
         k_code,
         [](FinishedBuild&, ExactMatchInput& input) {
             // The lease still names the Uno, yet the result is an ordinary miss and not an error,
             // because a stale identity only matters once there is a hit to return.
             input.board = *fqbn::BoardTarget::decode("arduino:avr:nano");
         },
         {"fqbn_changed"}},
        {"firmware image changed",
         k_code,
         [](FinishedBuild& build, ExactMatchInput&) {
             // Has the same length as the committed image, so a comparison of sizes alone would
             // not notice it.
             write_tree_file(build.build / "Sk.ino.hex", ":00000001FE\n");
         },
         {"artifact_identity_invalid"}},
        {"Core archive changed",
         k_code,
         [](FinishedBuild& build, ExactMatchInput&) {
             // Adds one byte and leaves the identity written beside the archive as it was, so the
             // two no longer belong together.
             write_tree_file(build.build / "core" / "core.a", "!<arch>\nx");
         },
         {"core_identity_invalid"}},
        {"legacy document",
         k_code,
         with_meta([](BuildMeta& meta) { meta.schema_version = 2; }),
         {"legacy_build_meta", "artifact_identity_invalid"}},
        {"failed build",
         k_code,
         with_meta([](BuildMeta& meta) { meta.success = false; }),
         {"previous_build_not_success"}},
        {"qualification run without warning count",
         k_code,
         [&](FinishedBuild& build, ExactMatchInput& input) {
             // Reuses the metadata helper by calling the function it returns at once, then goes on
             // to change the input as well.
             with_meta([](BuildMeta& meta) { meta.warning_count.reset(); })(build, input);
             // The blanks around the value do not hide that this is a qualification run. It also
             // differs from the committed workspace-1, but with unchanged code that is not listed
             // as a reason.
             input.workspace_fingerprint = "  board-qualification:uno-profile-1  ";
         },
         {"qualification_evidence_missing"}},
        {"compatibility route",
         k_code,
         [](FinishedBuild&, ExactMatchInput& input) { input.compatibility_route = true; },
         {"zarn_exact_reuse_disabled"}},
        {"build folder deleted",
         k_code,
         [](FinishedBuild& build, ExactMatchInput&) { fs::remove_all(build.build); },
         {"build_path_missing", "artifact_identity_invalid", "core_identity_invalid",
          "library_sources_changed"}},
        {"no managed Arduino CLI",
         k_code,
         [](FinishedBuild&, ExactMatchInput& input) { input.managed_cli_available = false; },
         {}},
    };
    for (const MissCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new fixture for each row, because many changes alter or delete files that the next row
        // needs intact.
        FinishedBuild build;
        Request request(build, row.code);
        row.change(build, request.input);
        const ExactMatchDecision decision = decide(build, request.input);
        EXPECT_FALSE(decision.hit);
        EXPECT_EQ(decision.miss_reasons, row.reasons) << all_lines(decision);
        EXPECT_EQ(decision.facts.code_only_change, row.code_only_change);
        // The expected facts are derived from the row's reasons, so the table need not repeat
        // them. With the build folder deleted, for example, both identity reasons are present and
        // a refresh is expected.
        const auto has = [&](std::string_view reason) { return std::ranges::count(row.reasons, reason) > 0; };
        EXPECT_EQ(decision.facts.integrity_refresh_required,
                  has("artifact_identity_invalid") || has("core_identity_invalid"));
        EXPECT_EQ(decision.facts.qualification_refresh_required, has("qualification_evidence_missing"));
        EXPECT_EQ(decision.facts.library_sources_changed, has("library_sources_changed"));
        // Without a managed CLI the decision misses with no reasons, so there is no reason list to
        // look for in the lines.
        if (!row.reasons.empty()) {
            EXPECT_TRUE(has_line(decision, fmt::format("[Timing DIAG] Exact-match cache MISS: {}",
                                                       fmt::join(row.reasons, ", "))))
                << all_lines(decision);
        }
    }
}

TEST(ExactMatch, MissLinesExplainTheChange) {
    FinishedBuild build;
    // A trailing comment changes the raw text but not the canonical form. The request still
    // misses, and the lines checked below must show which of the two comparisons failed.
    Request comment(build, k_code + "// note\n");
    ExactMatchDecision decision = decide(build, comment.input);
    EXPECT_TRUE(has_line(decision,
                         "[DIAG] Exact Match failed: success=true, fqbn=true, sig=true, code=false, "
                         "path=true, artifacts=true, core=true"));
    EXPECT_TRUE(
        has_line(decision, "[DIAG] Code match details: raw=false, canonical=true, workspace_fp_match=true"));
    EXPECT_TRUE(has_line(
        decision,
        fmt::format("[DIAG] code hash raw prev={} cur={} | canonical prev={} cur={}",
                    pipeline::fnv1a64_hex(k_code), pipeline::fnv1a64_hex(comment.code),
                    pipeline::fnv1a64_hex(comment.canonical), pipeline::fnv1a64_hex(comment.canonical))));

    Request other(build, "#include <Servo.h>\n" + k_code);
    // The text is 18 bytes: 10 for "workspace-", 2 for each accented letter and 4 for "-new". The
    // first 12 bytes end just after the first accented letter, while workspace-1, at 11 bytes, is
    // shown whole.
    other.input.workspace_fingerprint = "workspace-\xC3\xA9\xC3\xA9-new";
    decision = decide(build, other.input);
    EXPECT_TRUE(has_line(decision, "[DIAG] workspace fp prev=workspace-1 cur=workspace-\xC3\xA9"))
        << "12 bytes at most, cut on a character boundary";
    // Header names are reported in lower case and in byte order, so Servo.h appears as servo.h
    // after lib.h.
    EXPECT_TRUE(has_line(decision, "[DIAG] include headers prev=[lib.h] cur=[lib.h, servo.h]"))
        << all_lines(decision);
    EXPECT_TRUE(has_line(decision, "[DIAG] include headers delta: added=[servo.h] removed=[(none)]"));
    EXPECT_EQ(decision.facts.added_include_headers, std::vector<std::string>{"servo.h"});

    Request empty_fingerprint(build, k_code + "int x;\n");
    // A fingerprint of blanks counts as none: although the metadata holds workspace-1, neither a
    // fingerprint reason nor a fingerprint line is produced.
    empty_fingerprint.input.workspace_fingerprint = "   ";
    decision = decide(build, empty_fingerprint.input);
    EXPECT_EQ(decision.miss_reasons, std::vector<std::string_view>{"code_changed"});
    EXPECT_EQ(all_lines(decision).find("workspace fp"), std::string::npos);
}

TEST(ExactMatch, DamagedOrMissingDocumentsNeverYieldAHit) {
    FinishedBuild build;
    Request request(build);
    // Kept as text so the rows can cut it short. Losing even the last byte must make the document
    // unreadable, so a write that stopped just before its end is not taken for a complete one.
    const std::string whole = build_metadata::serialize_build_meta(build.committed_meta());
    struct Case {
        std::string name;
        std::function<void()> damage;
        // Only a prefix, as the rest of the line depends on the path or on the parser's message.
        std::string line_start;
    };
    const Case cases[] = {
        {"half-written document",
         [&] { write_tree_file(build.meta_file, whole.substr(0, whole.size() / 2)); },
         "[DIAG] Exact Match Skipped: JSON Parse Error in BuildMeta ("},
        {"document without its last byte",
         [&] { write_tree_file(build.meta_file, whole.substr(0, whole.size() - 1)); },
         "[DIAG] Exact Match Skipped: JSON Parse Error in BuildMeta ("},
        {"empty document", [&] { write_tree_file(build.meta_file, ""); },
         "[DIAG] Exact Match Skipped: JSON Parse Error in BuildMeta ("},
        {"document missing", [&] { fs::remove(build.meta_file); },
         "[DIAG] Exact Match Skipped: missing meta file ("},
        {"backup missing", [&] { fs::remove(build.backup_file); },
         "[DIAG] Exact Match Skipped: missing backup code file ("},
        {"both missing",
         [&] {
             fs::remove(build.meta_file);
             fs::remove(build.backup_file);
         },
         "[DIAG] Exact Match Skipped: metaread="},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Restores both documents before the next damage. One fixture is enough for all rows
        // because the damage never reaches the build folder.
        build.commit(build.committed_meta(), k_code);
        row.damage();
        const ExactMatchDecision decision = decide(build, request.input);
        EXPECT_FALSE(decision.hit);
        // Fatal, since the next check reads the first line. Exactly one line is expected: without
        // usable documents nothing is compared, so no reasons and no refresh flags follow either.
        ASSERT_EQ(decision.lines.size(), 1u) << all_lines(decision);
        EXPECT_TRUE(decision.lines[0].starts_with(row.line_start)) << decision.lines[0];
        EXPECT_TRUE(decision.miss_reasons.empty());
        EXPECT_FALSE(decision.facts.integrity_refresh_required);
    }
}

TEST(ExactMatch, AHitWithAStaleIdentityIsRevoked) {
    FinishedBuild build;
    Request request(build);
    // A copy that differs only in its board. All else still matches, so the decision gets as far
    // as a hit and the lease check is what refuses it.
    toolchain_identity::ToolchainIdentityLease other_board = build.lease;
    other_board.fqbn = "arduino:avr:nano";
    request.input.lease = &other_board;
    Result<ExactMatchDecision> decision = decide_exact_match(
        request.input, build_metadata::read_build_documents(build.meta_file, build.backup_file));
    ASSERT_FALSE(decision);
    EXPECT_EQ(decision.error().message, "Exact cache return revoked because its request identity is stale");
    // The message is the same for both refusals; the first cause tells them apart.
    EXPECT_EQ(decision.error().causes.front(),
              "toolchain identity lease target mismatch; refusing cross-sysroot or cross-FQBN reuse");

    // Puts the matching lease back, so the missing CLI is the only thing left to refuse the hit.
    request.input.lease = &build.lease;
    // The input still says that a managed CLI is available and the lease that it was there at the
    // start, so only a fresh look at the disk can reveal that it is gone.
    fs::remove(build.root / "bin" / "arduino-cli");
    decision = decide_exact_match(request.input,
                                  build_metadata::read_build_documents(build.meta_file, build.backup_file));
    ASSERT_FALSE(decision);
    EXPECT_EQ(decision.error().causes.front(),
              "Exact cache return requires a safe managed Arduino CLI; ordinary Release compilation may "
              "still use PATH");
}

TEST(ExactMatch, FastRelinkGateOfAFastProfile) {
    std::string many_headers;
    // Gives 25 distinct names, H00.h to H24.h, so that none is folded away as a duplicate.
    for (int index = 0; index < 25; ++index) {
        many_headers += fmt::format("#include <H{:02}.h>\n", index);
    }
    struct Case {
        std::string name;
        std::string code;
        std::string_view signature;
        bool allowed;
        std::string line;  // a line the decision must hold; empty: no Fast Relink line
    };
    // Pairs a kind of include change with a kept or changed signature. Under a changed signature
    // one added header is still worth a probe, while 25 are not, so the size of the change decides
    // there.
    const Case cases[] = {
        {"code only", k_code + "int x;\n", k_signature, true, ""},
        {"one header added", "#include <Servo.h>\n" + k_code, k_signature, true,
         "[INFO] Fast Relink probe: small include delta (added=[servo.h], removed=[(none)]). Fallback to "
         "full "
         "compile on failure."},
        {"header removed", "void setup() {}\nvoid loop() {}\n", k_signature, true,
         "[INFO] Fast Relink dependency change: include headers removed [lib.h], build signature unchanged; "
         "clean "
         "CCDB refresh required."},
        {"header added with signature change", "#include <Servo.h>\n" + k_code, "sig-2", true,
         "[INFO] Fast Relink probe: include headers added [servo.h] with build signature change. Refreshing "
         "compile DB; fallback to full compile on failure."},
        {"signature change alone", k_code + "int x;\n", "sig-2", true,
         "[INFO] Fast Relink probe: include headers unchanged but build signature changed. Fallback to full "
         "compile on failure."},
        {"25 headers added with signature change", many_headers + k_code, "sig-2", false,
         "[INFO] Fast Relink skipped: include headers added and build signature changed (likely new library "
         "search path)."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        FinishedBuild build;
        build.expected_core.profile = "qfast2";
        // The constructor wrote the identity with the earlier profile. Writing it again keeps the
        // folder's Core equal to the expected one, so the Core does not become a further cause of
        // the miss.
        ASSERT_TRUE(pipeline::core_cache::write_core_cache_identity(build.build, build.expected_core));
        Request request(build, row.code);
        request.input.profile = CompileProfileKind::quick_fast;
        request.input.build_signature = row.signature;
        const ExactMatchDecision decision = decide(build, request.input);
        EXPECT_EQ(decision.facts.fast_relink_probe_allowed, row.allowed) << all_lines(decision);
        if (row.line.empty()) {
            EXPECT_EQ(all_lines(decision).find("Fast Relink"), std::string::npos) << all_lines(decision);
        } else {
            EXPECT_TRUE(has_line(decision, row.line)) << all_lines(decision);
        }
    }
}

TEST(ExactMatch, Esp32LibraryProbeCarriesTheSealedManifest) {
    FinishedBuild build;
    // Has the length of a SHA-256 digest in hexadecimal.
    const std::string digest(64, 'e');
    BuildMeta meta = build.committed_meta();
    meta.esp32_library_relink_manifest_sha256 = digest;
    // With no recorded signature the ordinary dependency check cannot confirm the libraries. The
    // same request therefore gives opposite results with and without the probe, as the end of this
    // test shows.
    meta.dependency_content_signature.reset();
    build.commit(meta, k_code);
    Request request(build, k_code + "int x;\n");
    request.input.esp32_library_probe = true;
    const ExactMatchDecision decision = decide(build, request.input);
    EXPECT_TRUE(has_line(decision,
                         "[INFO] ESP32 library qualification probe: generic dependency scan deferred to "
                         "the sealed manifest gate."))
        << all_lines(decision);
    EXPECT_FALSE(decision.facts.library_sources_changed) << "the sealed manifest gate decides, not the scan";
    EXPECT_TRUE(decision.facts.esp32_manifest_carried);
    EXPECT_EQ(decision.facts.carried_esp32_manifest_sha256, digest);
    EXPECT_TRUE(decision.facts.esp32_library_baseline_sealed);

    // More than the sketch changed: the baseline is still known, its manifest is not carried.
    Request resigned(build, k_code + "int x;\n");
    resigned.input.esp32_library_probe = true;
    resigned.input.build_signature = "sig-2";
    const ExactMatchDecision changed = decide(build, resigned.input);
    EXPECT_FALSE(changed.facts.code_only_change);
    EXPECT_FALSE(changed.facts.esp32_manifest_carried);
    EXPECT_EQ(changed.facts.carried_esp32_manifest_sha256, std::nullopt);
    EXPECT_TRUE(changed.facts.esp32_library_baseline_sealed);

    // The metadata still holds the digest, but outside a probe it is not used: the missing
    // signature counts as a library change, and neither the carried manifest nor the baseline is
    // reported.
    request.input.esp32_library_probe = false;
    const ExactMatchDecision without_probe = decide(build, request.input);
    EXPECT_TRUE(without_probe.facts.library_sources_changed) << "no recorded signature, no reuse";
    EXPECT_FALSE(without_probe.facts.esp32_manifest_carried);
    EXPECT_FALSE(without_probe.facts.esp32_library_baseline_sealed);
}

}  // namespace
}  // namespace zarn::engine::orchestrator::exact_match
