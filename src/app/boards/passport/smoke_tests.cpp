/*
 * Turns the smoke tests a validation profile names into sketches to compile, and draws usage
 * figures, budget violations and a partition table digest from the finished build. Preparation
 * looks each id up in board.json, sets device modes aside as skipped results and loads
 * compile-only sketches from the package folder. The limits travel with each prepared test, to be
 * compared after the compile with the usage read from its result. A bad declaration ends
 * preparation at the first error, while budget violations are gathered as texts.
 */
#include "app/boards/passport/smoke_tests.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "app/boards/passport/passport_generation.hpp"
#include "app/compile/sketch_size/sketch_size.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::boards::passport {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;

// Inclusive. The refusal in read_sketch spells the number out, so the two have to be changed
// together.
constexpr std::uint64_t k_max_sketch_bytes = 1048576;

// The variable is volatile so that its reads and writes stay in the build, and with them the calls
// to millis.
constexpr std::string_view k_minimal_sketch =
    "#include <Arduino.h>\n\nstatic volatile unsigned long zarn_passport_probe = 0;\n\nvoid setup() {\n"
    "  zarn_passport_probe = millis();\n}\n\nvoid loop() {\n  zarn_passport_probe ^= millis();\n  "
    "delay(1);\n}\n";

// object_of returns a reference to it, so it has to outlive every caller.
const json::Object k_empty;

// A missing or mistyped value reads as an empty object, so lookups can be chained without a null
// check at each step. Both arms have to remain references to const objects; a copy would leave the
// caller with a dangling reference.
const json::Object& object_of(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::object ? value->as_object() : k_empty;
}

// The pointer leads into the JSON value and is good only as long as that value lives unchanged.
const std::string* text_of(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::string ? &value->as_string() : nullptr;
}

// Any other kind, such as the text "10", reads as absent. A limit written that way is therefore
// treated as not declared.
std::optional<std::uint64_t> unsigned_of(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::u64 ? std::optional(value->as_u64())
                                                                : std::nullopt;
}

// The first entry with this id wins; entries without a text id are passed over. Whatever is found
// is an object, since its id was read through object_of, and prepare_smoke_sketch relies on that
// when it calls as_object without a check.
const json::Value* find_declaration(const json::Value& board_json, std::string_view id) {
    const json::Value* tests = object_of(&board_json).find("smoke_tests");
    if (tests == nullptr || tests->kind() != json::Kind::array) {
        return nullptr;
    }
    const auto found = std::ranges::find_if(tests->as_array(), [&](const json::Value& test) {
        const std::string* test_id = text_of(object_of(&test).find("id"));
        return test_id != nullptr && *test_id == id;
    });
    return found == tests->as_array().end() ? nullptr : &*found;
}

json::Value skipped_result(std::string_view id, std::string_view mode) {
    json::Object result;
    result.set("duration_ms", 0);
    result.set("id", id);
    result.set("mode", mode);
    result.set("reason",
               "Explicit user consent and a selected physical device are required; qualification never "
               "auto-uploads.");
    result.set("status", "skipped");
    return result;
}

// Letter case does not matter, so `Blink.INO` passes. The length test comes first because a
// shorter path would make the start of substr wrap around.
bool ends_with_ino(std::string_view path) {
    return path.size() >= 4 && text::to_ascii_lowercase(path.substr(path.size() - 4)) == ".ino";
}

