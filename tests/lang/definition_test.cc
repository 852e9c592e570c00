#include "lang/definition.h"

#include <gtest/gtest.h>

TEST(Lang, Smoke) {
  std::shared_ptr<const pilang::Program> p;
  std::string err;
  ASSERT_TRUE(pilang::Compile("double pi(int N) { return N * 2.5; }", &p, &err)) << err;
  auto o = pilang::Evaluate(*p, 2, 1000);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.value, 5.0);
}
