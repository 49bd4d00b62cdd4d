// Pictures for the scaling tests: storage filled with a canary byte around and between the
// rows, rows addressed top-down or bottom-up, and a page-guarded source that faults on any read
// past its last byte or before its first.
#pragma once

#include "framescaler/PicZoom.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace framescaler_test {

constexpr std::uint8_t kCanary = 0xA5;

struct Layout {
    int width;
    int height;
    int padBytes;   // bytes between the end of one row and the start of the next
    bool bottomUp;  // negative stride: row 0 is the last row in memory
    int misalign;   // bytes added to the start of the storage's pixel area
};

// A picture inside a canary-filled vector; offsetOf() maps a pixel to its storage byte.
class CanaryPicture {
public:
    explicit CanaryPicture(const Layout &layout) : m_layout(layout) {
        m_rowBytes = std::int64_t{layout.width} * 4 + layout.padBytes;
        const std::int64_t body = m_rowBytes * layout.height;
        m_storage.assign(std::size_t(body + 2 * kGuard + layout.misalign), kCanary);
        const std::int64_t first = kGuard + layout.misalign + (layout.bottomUp ? m_rowBytes * (layout.height - 1) : 0);
        m_ref.pixels = m_storage.data() + first;
        m_ref.stride = static_cast<std::int32_t>(layout.bottomUp ? -m_rowBytes : m_rowBytes);
        m_ref.width = layout.width;
        m_ref.height = layout.height;
    }

    const PixelBufferRef &ref() const { return m_ref; }
    std::vector<std::uint8_t> &storage() { return m_storage; }

    std::size_t offsetOf(int x, int y) const {
        return std::size_t(static_cast<std::uint8_t *>(m_ref.pixels) - m_storage.data() +
                           std::int64_t{y} * m_ref.stride + std::int64_t{x} * 4);
    }

    std::uint32_t pixel(int x, int y) const {
        std::uint32_t v;
        std::memcpy(&v, m_storage.data() + offsetOf(x, y), 4);
        return v;
    }

    void setPixel(int x, int y, std::uint32_t v) { std::memcpy(m_storage.data() + offsetOf(x, y), &v, 4); }

    void fillRandom(std::mt19937 &random) {
        for (int y = 0; y < m_layout.height; ++y)
            for (int x = 0; x < m_layout.width; ++x) setPixel(x, y, static_cast<std::uint32_t>(random()));
    }

private:
    static constexpr std::int64_t kGuard = 64;
    Layout m_layout;
    std::int64_t m_rowBytes = 0;
    std::vector<std::uint8_t> m_storage;
    PixelBufferRef m_ref{};
};

// Which end of a page-guarded picture's memory touches the inaccessible page.
enum class GuardedEnd { Last, First };

// A tightly packed picture whose last (or first) byte in memory touches an inaccessible page: a
// read of even one byte past that end faults. Rows run top-down, or bottom-up (negative stride,
// row 0 last in memory).
class PageGuardedPicture {
public:
    PageGuardedPicture(int width, int height, GuardedEnd guarded = GuardedEnd::Last, bool bottomUp = false) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = std::size_t(width) * height * 4;
        const std::size_t dataPages = (bytes + page - 1) / page;
        m_mappedBytes = (dataPages + 1) * page;
        m_mapping = static_cast<std::uint8_t *>(
            mmap(nullptr, m_mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (m_mapping == MAP_FAILED) {
            m_mapping = nullptr;
            return;
        }
        const bool first = guarded == GuardedEnd::First;
        mprotect(first ? m_mapping : m_mapping + dataPages * page, page, PROT_NONE);
        std::uint8_t *start = first ? m_mapping + page : m_mapping + dataPages * page - bytes;
        const std::ptrdiff_t rowBytes = std::ptrdiff_t{width} * 4;
        std::uint8_t *pixels = bottomUp ? start + rowBytes * (height - 1) : start;
        m_ref = {pixels, static_cast<std::int32_t>(bottomUp ? -rowBytes : rowBytes), width, height};
    }
    ~PageGuardedPicture() {
        if (m_mapping) munmap(m_mapping, m_mappedBytes);
    }
    PageGuardedPicture(const PageGuardedPicture &) = delete;
    PageGuardedPicture &operator=(const PageGuardedPicture &) = delete;

    bool valid() const { return m_mapping != nullptr; }
    const PixelBufferRef &ref() const { return m_ref; }
    std::uint32_t *row(int y) const {
        return reinterpret_cast<std::uint32_t *>(static_cast<std::uint8_t *>(m_ref.pixels) +
                                                 std::ptrdiff_t{y} * m_ref.stride);
    }

private:
    std::uint8_t *m_mapping = nullptr;
    std::size_t m_mappedBytes = 0;
    PixelBufferRef m_ref{};
};

}  // namespace framescaler_test
