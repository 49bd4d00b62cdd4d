// Reading ahead into the source row that the next call of a planned kernel blends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace framescaler {

// Lines are read into the first-level cache (__builtin_prefetch's locality 3): into the second
// level only, the AVX2 plans' 3:1 reduction of a full HD frame took 6 to 12 % longer against
// libyuv and against the memory floor (AMD Zen 5, on a loaded machine).
inline constexpr int kPrefetchLocality = 3;

// The rows of a reduction are not consecutive, so the hardware prefetcher meets each one cold;
// asking for the next row's lines while this one is blended hides that.
class NextRowPrefetch {
public:
    // Starts at the line holding byte `first` of the row; without a row nothing is asked for (the
    // offset starts past any end).
    NextRowPrefetch(const std::uint8_t *row, std::size_t first)
        : m_row(row), m_done(row != nullptr ? first & ~std::size_t{63} : SIZE_MAX) {}

    // Asks for the lines up to byte offset `end` from where the last call stopped.
    void upTo(std::size_t end) {
        for (; m_done < end; m_done += 64) __builtin_prefetch(m_row + m_done, 0, kPrefetchLocality);
    }

private:
    const std::uint8_t *m_row;
    std::size_t m_done;
};

// Reading ahead block by block: each call asks for the three lines from a block's first byte in
// the next row, which hold the whole block up to 3:1 (wider reductions read the rest on demand).
// Three fixed requests cost less than upTo's count of how far the row was asked for and its
// compare per line, which in a tight loop cost as much as the read-ahead saved.
class NextRowBlockPrefetch {
public:
    // Without a next row, the current one is asked for again: already cached, and cheaper than a
    // test in every block.
    NextRowBlockPrefetch(const std::uint8_t *next, const std::uint8_t *current)
        : m_row(next != nullptr ? next : current) {}

    // The lines from byte offset `at` on, for a block whose loads span 128 bytes or more from `at`
    // inside the row: the last address is at most the row's end (the hint reads past it without
    // fault).
    void block(std::size_t at) const {
        __builtin_prefetch(m_row + at, 0, kPrefetchLocality);
        __builtin_prefetch(m_row + at + 64, 0, kPrefetchLocality);
        __builtin_prefetch(m_row + at + 128, 0, kPrefetchLocality);
    }

private:
    const std::uint8_t *m_row;
};

}  // namespace framescaler
