// The versions of pi the server holds, shared by every connection for the
// server's lifetime. A stored definition is never replaced or changed.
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

  // The definition stored as version, or null.
  ProgramPtr Find(int32_t version) const;

  // Stores program as version unless that version is held already. Returns
  // true when this call stored it, false when an earlier one had.
  bool Insert(int32_t version, ProgramPtr program);

  std::size_t size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<int32_t, ProgramPtr> programs_;
};

}  // namespace piserver
