// Media types, samples and allocators.

#include "compat/dshow/Allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(MediaType, CopiesOwnTheirFormatBlock) {
    AM_MEDIA_TYPE original = MakeVideoType(MEDIASUBTYPE_YUY2, 640, 480, 16);
    // Copying allocates a new format block, so changing the copy's width to 320 leaves the
    // original at 640.
    AM_MEDIA_TYPE copy = original;
    ASSERT_NE(copy.pbFormat, original.pbFormat);
    copy.VideoInfo()->bmiHeader.biWidth = 320;
    EXPECT_EQ(original.VideoInfo()->bmiHeader.biWidth, 640);
    // A temporary copy compares equal to its source.
    EXPECT_TRUE(MediaTypesEqual(AM_MEDIA_TYPE(original), original));

    AM_MEDIA_TYPE moved = std::move(copy);
    // A move takes the format block and leaves the source's pointer null.
    EXPECT_EQ(copy.pbFormat, nullptr);
    EXPECT_EQ(moved.VideoInfo()->bmiHeader.biWidth, 320);
    moved = moved;  // self-assignment keeps the block
    ASSERT_NE(moved.VideoInfo(), nullptr);
    // Freeing releases the block and resets the type, so it reports empty with a format size of 0.
    FreeMediaType(moved);
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(moved.cbFormat, 0u);
}

TEST(MediaType, FormatAccessorsRefuseMissingShortOrForeignBlocks) {
    // Each case gives a format type and a block size, plus which of the three accessors should
    // return non-null.
    struct Case {
        GUID formattype;
        ULONG size;
        bool video, video2, wave;
    } cases[] = {
        {FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), true, false, false},
        {FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) - 1, false, false, false},
        {FORMAT_VideoInfo, 0, false, false, false},
        {FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2), false, true, false},
        {FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER), false, false, false},
        {FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX), false, false, true},
        {FORMAT_WaveFormatEx, 16, false, false, false},
        {FORMAT_None, sizeof(VIDEOINFOHEADER2), false, false, false},
    };
    // An accessor returns its header only when formattype names its own format and the block is at
    // least the size of that header. A block one byte short, a zero block, a VideoInfo2 type
    // holding only a VIDEOINFOHEADER, or a large FORMAT_None block all give null.
    for (const Case &c : cases) {
        AM_MEDIA_TYPE type;
        type.formattype = c.formattype;
        type.AllocFormatBuffer(c.size);
        EXPECT_EQ(type.VideoInfo() != nullptr, c.video) << GuidToString(c.formattype) << " " << c.size;
        EXPECT_EQ(type.VideoInfo2() != nullptr, c.video2) << GuidToString(c.formattype) << " " << c.size;
        EXPECT_EQ(type.WaveFormat() != nullptr, c.wave) << GuidToString(c.formattype) << " " << c.size;
        // BitmapHeader is found in both kinds of video header and never in a wave format.
        EXPECT_EQ(type.BitmapHeader() != nullptr, c.video || c.video2);
    }
}

TEST(MediaType, ImageSizeUsesTheMagnitudeOfTheHeight) {
    BITMAPINFOHEADER header;
    header.biWidth = 1280;
    header.biHeight = -720;  // top-down
    header.biBitCount = 16;
    // A height of -720 counts as 720, so 1280 * 720 * 2 bytes gives 1843200.
    EXPECT_EQ(BitmapImageSize(header), 1280u * 720 * 2);
    header.biWidth = 65536;
    header.biHeight = 65536;
    header.biBitCount = 32;
    // 65536 * 65536 * 4 is 2^34, which overflows 32 bits, so the result is 0 instead of a wrapped
    // value.
    EXPECT_EQ(BitmapImageSize(header), 0u);  // does not fit: no size rather than a wrapped one
}

TEST(MediaType, PartialPatternsMatchOnTheirSetFields) {
    const AM_MEDIA_TYPE yuy2 = MakeVideoType(MEDIASUBTYPE_YUY2, 64, 48, 16);
    AM_MEDIA_TYPE pattern;
    // A field left unset in the pattern does not take part in the match, so an empty pattern
    // accepts any type.
    EXPECT_TRUE(MatchesPartialType(yuy2, pattern));
    pattern.majortype = MEDIATYPE_Video;
    EXPECT_TRUE(MatchesPartialType(yuy2, pattern));
    pattern.subtype = MEDIASUBTYPE_RGB24;
    EXPECT_FALSE(MatchesPartialType(yuy2, pattern));
    // Clearing the subtype makes it a wildcard again, so only the differing major type causes this
    // mismatch.
    pattern.subtype = GUID_NULL;
    pattern.majortype = MEDIATYPE_Audio;
    EXPECT_FALSE(MatchesPartialType(yuy2, pattern));
}

ComPtr<IMemAllocator> MakeAllocator(int buffers, int size) {
    ComPtr<IMemAllocator> allocator;
    EXPECT_EQ(CreateComObject<CMemAllocator>(IID_IMemAllocator, allocator.PutVoid()), S_OK);
    // The request asks for the given buffer count and size, with 16-byte alignment and no prefix.
    ALLOCATOR_PROPERTIES request{buffers, size, 16, 0}, actual;
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    return allocator;
}

