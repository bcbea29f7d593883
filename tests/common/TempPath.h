// A temporary file name of the running test's own, so tests run side by side
// (ctest -j, the sanitizer suite beside the plain one) never share a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vadaz {

inline std::string TestTempPath(const std::string& extension) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string("vadaz_") + (test ? test->test_suite_name() : "test") + "_" +
                             (test ? test->name() : "") + "_" + std::to_string(::getpid()) + extension;
    return (std::filesystem::temp_directory_path() / name).string();
}

}  // namespace vadaz
