#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/Dib.h"
#include "platform/PixelStore.h"

namespace velmora {
namespace {

// Large blocks come from their own huge-page mapping, except where the
// address checker must see overruns; either way they read as zeros, and
// copies and moves keep the bytes.
TEST(PixelStore, LargeBlocksAreZeroedAlignedMappingsOutsideCheckedBuilds) {
    for (const std::size_t size : {std::size_t{100}, kHugePageBytes - 1, kHugePageBytes, 3 * kHugePageBytes + 5}) {
        SCOPED_TRACE(size);
        TPixelStore store(size, TFill::Zero);
        ASSERT_EQ(store.size(), size);
        EXPECT_TRUE(std::all_of(store.begin(), store.end(), [](std::uint8_t b) { return b == 0; }));
#if defined(VELMORA_CHECKED_BUILD) || defined(__SANITIZE_ADDRESS__)
        EXPECT_FALSE(store.Mapped());
#else
        EXPECT_EQ(store.Mapped(), size >= kHugePageBytes);
        if (store.Mapped()) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(store.data()) % kHugePageBytes, 0u);
        }
#endif
        store[0] = 1;
        store[size - 1] = 2;
        TPixelStore copy(store);
        EXPECT_TRUE(copy == store);
        copy[size / 2] ^= 0xFF;
        EXPECT_FALSE(copy == store);
        TPixelStore moved(std::move(store));
        EXPECT_EQ(moved[size - 1], 2);
        EXPECT_TRUE(store.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
    }
}

// A surface created without clearing still has defined row padding, so
// comparing or copying whole surfaces never meets stale bytes.
TEST(PixelStore, UnclearedSurfacesClearTheirRowPadding) {
    {
        // Leaves dirty heap memory of the same size behind for the surface.
        TPixelStore dirty(16 * 10'000, TFill::Undefined);
        std::fill(dirty.begin(), dirty.end(), std::uint8_t{0xFF});
    }
    const TDib dib = TDib::Create(5, 10'000, TPixelFormat::pf24bit, TFill::Undefined);
    ASSERT_EQ(dib.Stride, 16u);
    for (std::uint32_t y = 0; y < dib.Height; ++y) {
        EXPECT_TRUE(std::all_of(dib.Row(y) + 15, dib.Row(y) + 16, [](std::uint8_t b) { return b == 0; }));
    }
}

}  // namespace
}  // namespace velmora
