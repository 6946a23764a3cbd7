/*
 * Pins down how library references, index checksums and install plans are interpreted, using
 * literal strings and a small in-memory index, so no archive is fetched or unpacked. The planning
 * cases parse one JSON index, run the planner against it with different references and installed
 * libraries, and compare the result as ordered "name@version" strings. Order is part of the
 * expectation, because a caller installs the plan from front to back.
 */
#include "cli/lib_commands/library_install.hpp"

#include <gtest/gtest.h>

namespace zarn::cli::lib_commands {
namespace {

TEST(LibraryInstall, ParsesNameAndOptionalVersion) {
    EXPECT_EQ(parse_library_reference("Servo").value(), (LibraryReference{"Servo", std::nullopt}));
    EXPECT_EQ(parse_library_reference("DHT sensor library@1.4.4").value(),
              (LibraryReference{"DHT sensor library", "1.4.4"}));
    // A blank-only name counts as missing, an "@" must be followed by a version, and a second "@"
    // is refused rather than becoming part of the version.
    for (const std::string_view refused : {"", "@1.0.0", "  @1.0.0", "Servo@", "Servo@1@2"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(parse_library_reference(refused));
    }
}

TEST(LibraryInstall, ChecksumMustBeSha256) {
    const std::string hex(64, 'a');
    EXPECT_EQ(expected_sha256("SHA-256:" + std::string(64, 'A')).value(), hex);
    EXPECT_EQ(expected_sha256("MD5:abc").error().message, "unsupported hash algorithm: MD5");
    // Both the length and the alphabet of the digest are checked: this one is too short, the next
    // has 64 characters but "g" is no hex digit.
    EXPECT_FALSE(expected_sha256("SHA-256:abc"));
    EXPECT_FALSE(expected_sha256("SHA-256:" + std::string(64, 'g')));
    EXPECT_FALSE(expected_sha256(""));
}

TEST(LibraryInstall, PlansMissingDependenciesBeforeTheLibrary) {
    const LibraryIndex index = LibraryIndex::parse(R"({"libraries":[
      {"name":"Sensor","version":"1.0.0","dependencies":[{"name":"BusIO"},{"name":"Unified"},{"name":"Sensor"}]},
      {"name":"Sensor","version":"2.0.0","dependencies":[{"name":"BusIO"}]},
      {"name":"BusIO","version":"1.0.0","dependencies":[{"name":"Wire Helper"}]},
      {"name":"BusIO","version":"1.5.0","dependencies":[{"name":"Wire Helper"}]},
      {"name":"Wire Helper","version":"0.1.0"},
      {"name":"Unified","version":"1.1.0"},
      {"name":"Broken","version":"1.0.0","dependencies":[{"name":"Nowhere"}]}
    ]})")
                                   .value();
    const auto plan_names = [&](const LibraryReference& reference,
                                std::span<const InstalledLibrary> installed, Dependencies dependencies) {
        std::vector<std::string> names;
        // The plan needs a name of its own: looping over the value of a temporary result could
        // leave the loop reading a destroyed vector.
        const Result<std::vector<const LibraryRelease*>> plan =
            plan_install(index, installed, reference, dependencies);
        for (const LibraryRelease* release : plan.value()) {
            names.push_back(release->name + "@" + release->version);
        }
        return names;
    };
    // Sensor 1.0.0 names itself as a dependency, yet appears once. Wire Helper is reached only
    // through BusIO and so has to precede it.
    EXPECT_EQ(
        plan_names({"Sensor", "1.0.0"}, {}, Dependencies::install),
        (std::vector<std::string>{"Wire Helper@0.1.0", "Unified@1.1.0", "BusIO@1.5.0", "Sensor@1.0.0"}));
    EXPECT_EQ(plan_names({"Sensor", std::nullopt}, {}, Dependencies::skip),
              std::vector<std::string>{"Sensor@2.0.0"});
    InstalledLibrary bus_io;
    bus_io.name = "BusIO";
    bus_io.version = "0.9.0";
    bus_io.install_dir = "/sketchbook/libraries/BusIO";
    // The installed 0.9.0 satisfies the dependency although the index offers 1.5.0. Wire Helper
    // drops out too, since the dependencies of an installed library are not followed.
    EXPECT_EQ(plan_names({"Sensor", std::nullopt}, std::span(&bus_io, 1), Dependencies::install),
              std::vector<std::string>{"Sensor@2.0.0"});

    EXPECT_EQ(plan_install(index, {}, {"Missing", std::nullopt}, Dependencies::install).error().message,
              "Library 'Missing' not found");
    EXPECT_EQ(plan_install(index, {}, {"Sensor", "9.9.9"}, Dependencies::install).error().message,
              "Library 'Sensor@9.9.9' not found");
    EXPECT_EQ(plan_install(index, {}, {"Broken", std::nullopt}, Dependencies::install).error().message,
              "No valid dependencies solution found: dependency 'Nowhere' is not available");
}

}  // namespace
}  // namespace zarn::cli::lib_commands
