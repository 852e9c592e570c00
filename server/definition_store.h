// The versions of pi the server holds, shared by every connection for the
// server's lifetime. A stored definition is never replaced or changed. The
// memory of all stored versions together, each charged what holding it
// costs, stays within a budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "lang/definition.h"

namespace piserver {

class DefinitionStore {
 public:
  using ProgramPtr = std::shared_ptr<const pilang::Program>;

  // The versions held together are charged max_bytes at most.
  explicit DefinitionStore(std::size_t max_bytes = SIZE_MAX) : max_bytes_(max_bytes) {}

  enum class Outcome {
    kStored,  // this call stored the program
    kHeld,    // an earlier call had stored the version; that program is given
    kFull,    // the program would take the store past its budget: not stored
  };
  struct Insertion {
    Outcome outcome;
    ProgramPtr program;  // the program now held as the version (null when kFull)
  };

  // The definition stored as version, or null.
  ProgramPtr Find(int32_t version) const;

  // Stores program as version unless that version is held already or the
  // budget has no room for it.
  Insertion Insert(int32_t version, ProgramPtr program);

  // Versions held. For tests only.
  std::size_t size() const;
  // The charges of the versions held, added up.
  std::size_t bytes() const;

  // What holding program as a version costs: the program's own memory as
  // the language counts it, the shared ownership's counts kept in one block
  // with the program, the version's node in the table and its share of the
  // table's buckets, and the allocator's header and rounding of every block.
  static std::size_t Charge(const pilang::Program& program);

 private:
  const std::size_t max_bytes_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<int32_t, ProgramPtr> programs_;
  std::size_t bytes_ = 0;  // the versions' charges added up
};

}  // namespace piserver
