/*
 * Damages a byte vector in place through a chain of random edits, each working on what the
 * previous one left. Count, position, kind and new bytes all come from the one generator, so
 * adding or reordering a draw changes what a seed replays.
 */
#include "fuzz/common/mutator.h"

#include <algorithm>
#include <cstddef>

namespace fuzz {

void mutate(std::vector<std::uint8_t>& b, std::mt19937& rng, int maxEdits,
            std::span<const std::uint8_t> interesting) {
    // `maxEdits` must be at least 1, since it is the divisor; 6 gives 1 to 6 edits.
    const int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxEdits));
    for (int e = 0; e < edits; ++e) {
        // Tested on every pass, because a cut at 0 or an erase can empty the input midway, and the
        // position below needs a nonzero size.
        if (b.empty()) {
            b.push_back(static_cast<std::uint8_t>(rng()));
            continue;
        }
        const std::size_t at = rng() % b.size();
        switch (rng() % 7) {
        case 0:
            b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            b[at] = static_cast<std::uint8_t>(rng());
            break;
        case 2: {
            b[at] = interesting[rng() % interesting.size()];
            break;
        }
        case 3:
            b.resize(at);
            break;
        case 4:
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
            break;
        case 5: {
            // A run of bytes repeated in place.
            const std::size_t length = 1 + rng() % std::min<std::size_t>(16, b.size() - at);
            // Copied first, since a vector may not insert a range of itself. With 10 bytes and
            // `at` 7, the run is 1 to 3 bytes.
            const std::vector<std::uint8_t> run(b.begin() + static_cast<std::ptrdiff_t>(at),
                                                b.begin() + static_cast<std::ptrdiff_t>(at + length));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            break;
        }
        default:
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
    }
}

} // namespace fuzz
