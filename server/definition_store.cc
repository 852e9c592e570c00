#include "definition_store.h"

#include <mutex>
#include <utility>

namespace piserver {

DefinitionStore::ProgramPtr DefinitionStore::Find(int32_t version) const {
  std::shared_lock lock(mutex_);
  auto it = programs_.find(version);
  return it == programs_.end() ? nullptr : it->second;
}

DefinitionStore::Insertion DefinitionStore::Insert(int32_t version, ProgramPtr program) {
  const std::size_t footprint = pilang::MemoryFootprint(*program);
  std::unique_lock lock(mutex_);
  if (auto it = programs_.find(version); it != programs_.end()) {
    return {Outcome::kHeld, it->second};
  }
  if (footprint > max_bytes_ - bytes_) {
    return {Outcome::kFull, nullptr};
  }
  // May throw std::bad_alloc; then nothing has changed.
  programs_.emplace(version, program);
  bytes_ += footprint;
  return {Outcome::kStored, std::move(program)};
}

std::size_t DefinitionStore::size() const {
  std::shared_lock lock(mutex_);
  return programs_.size();
}

std::size_t DefinitionStore::bytes() const {
  std::shared_lock lock(mutex_);
  return bytes_;
}

}  // namespace piserver
