// The versions of pi the server holds, shared by every connection for the
// server's lifetime. A stored definition is never replaced or changed. The
// memory of all stored programs together stays within a budget.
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

  // The programs held together take max_bytes at most, as the language
  // counts their memory.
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
  // The footprints of the programs held, added up.
  std::size_t bytes() const;

 private:
  const std::size_t max_bytes_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<int32_t, ProgramPtr> programs_;
  std::size_t bytes_ = 0;  // the programs' footprints added up
};

}  // namespace piserver
