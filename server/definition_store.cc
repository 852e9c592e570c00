#include "definition_store.h"

#include <mutex>
#include <utility>

namespace piserver {

DefinitionStore::ProgramPtr DefinitionStore::Find(int32_t version) const {
  std::shared_lock lock(mutex_);
  auto it = programs_.find(version);
  return it == programs_.end() ? nullptr : it->second;
}

bool DefinitionStore::Insert(int32_t version, ProgramPtr program) {
  std::unique_lock lock(mutex_);
  return programs_.try_emplace(version, std::move(program)).second;
}

std::size_t DefinitionStore::size() const {
  std::shared_lock lock(mutex_);
  return programs_.size();
}

}  // namespace piserver
