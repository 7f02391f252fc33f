/*
 * Checks only that the media test target compiles and links with GoogleTest.
 */
#include <gtest/gtest.h>
TEST(Media, Builds) {}
