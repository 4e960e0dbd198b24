#pragma once
// Random damage of an input, as a fuzzer does it: each call makes one to `maxEdits` edits (a bit
// flipped, a byte replaced by a random or an "interesting" one, the input cut short, a byte inserted
// or removed, a run of bytes repeated in place). An empty input gets one random byte. The edits depend
// only on `rng`'s state, so a seed replays them.

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace fuzz {

// Bytes that readers of text formats treat specially: line ends, quotes, separators, the edges of
// the signed and unsigned byte ranges.
inline constexpr std::uint8_t kTextInteresting[] = {0,   1,   2,   '\n', '\r', '"',  '\\', '=',
                                                    '[', ']', ';', ',',  0x7F, 0x80, 0xFF};

void mutate(std::vector<std::uint8_t>& bytes, std::mt19937& rng, int maxEdits = 6,
            std::span<const std::uint8_t> interesting = kTextInteresting);

} // namespace fuzz
