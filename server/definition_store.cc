#include "definition_store.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace piserver {
namespace {

// The allocator's cost of one block: the C library's malloc puts a header of
// one word before each block and hands out multiples of 16 bytes, 32 at
// least. A block of n bytes takes this much.
constexpr std::size_t kBlockHeader = sizeof(std::size_t);
constexpr std::size_t kBlockAlign = 16;
constexpr std::size_t kSmallestBlock = 32;
constexpr std::size_t AllocatedBytes(std::size_t n) {
  return std::max(kSmallestBlock, (n + kBlockHeader + kBlockAlign - 1) / kBlockAlign * kBlockAlign);
}

// A program is three blocks: the one that make_shared builds (the
// program and its counts), its code and its registers. The language counts
// their bytes together, so each is charged its header and the mean of the
// rounding, half an alignment.
constexpr std::size_t kProgramBlocks = 3;
constexpr std::size_t kProgramBlockCost = kBlockHeader + kBlockAlign / 2;
// The shared ownership's part of the first block: its table pointer and its
// two counts.
constexpr std::size_t kOwnershipBytes = sizeof(void*) + 2 * sizeof(int);
// The node of a version in the table: the link to the next node, then the
// key and the shared pointer.
constexpr std::size_t kNodeBytes =
    sizeof(void*) + sizeof(std::pair<const int32_t, DefinitionStore::ProgramPtr>);
// The table keeps at most one node a bucket and doubles its buckets when it
// grows, so a version has up to two bucket pointers.
constexpr std::size_t kBucketBytes = 2 * sizeof(void*);

}  // namespace

std::size_t DefinitionStore::Charge(const pilang::Program& program) {
  return pilang::MemoryFootprint(program) + kOwnershipBytes + kProgramBlocks * kProgramBlockCost +
         AllocatedBytes(kNodeBytes) + kBucketBytes;
}

DefinitionStore::ProgramPtr DefinitionStore::Find(int32_t version) const {
  std::shared_lock lock(mutex_);
  auto it = programs_.find(version);
  return it == programs_.end() ? nullptr : it->second;
}

DefinitionStore::Insertion DefinitionStore::Insert(int32_t version, ProgramPtr program) {
  const std::size_t footprint = Charge(*program);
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
