/*
 * Runs secretsEqual over pairs that differ in case, length or emptiness, then over strings with an
 * embedded NUL, expecting true only when every byte matches.
 */
#include "platform/secret_compare.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SecretCompare, EqualOnlyForTheWholeSameText) {
  const struct {
    const char* given;
    const char* expected;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"s3cret", "s3cret", true},
      {"s3creT", "s3cret", false},
      {"s3cre", "s3cret", false},
      {"s3cret!", "s3cret", false},
      {"", "x", false},
      {"x", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(secretsEqual(c.given, c.expected), c.equal) << c.given << " / " << c.expected;
  // Bytes after a NUL count too.
  EXPECT_FALSE(secretsEqual(std::string("ab\0c", 4), std::string("ab\0d", 4)));
  // The explicit length 4 keeps the bytes after the NUL, which a plain literal conversion would
  // drop.
  EXPECT_TRUE(secretsEqual(std::string("ab\0c", 4), std::string("ab\0c", 4)));
}

}  // namespace
}  // namespace platform
