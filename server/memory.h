// How the server's freed memory goes back to the system. The C library's
// allocator keeps what is freed for later use unless told otherwise, and a
// flood of large uploads frees a great deal at once: the text of each, the
// tree its compilation builds, and the programs the store had no room for.
#pragma once

#include <cstddef>

namespace piserver {

// A text this long or longer leaves enough freed memory behind its
// compilation to be worth returning: the compilation of a text takes about
// 18 times its size for its duration (18.6 MiB for 1 MiB, measured), so one
// of 64 KiB about a megabyte.
inline constexpr std::size_t kReturnAfterTextBytes = std::size_t{64} << 10;

// Set once, before any thread starts: blocks of 128 KiB or more (a large
// message, the code of a large program while it is generated) are mapped
// on their own, so that each goes back to the system as soon as it is
// freed. The allocator would otherwise raise that size each time such a
// block is freed, and then keep the next ones among its small blocks.
void MapLargeBlocksApart();

// Gives the freed memory of every thread's pool back to the system, all but
// what is in use. Costs a walk over the free blocks, so it is for after
// work that freed much.
void ReturnFreedMemory();

}  // namespace piserver