TEST(Allocator, HandsOutItsFixedNumberOfBuffers) {
    auto allocator = MakeAllocator(2, 100);
    ComPtr<IMediaSample> a, b, c;
    // Before Commit there are no buffers to hand out, whatever the count.
    EXPECT_EQ(allocator->GetBuffer(a.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ASSERT_EQ(allocator->GetBuffer(a.Put(), nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(b.Put(), nullptr, nullptr, 0), S_OK);
    // With both buffers out, AM_GBF_NOWAIT returns a timeout instead of blocking this thread
    // forever.
    EXPECT_EQ(allocator->GetBuffer(c.Put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    BYTE *pa = nullptr, *pb = nullptr;
    a->GetPointer(&pa);
    b->GetPointer(&pb);
    EXPECT_NE(pa, pb);
    // The 16-byte alignment that was asked for holds for the returned pointer.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pa) % 16, 0u);
    EXPECT_EQ(a->GetSize(), 100);
    // A fresh sample's data length starts at its full size of 100.
    EXPECT_EQ(a->GetActualDataLength(), 100);
    // A length above the buffer size is refused, and the length stays as it was.
    EXPECT_EQ(a->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    a->SetActualDataLength(10);
    a->SetSyncPoint(1);
    a = nullptr;  // back to the allocator
    // Releasing a returned its buffer, so a NOWAIT request now succeeds.
    ASSERT_EQ(allocator->GetBuffer(c.Put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    // A buffer comes back clean: full length, no flags, no times.
    EXPECT_EQ(c->GetActualDataLength(), 100);
    EXPECT_EQ(c->IsSyncPoint(), S_FALSE);
    REFERENCE_TIME start, stop;
    EXPECT_EQ(c->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    ALLOCATOR_PROPERTIES request{4, 100, 1, 0}, actual;
    // Properties cannot change while the allocator is committed.
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
}

TEST(Allocator, RefusesSizesItCannotServe) {
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(CreateComObject<CMemAllocator>(IID_IMemAllocator, allocator.PutVoid()), S_OK);
    // Commit needs SetProperties first.
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    ALLOCATOR_PROPERTIES actual;
    // 64 buffers of 0x7FFFFFFF bytes is about 137 GB. The negative size is invalid, and an
    // alignment of 3 is refused where 1 and 16 are accepted.
    ALLOCATOR_PROPERTIES huge{64, 0x7FFFFFFF, 1, 0}, negative{1, -5, 1, 0}, oddAlign{1, 10, 3, 0};
    EXPECT_EQ(allocator->SetProperties(&huge, &actual), E_OUTOFMEMORY);
    EXPECT_EQ(allocator->SetProperties(&negative, &actual), E_INVALIDARG);
    EXPECT_EQ(allocator->SetProperties(&oddAlign, &actual), VFW_E_BADALIGN);
    EXPECT_EQ(allocator->SetProperties(nullptr, &actual), E_POINTER);
}

TEST(Allocator, BlockedGetBufferWakesWhenABufferReturns) {
    auto allocator = MakeAllocator(1, 64);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(allocator->GetBuffer(held.Put(), nullptr, nullptr, 0), S_OK);
    // It starts as a failure code, so a waiter that never stored a result fails the check.
    std::atomic<HRESULT> result{E_FAIL};
    std::thread waiter([&] {
        ComPtr<IMediaSample> sample;
        result = allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0);
    });
    // Releasing the only buffer must satisfy the other thread's blocking GetBuffer, whether it is
    // already waiting or not yet called; otherwise join hangs.
    held = nullptr;
    waiter.join();
    EXPECT_EQ(result.load(), S_OK);
}

TEST(Allocator, DecommitWakesEveryWaiterWithAnError) {
    auto allocator = MakeAllocator(1, 64);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(allocator->GetBuffer(held.Put(), nullptr, nullptr, 0), S_OK);
    constexpr int kWaiters = 4;
    // started only shows that a thread reached the lambda, not that it is blocked inside
    // GetBuffer.
    std::atomic<int> started{0}, refused{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            started++;
            ComPtr<IMediaSample> sample;
            if (allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0) == VFW_E_NOT_COMMITTED) refused++;
        });
    while (started < kWaiters) std::this_thread::yield();
    // Waiters that have not reached the wait yet find it decommitted and fail at once too.
    allocator->Decommit();
    for (auto &w : waiters) w.join();
    // Every waiter gets VFW_E_NOT_COMMITTED and none gets a buffer.
    EXPECT_EQ(refused.load(), kWaiters);
    // The outstanding buffer stays valid and goes back after the decommit.
    BYTE *data = nullptr;
    held->GetPointer(&data);
    // The outstanding buffer's memory can still be written after the decommit.
    data[0] = 1;
    held = nullptr;
    ComPtr<IMediaSample> again;
    // The returned buffer does not recommit the allocator; GetBuffer fails until Commit is called
    // again.
    EXPECT_EQ(allocator->GetBuffer(again.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->GetBuffer(again.Put(), nullptr, nullptr, 0), S_OK);
}

TEST(Allocator, OutstandingSampleKeepsItsAllocatorAlive) {
    ComPtr<IMediaSample> sample;
    {
        // The only allocator pointer goes out of scope at the closing brace while the sample is
        // still held.
        auto allocator = MakeAllocator(1, 32);
        ASSERT_EQ(allocator->Commit(), S_OK);
        ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
        allocator->Decommit();
    }
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    // Index 31 is the last byte of the 32-byte buffer.
    data[31] = 7;      // still ours
    sample = nullptr;  // the allocator goes with its last buffer
}

}  // namespace
