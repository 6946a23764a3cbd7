/*
 * Gives a test a toolchain root in its own temporary folder and copies the packaged platform into
 * it, so that it works on the copy and not on the shared fixture.
 */
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/sysroot/toolchain_root.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {

// A test with its own toolchain root holding the packaged arduino:avr platform.
class UnoRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::is_directory(testing::avr_fixture_root() / "packages"))
            << "avr_root fixture missing";
        auto sysroot = sysroot::initialize_sysroot(m_temp / "sysroot", "zarn");
        ASSERT_TRUE(sysroot) << sysroot.error().message;
        m_root = sysroot->root;
        // Needs m_root, which is known once initialize_sysroot has succeeded, so the copy comes
        // last.
        std::filesystem::copy(testing::avr_fixture_root() / "packages", m_root / "packages",
                              std::filesystem::copy_options::recursive);
    }

    testing::TempDir m_temp;
    std::filesystem::path m_root;
};

}  // namespace zarn::engine::fast_relink
