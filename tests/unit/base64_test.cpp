#include "core/base64.h"

#include <gtest/gtest.h>

using namespace pimbrel;

TEST(Base64, LengthsAndPadding) {
  EXPECT_EQ(base64::encode("abc"), "YWJj");
  EXPECT_EQ(base64::encode("abcd"), "YWJjZA==");
  EXPECT_EQ(base64::decode("YWJjZA=="), "abcd");
  EXPECT_EQ(base64::decode(""), "");
  EXPECT_FALSE(base64::decode("YWJj!A=="));
  EXPECT_FALSE(base64::decode("YWJjZA"));
}
