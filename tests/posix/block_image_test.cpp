// SPDX-License-Identifier: MIT
// The block layer without libnbd: this test's build of block_image.cpp
// looks for a library that is not there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "block_image.hpp"

namespace korvane {
namespace {

TEST(BlockLayer, WithoutLibnbdAnImageNamesTheMissingLibrary) {
  if (::access("/usr/bin/qemu-nbd", X_OK) != 0) GTEST_SKIP() << "needs qemu-nbd (Debian's qemu-utils)";
  block_image::outcome result = block_image::outcome::open;
  std::string why;
  auto image = block_image::open("/nonexistent/korvane-test.qcow2", "qcow2", true, &result, &why);
  EXPECT_EQ(nullptr, image);
  EXPECT_EQ(block_image::outcome::missing, result);
  EXPECT_NE(std::string::npos, why.find("libkorvane-absent.so.0")) << why;
}

}  // namespace
}  // namespace korvane
