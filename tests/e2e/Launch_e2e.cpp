#include <gtest/gtest.h>
TEST(E2ePlaceholder, Build) { SUCCEED(); }
