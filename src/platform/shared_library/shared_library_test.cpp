#include "platform/shared_library/shared_library.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace zarn::platform {
namespace {

TEST(SharedLibrary, CallsAFunctionOfALoadedLibrary) {
    auto library = SharedLibrary::open("libm.so.6");
    ASSERT_TRUE(library) << library.error().message;
    const auto square_root = library->function<double (*)(double)>("sqrt");
    ASSERT_TRUE(square_root) << square_root.error().message;
    EXPECT_EQ((*square_root)(9.0), 3.0);
}

TEST(SharedLibrary, MissingLibrariesAndFunctionsAreErrors) {
    const auto missing = SharedLibrary::open("libzarn-missing.so.1");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Cannot load libzarn-missing.so.1: "))
        << missing.error().message;

    auto library = SharedLibrary::open("libm.so.6");
    ASSERT_TRUE(library);
    const auto absent = library->function<void (*)()>("zarn_no_such_function");
    ASSERT_FALSE(absent);
    EXPECT_TRUE(
        absent.error().message.starts_with("Cannot find zarn_no_such_function in a loaded library: "));
}

}  // namespace
}  // namespace zarn::platform