// The sketch's text once it is proven to be a regular file of the package.
Result<std::string> read_sketch(const stdfs::path& package_folder, std::string_view id,
                                const std::string& sketch) {
    // A declared sketch path is taken with its surrounding blanks trimmed; the refusal quotes it as declared.
    const std::optional<std::string> relative =
        engine::libraries::normalize_slashes(text::trim_white_space(sketch));
    if (!relative) {
        return fail("Smoke test '{}' sketch path '{}' is unsafe.", id, sketch);
    }
    if (!ends_with_ino(*relative)) {
        return fail("Smoke test '{}' must reference an Arduino .ino sketch.", id);
    }
    const stdfs::path file = package_folder / *relative;
    struct stat status {};
    if (disk::look(file.c_str(), status) != 0) {
        return fail("Cannot inspect smoke test '{}' sketch {}: {}", id, file.string(), std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return fail("Smoke test '{}' sketch is not a regular package file.", id);
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // 1048576 bytes pass, 1048577 and an empty file do not. The read further down is given the
    // same bound, as the size seen here may no longer hold by then.
    if (size < 1 || size > k_max_sketch_bytes) {
        return fail("Smoke test '{}' sketch size {} is outside the 1..1048576 byte limit.", id, size);
    }
    std::error_code error;
    // Both paths are resolved before they are compared: the package folder may itself be reached
    // through a link, and a folder link inside it may lead elsewhere.
    const stdfs::path package = stdfs::canonical(package_folder, error);
    if (error) {
        return fail("Cannot canonicalize board package: {}", error.message());
    }
    const stdfs::path canonical = stdfs::canonical(file, error);
    if (error) {
        return fail("Cannot canonicalize smoke sketch: {}", error.message());
    }
    // Compares path components, not characters: for package /p/zb and sketch /p/zb2/a.ino the walk
    // stops at zb against zb2, before the package's end, and the sketch is refused.
    const auto [end, _] = std::ranges::mismatch(package, canonical);
    if (end != package.end() || canonical == package) {
        return fail("Smoke test '{}' escapes the installed board package.", id);
    }
    // A regular file in the canonical place; it is read without following a final link.
    Result<std::string> source = platform::fs::read_regular_file_bounded(canonical, k_max_sketch_bytes);
    // Wrong encoding is turned into a failed read so that the one message below serves both.
    if (source && !text::is_valid_utf8(*source)) {
        source = fail("stream did not contain valid UTF-8");
    }
    if (!source) {
        return fail("Smoke test '{}' must be valid UTF-8 Arduino source: {}", id, source.error().message);
    }
    return source;
}

// The values are positional and must follow the member order of SmokeTestLimits. The timeout is
// read from the declaration itself, the other three from `resource_limits`.
SmokeTestLimits limits_of(const json::Object& declaration) {
    const json::Object& limits = object_of(declaration.find("resource_limits"));
    return {unsigned_of(limits.find("max_flash_bytes")), unsigned_of(limits.find("max_ram_bytes")),
            unsigned_of(limits.find("max_warnings")), unsigned_of(declaration.find("timeout_seconds"))};
}

// Any missing level on the way through `diagnostics` and `resources` gives null.
const json::Value* at_resources(const json::Value& result, std::string_view key) {
    return object_of(object_of(object_of(&result).find("diagnostics")).find("resources")).find(key);
}

}  // namespace

Result<PreparedSmokeTests> prepare_smoke_sketch(const json::Value& board_json,
                                                const stdfs::path& package_folder,
                                                const records::BoardPassportProfile& profile) {
    PreparedSmokeTests prepared;
    std::vector<std::string_view> seen;
    for (const std::string& id : profile.smoke_tests) {
        // The views in `seen` point into the profile's own ids, which outlast the loop.
        if (std::ranges::find(seen, id) != seen.end()) {
            return fail("Validation profile '{}' repeats smoke test '{}'.", profile.id, id);
        }
        seen.push_back(id);
        const json::Value* declaration = find_declaration(board_json, id);
        if (declaration == nullptr) {
            return fail("Validation profile '{}' references unknown smoke test '{}'.", profile.id, id);
        }
        const json::Object& test = declaration->as_object();
        // Without a `profiles` array the test is open to every profile; an empty array allows
        // none.
        if (const json::Value* allowed = test.find("profiles");
            allowed && allowed->kind() == json::Kind::array) {
            if (std::ranges::none_of(allowed->as_array(),
                                     [&](const json::Value& v) { return v == json::Value(profile.id); })) {
                return fail("Smoke test '{}' does not allow validation profile '{}'.", id, profile.id);
            }
        }
        const std::string* mode_text = text_of(test.find("mode"));
        const std::string_view mode =
            mode_text != nullptr ? std::string_view(*mode_text) : std::string_view();
        // Decided before the sketch is looked at, so a device test may lack a `sketch` member.
        if (mode == "serial-runtime" || mode == "device-upload") {
            prepared.skipped.push_back(skipped_result(id, mode));
            continue;
        }
        if (mode != "compile-only") {
            return fail("Smoke test '{}' has unsupported mode '{}'.", id, mode);
        }
        const std::string* sketch = text_of(test.find("sketch"));
        if (sketch == nullptr) {
            return fail("Smoke test '{}' has no sketch path.", id);
        }
        prepared.executable.push_back(
            SmokeTest{id, ZARN_TRY(read_sketch(package_folder, id, *sketch)), true, limits_of(test)});
    }
    // Also reached when every named test was skipped, so a successful result has at least one
    // sketch to compile.
    if (prepared.executable.empty()) {
        prepared.executable.push_back(
            SmokeTest{"zarn-controlled-minimal-v1", std::string(k_minimal_sketch), false, {}});
    }
    return prepared;
}

// Figures from the structured diagnostics replace those parsed from the log: 1000 in the log and
// 1200 in `flashUsedBytes` give 1200. The warning count comes from the diagnostics alone.
SmokeUsage profile_usage_evidence(const json::Value& compile_result) {
    const std::string* log = text_of(object_of(&compile_result).find("log"));
    const compile::SketchSizes sizes =
        compile::parse_sketch_size_lines(log != nullptr ? std::string_view(*log) : "");
    SmokeUsage usage{sizes.flash, sizes.ram, unsigned_of(at_resources(compile_result, "warningCount"))};
    // Tests for presence, not for value, so a reported 0 also replaces the log's figure.
    if (auto flash = unsigned_of(at_resources(compile_result, "flashUsedBytes"))) {
        usage.flash_used_bytes = flash;
    }
    if (auto ram = unsigned_of(at_resources(compile_result, "ramUsedBytes"))) {
        usage.ram_used_bytes = ram;
    }
    return usage;
}

std::vector<std::string> check_declared_budgets(const SmokeTestLimits& limits, const SmokeUsage& usage) {
    std::vector<std::string> violations;
    // No limit means no check, but a limit without a reported usage is a violation, so a budget
    // cannot pass unmeasured. Usage equal to the limit is accepted: with a limit of 100, 100
    // passes and 101 gives "Flash usage 101 exceeds declared limit 100".
    const auto check = [&](const std::optional<std::uint64_t>& limit,
                           const std::optional<std::uint64_t>& used, std::string_view unknown,
                           std::string_view exceeded) {
        if (!limit) {
            return;
        }
        if (!used) {
            violations.emplace_back(unknown);
        } else if (*used > *limit) {
            violations.push_back(fmt::format("{} {} exceeds declared limit {}", exceeded, *used, *limit));
        }
    };
    check(limits.max_flash_bytes, usage.flash_used_bytes,
          "Flash budget was declared but compiler output did not report usage", "Flash usage");
    check(limits.max_ram_bytes, usage.ram_used_bytes,
          "RAM budget was declared but compiler output did not report usage", "RAM usage");
    check(limits.max_warnings, usage.warning_count,
          "Warning budget was declared but compiler diagnostics did not report a count",
          "Compiler warning count");
    return violations;
}

std::optional<std::pair<std::string, std::string>> hash_partition_table(const stdfs::path& build_folder) {
    // The first one in the walk's byte order of names, whatever order the file system lists them in.
    std::optional<stdfs::path> found;
    const platform::fs::WalkRules rules{.looks_at_file = [](std::string_view) { return false; }};
    platform::fs::walk_tree(build_folder, rules, [&](const platform::fs::EntryIdentity& entry) {
        // The name is matched in any letter case. A folder of that name is not taken, and the walk
        // goes on.
        if (entry.kind == disk::Kind::folder || entry.kind == disk::Kind::link || entry.kind == disk::Kind::missing ||
            text::to_ascii_lowercase(stdfs::path(entry.path).filename().string()) != "partitions.csv") {
            return platform::fs::WalkStep::enter;
        }
        found = entry.path;
        return platform::fs::WalkStep::stop;
    });
    if (!found) {
        return std::nullopt;
    }
    // An unreadable table is reported like an absent one, so a caller cannot tell the two apart.
    Result<std::string> digest = stream_file_sha256_hex(*found);
    if (!digest) {
        return std::nullopt;
    }
    // The path is relative to the build folder, so it does not depend on where the build took
    // place: /b/x/sub/partitions.csv under /b/x gives sub/partitions.csv.
    return std::pair{found->lexically_relative(build_folder).generic_string(), std::move(*digest)};
}

}  // namespace zarn::app::boards::passport
