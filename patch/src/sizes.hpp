// The sizes the core's buffers and hand-overs are made of, named once each
// with the reason for its value. The largest, kStreamBlockBytes, is in the
// API header, where the input buffer's default needs it.
#pragma once

#include <cstddef>

#include "zemb/patch.hpp"

namespace zemb::patch::detail {

// The least the core gathers before a write, reads back in one block, or
// hands on between threads at a time. A page touched for the first time costs
// about 12 us on the machines measured, so a small run gets buffers of this
// size and a table text chunks of it; below it, calls and hand-overs between
// threads cost more than the pages saved (bench/README.md, changes 2 and 8).
inline constexpr std::size_t kSmallBlockBytes = std::size_t{64} << 10;

}  // namespace zemb::patch::detail
