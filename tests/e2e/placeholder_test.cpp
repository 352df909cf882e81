/*
 * Shows only that the test program links and starts; SUCCEED() checks nothing.
 */
#include <gtest/gtest.h>
TEST(BuildE2E, Links) { SUCCEED(); }
