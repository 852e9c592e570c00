// The store's charge of a version against what holding the version really
// takes from the allocator.
#include "definition_store.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "lang/definition.h"
#include "test_support.h"

namespace piserver::testing {
namespace {

// Bytes the allocator has handed out and not had back, headers included.
std::size_t AllocatedNow() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Many versions, each its own compiled program, are stored; the memory they
// take in all, per version, is what the store charges, within a tenth. The
// charge may be a little more (a table that has not just doubled holds
// fewer buckets than charged, and a block's rounding is charged at its
// mean), never less.
TEST(DefinitionStoreTest, ChargeIsWhatAVersionAdds) {
  if (kSanitized) {
    GTEST_SKIP() << "a sanitizer's allocator keeps blocks of other sizes";
  }
  struct Case {
    const char* name;
    std::string text;
  };
  std::string sum = "double pi(int N) {\n  double s = 0;\n";
  for (int i = 0; i < 200; ++i) {
    sum += "  s = s + " + std::to_string(i) + ";\n";
  }
  sum += "  return s;\n}\n";
  const std::vector<Case> cases = {
      {"one line", "double pi(int N) { return 3.5; }"},
      {"loop", "double pi(int N) { double s = 0; for (int k = 0; k < N; k++) s += k; return s; }"},
      {"200 sums", sum},
  };
  constexpr int kVersions = 5000;
  for (const Case& c : cases) {
    DefinitionStore store;
    const std::size_t before = AllocatedNow();
    for (int version = 1; version <= kVersions; ++version) {
      std::shared_ptr<const pilang::Program> program;
      std::string error;
      ASSERT_TRUE(pilang::Compile(c.text, &program, &error)) << c.name << ": " << error;
      ASSERT_EQ(store.Insert(version, std::move(program)).outcome,
                DefinitionStore::Outcome::kStored);
    }
    const double real = static_cast<double>(AllocatedNow() - before) / kVersions;
    const double charged = static_cast<double>(store.bytes()) / kVersions;
    EXPECT_GE(charged, real) << c.name;
    EXPECT_LE(charged, real * 1.1) << c.name << ": really " << real;
  }
}

}  // namespace
}  // namespace piserver::testing
