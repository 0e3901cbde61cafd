// The sizes and limits of the core, named once each with the reason for its
// value. Constants alone, so a header of its own with no source: the API's
// defaults need the public ones.
#pragma once

#include <cstddef>

namespace zemb::patch {

// The block the core moves bytes in at most: the input is read, the written
// output read back and the console table handed on this much at a time.
// Small, as each page touched for the first time costs more than the reads it
// would save and a block should still be in the cache when the next step
// reads it; large enough that reads and hand-overs between threads cost
// little.
inline constexpr std::size_t kStreamBlockBytes = std::size_t{256} << 10;

// The longest line a run takes (StreamOptions::maxLineBytes), without its
// "\r" and closing tab. A line is held whole while it is split, so memory
// goes with the longest line: this bounds it, and ends a run on an endless
// line (/dev/zero) as soon as it is seen, while a real export's lines, a few
// KiB, stay far below it (bench/README.md measures a line at the limit).
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 30;

namespace detail {

// The least the core gathers before a write, reads back in one block, or
// hands on between threads at a time. A page touched for the first time costs
// about 12 us on the machines measured, so a small run gets buffers of this
// size and a table text chunks of it; below it, calls and hand-overs between
// threads cost more than the pages saved (bench/README.md, changes 2 and 8).
inline constexpr std::size_t kSmallBlockBytes = std::size_t{64} << 10;

}  // namespace detail

}  // namespace zemb::patch
