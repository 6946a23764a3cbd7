#include "engine/pipeline/build_cache/cache_layout.hpp"

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"

namespace zarn::engine::pipeline::build_cache {
namespace {

namespace fs = std::filesystem;

fqbn::BoardTarget board(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

TEST(CacheKeys, PrimaryAndLegacyKeysIgnoreOptionOrder) {
    const std::string digest = hash::sha256_hex("arduino:avr:nano:cpu=atmega328old,speed=fast");
    const std::string primary = "arduino_avr_nano_" + digest;
    const std::string legacy = "arduino_avr_nano_cpu_atmega328old_speed_fast_" + digest;
    for (const std::string_view fqbn : {"arduino:avr:nano:cpu=atmega328old,speed=fast",
                                        " arduino : avr : nano:speed=fast,cpu=atmega328old "}) {
        SCOPED_TRACE(fqbn);
        EXPECT_EQ(fqbn_cache_key_of(board(fqbn)), primary);
        EXPECT_EQ(legacy_fqbn_cache_key(board(fqbn)), legacy);
        EXPECT_EQ(cache_key_aliases(board(fqbn)), (std::vector<std::string>{primary, legacy}));
    }
}

TEST(CacheKeys, ShortBoardWithoutOptionsHasOneKey) {
    const std::string key = "arduino_avr_uno_" + hash::sha256_hex("arduino:avr:uno");
    EXPECT_EQ(cache_key_aliases(board("arduino:avr:uno")), std::vector<std::string>{key});
    EXPECT_EQ(board_force_rebuild_marker_paths("/c", board("arduino:avr:uno")),
              std::vector<fs::path>{"/c/" + key + ".force-rebuild"});
}

TEST(CacheLayout, FoldersAndMarkersBelowTheRoot) {
    const fs::path root = "/t/ZARN_Builds";
    const fqbn::BoardTarget fqbn = board("arduino:avr:uno");
    const std::string key = fqbn_cache_key_of(fqbn);
    EXPECT_EQ(build_cache_root("/t"), root);
    EXPECT_EQ(build_folder_path(root, fqbn, CompileProfileKind::quick_fast),
              root / "build" / ("sketch_" + key + "_qfast2"));
    EXPECT_EQ(build_folder_path(root, fqbn, CompileProfileKind::release),
              root / "build" / ("sketch_" + key + "_rel"));
    EXPECT_EQ(generation_build_root(root, 12), root / "build" / "q12");
    EXPECT_EQ(generation_build_folder_path(root, fqbn, CompileProfileKind::portable_fast, 0),
              root / "build" / "q0" / ("sketch_" + key + "_pfast3"));
    EXPECT_EQ(force_rebuild_marker_path(root, fqbn), root / (key + ".force-rebuild"));

    const fqbn::BoardTarget options = board("arduino:avr:nano:cpu=atmega328old");
    const auto markers = board_force_rebuild_marker_paths(root, options);
    ASSERT_EQ(markers.size(), 2U);
    EXPECT_NE(std::find(markers.begin(), markers.end(), force_rebuild_marker_path(root, options)),
              markers.end());
    EXPECT_LT(markers[0], markers[1]);
}

}  // namespace
}  // namespace zarn::engine::pipeline::build_cache
