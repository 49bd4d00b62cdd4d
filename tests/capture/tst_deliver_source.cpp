// The push source: pins, types, buffer sizes, delivery, the pause behaviour, and deliveries
// from several threads while the graph is run, paused, stopped and released.

#include "capture/DeliverSources.h"

#include "app/Log.h"

#include "tests/support/GraphTestFilters.h"
#include "tests/support/TestFilters.h"
#include "compat/com/ClassRegistry.h"
#include "compat/dshow/Allocator.h"
#include "compat/dshow/FilterGraph.h"
#include "compat/dshow/Uuids.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using sc::test::RecordingSink;

// 16 pixels wide, 8 high, 16 bits each: 16×8×2 = 256 bytes, which is the frame size the rig
// delivers and the limit the overflow checks cross.
const AM_MEDIA_TYPE kYuy2 = MakeVideoType(MEDIASUBTYPE_YUY2, 16, 8, 16);  // 256-byte frames

// Returns the index-th pin in the given direction, or null when the filter has fewer pins.
ComPtr<IPin> PinOf(IBaseFilter *filter, PIN_DIRECTION direction, size_t index = 0) {
    auto pins = PinsOf(filter, direction);
    return index < pins.size() ? pins[index] : nullptr;
}

// Members initialise in declaration order, so base wraps filter and control is queried from base.
// filter is kept for calls outside the COM interfaces, such as GetPin and DeliverShared.
struct Source {
    TDeliverSource *filter = new TDeliverSource("FCamSource1");
    ComPtr<IBaseFilter> base = Wrap<IBaseFilter>(filter);
    ComPtr<IDeliverControl> control = base.As<IDeliverControl>();
};

// A new source has exactly one output pin, named Out, with no media type. Indices 1 and -1 both
// give null, and the name passed to the constructor comes back from QueryFilterInfo.
TEST(DeliverSource, StartsWithOnePinOutWithoutAType) {
    Source s;
    ASSERT_TRUE(s.control);
    ASSERT_EQ(s.filter->GetPinCount(), 1);
    EXPECT_EQ(s.filter->GetPin(0)->Name(), "Out");
    EXPECT_TRUE(s.filter->GetPin(0)->CurrentMediaType().IsEmpty());
    EXPECT_EQ(s.filter->GetPin(1), nullptr);
    EXPECT_EQ(s.filter->GetPin(-1), nullptr);
    CLSID clsid;
    ASSERT_EQ(s.base->GetClassID(&clsid), S_OK);
    EXPECT_EQ(GuidToString(clsid), "{891A04F1-BD06-4660-BE42-0C66FD85E137}");
    auto flags = s.base.As<IAMFilterMiscFlags>();
    ASSERT_TRUE(flags);
    EXPECT_EQ(flags->GetMiscFlags(), 2u);
    CAUUID pages;
    EXPECT_EQ(s.base.As<ISpecifyPropertyPages>()->GetPages(&pages), E_NOTIMPL);
    FILTER_INFO info;
    s.base->QueryFilterInfo(&info);
    EXPECT_EQ(info.achName, "FCamSource1");
}

// With one pin, only index 0 can be set. A null type gives E_POINTER, and a format block cut to 40
// bytes is refused as an invalid media type.
TEST(DeliverSource, SetPinNamesAndTypesAPin) {
    Source s;
    ASSERT_EQ(s.control->SetPin(0, "out1", &kYuy2), S_OK);
    EXPECT_EQ(s.filter->GetPin(0)->Name(), "out1");
    EXPECT_TRUE(MediaTypesEqual(s.filter->GetPin(0)->CurrentMediaType(), kYuy2));
    EXPECT_EQ(s.control->SetPin(1, "out2", &kYuy2), E_INVALIDARG);
    EXPECT_EQ(s.control->SetPin(-1, "out2", &kYuy2), E_INVALIDARG);
    EXPECT_EQ(s.control->SetPin(0, "out1", nullptr), E_POINTER);
    AM_MEDIA_TYPE shortBlock = kYuy2;
    shortBlock.SetFormat(shortBlock.pbFormat, 40);
    EXPECT_EQ(s.control->SetPin(0, "out1", &shortBlock), VFW_E_INVALIDMEDIATYPE);
}

// Growing to three pins appends default Out pins and keeps pin 0, and asking for the current count
// again is accepted. Shrinking drops pins from the end, so pin 0 keeps the name first. Zero pins
// is allowed; a delivery to pin 0 then finds no pin and returns S_FALSE.
TEST(DeliverSource, SetPinCountAddsAndFreesPinsAtTheEnd) {
    Source s;
    s.control->SetPin(0, "first", &kYuy2);
    ASSERT_EQ(s.control->SetPinCount(3), S_OK);
    ASSERT_EQ(s.filter->GetPinCount(), 3);
    EXPECT_EQ(s.filter->GetPin(0)->Name(), "first");
    EXPECT_EQ(s.filter->GetPin(2)->Name(), "Out");
    ASSERT_EQ(s.control->SetPinCount(3), S_OK);
    ASSERT_EQ(s.control->SetPinCount(1), S_OK);
    ASSERT_EQ(s.filter->GetPinCount(), 1);
    EXPECT_EQ(s.filter->GetPin(0)->Name(), "first");
    EXPECT_EQ(s.control->SetPinCount(-1), E_INVALIDARG);
    ASSERT_EQ(s.control->SetPinCount(0), S_OK);
    EXPECT_EQ(s.control->DeliverBuffer(0, reinterpret_cast<const BYTE *>("x"), 1, 0), S_FALSE);
}

// The pin enumerates only the type it was given. CheckMediaType accepts another video type with a
// different subtype and an unrelated size, but refuses an audio type with E_INVALIDARG.
TEST(DeliverSource, PinOffersOneTypeAndAcceptsItsMajorType) {
    Source s;
    s.control->SetPin(0, "out1", &kYuy2);
    CBasePin *pin = s.filter->GetPin(0);
    AM_MEDIA_TYPE offered;
    ASSERT_EQ(pin->GetMediaType(0, &offered), S_OK);
    EXPECT_TRUE(MediaTypesEqual(offered, kYuy2));
    EXPECT_EQ(pin->GetMediaType(1, &offered), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(uint32_t(pin->GetMediaType(1, &offered)), 262403u);
    const AM_MEDIA_TYPE rgb = MakeVideoType(MEDIASUBTYPE_RGB24, 999, 3, 24);
    EXPECT_EQ(pin->CheckMediaType(&rgb), S_OK);
    const AM_MEDIA_TYPE audio = MakePcmAudioType(44100, 2, 16);
    EXPECT_EQ(pin->CheckMediaType(&audio), E_INVALIDARG);
}

// Whatever size is given, the stored biSizeImage is width × |height| × bits / 8. So 640×480×2 =
// 614400, 640×480×3 = 921600 (replacing 12345), a height of -480 at 32 bits still gives 1228800,
// and 1280×720×2 = 1843200 (replacing 7). A zero frame duration becomes 400000, while a given
// 666666 is kept.
TEST(DeliverSource, VideoTypesAreNormalised) {
    struct Case {
        GUID formattype;
        int32_t width, height;
        uint16_t bits;
        uint32_t givenSize;
        REFERENCE_TIME givenDuration;
        uint32_t size;
        REFERENCE_TIME duration;
    } cases[] = {
        {FORMAT_VideoInfo, 640, 480, 16, 0, 0, 614400, 400000},
        {FORMAT_VideoInfo, 640, 480, 24, 12345, 666666, 921600, 666666},
        {FORMAT_VideoInfo, 640, -480, 32, 0, 0, 1228800, 400000},  // top-down
        {FORMAT_VideoInfo2, 1280, 720, 16, 7, 0, 1843200, 400000},
    };
    for (const Case &c : cases) {
        AM_MEDIA_TYPE type = MakeVideoType(MEDIASUBTYPE_YUY2, c.width, c.height, c.bits, c.givenDuration);
        // For the VideoInfo2 case the format block is rebuilt as a VIDEOINFOHEADER2 with the same
        // bitmap header and duration, so the filter must find the header in that layout too.
        if (c.formattype == FORMAT_VideoInfo2) {
            VIDEOINFOHEADER2 vih2;
            vih2.AvgTimePerFrame = c.givenDuration;
            vih2.bmiHeader = type.VideoInfo()->bmiHeader;
            type.formattype = FORMAT_VideoInfo2;
            type.SetFormat(&vih2, sizeof vih2);
        }
        // Set last so that the given size lands in whichever format block the type now holds.
        type.BitmapHeader()->biSizeImage = c.givenSize;
        Source s;
        ASSERT_EQ(s.control->SetPin(0, "out1", &type), S_OK);
        const AM_MEDIA_TYPE &stored = s.filter->GetPin(0)->CurrentMediaType();
        ASSERT_NE(stored.BitmapHeader(), nullptr);
        EXPECT_EQ(stored.BitmapHeader()->biSizeImage, c.size) << c.width << "x" << c.height << "x" << c.bits;
        EXPECT_EQ(stored.AvgTimePerFrame(), c.duration);
    }
}

// An allocator that grants a set buffer size, or fails.
class StingyAllocator final : public CUnknown, public IMemAllocator {
public:
    // grant is the buffer size SetProperties reports back and result is what it returns. Both can
    // be changed between calls, as the buffer-size test does.
    StingyAllocator(LONG grant, HRESULT result) : grant(grant), result(result) {}
    DECLARE_IUNKNOWN
    HRESULT SetProperties(const ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) override {
        // Keeps the request for the test to inspect, then echoes it back with only cbBuffer
        // replaced by grant.
        asked = *request;
        *actual = *request;
        actual->cbBuffer = grant;
        return result;
    }
    // Only SetProperties is exercised below; the other methods report E_NOTIMPL.
    HRESULT GetProperties(ALLOCATOR_PROPERTIES *) override { return E_NOTIMPL; }
    HRESULT Commit() override { return E_NOTIMPL; }
    HRESULT Decommit() override { return E_NOTIMPL; }
    HRESULT GetBuffer(IMediaSample **, REFERENCE_TIME *, REFERENCE_TIME *, DWORD) override { return E_NOTIMPL; }
    HRESULT ReleaseBuffer(IMediaSample *) override { return E_NOTIMPL; }
    LONG grant;
    HRESULT result;
    ALLOCATOR_PROPERTIES asked;
};

// The rows give the size the pin must request. YUY2 asks for its frame size of 256, and CD audio
// for a twentieth of a second, 176400 / 20 = 8820. The pin asks for 524288 for the very slow
// audio, for a type with no format block and for video with a zero bit count.
TEST(DeliverSource, BufferSizeFollowsTheFormat) {
    AM_MEDIA_TYPE cd = MakePcmAudioType(44100, 2, 16);  // 176400 bytes per second
    AM_MEDIA_TYPE slow = MakePcmAudioType(39, 1, 8);    // 39 bytes per second
    AM_MEDIA_TYPE stream;
    stream.majortype = MEDIATYPE_Video;
    stream.formattype = FORMAT_None;
    AM_MEDIA_TYPE unsized = MakeVideoType(MEDIASUBTYPE_MJPG, 640, 480, 0);
    struct Case {
        const char *what;
        const AM_MEDIA_TYPE *type;
        LONG size;
    } cases[] = {{"yuy2", &kYuy2, 256},
                 {"cd audio", &cd, 8820},
                 {"slow audio", &slow, 524288},
                 {"other format", &stream, 524288},
                 {"no bit count", &unsized, 524288}};
    for (const Case &c : cases) {
        Source s;
        ASSERT_EQ(s.control->SetPin(0, "out1", c.type), S_OK) << c.what;
        auto *pin = static_cast<TPushPin *>(s.filter->GetPin(0));
        ComPtr<StingyAllocator> allocator(new StingyAllocator(c.size, S_OK));
        ALLOCATOR_PROPERTIES request;
        EXPECT_EQ(pin->DecideBufferSize(allocator.Get(), &request), S_OK) << c.what;
        // Every case asks for a single buffer of exactly the row's size.
        EXPECT_EQ(allocator->asked.cbBuffer, c.size) << c.what;
        EXPECT_EQ(allocator->asked.cBuffers, 1) << c.what;

        // A grant one byte short of the request fails with E_FAIL. An allocator error is passed
        // back unchanged, and a null allocator or a null properties pointer gives E_POINTER.
        allocator->grant = c.size - 1;
        EXPECT_EQ(pin->DecideBufferSize(allocator.Get(), &request), E_FAIL) << c.what;
        allocator->result = VFW_E_ALREADY_COMMITTED;
        EXPECT_EQ(pin->DecideBufferSize(allocator.Get(), &request), VFW_E_ALREADY_COMMITTED) << c.what;
        EXPECT_EQ(pin->DecideBufferSize(nullptr, &request), E_POINTER);
        EXPECT_EQ(pin->DecideBufferSize(allocator.Get(), nullptr), E_POINTER);
    }
}

// Push source → recorder in a graph.
struct Rig {
    Source source;
    RecordingSink *recorder = new RecordingSink();
    ComPtr<IBaseFilter> sink = Wrap<IBaseFilter>(recorder);
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;

    // Builds a graph that holds the source, with pin 0 typed kYuy2, and a recording sink. Passing
    // false leaves the two pins unconnected.
    explicit Rig(bool connect = true) {
        EXPECT_EQ(CoCreate(CLSID_FilterGraph, &graph), S_OK);
        control = graph.As<IMediaControl>();
        source.control->SetPin(0, "out1", &kYuy2);
        graph->AddFilter(source.base.Get(), "CamSource1");
        graph->AddFilter(sink.Get(), "Sink");
        if (connect) {
            EXPECT_EQ(
                graph->Connect(PinOf(source.base.Get(), PINDIR_OUTPUT).Get(), PinOf(sink.Get(), PINDIR_INPUT).Get()),
                S_OK);
        }
    }
    // Fills length bytes with value and delivers them to pin 0. A negative length makes an empty
    // vector but is still passed on, so the argument check can be reached.
    HRESULT Deliver(BYTE value, LONG length = 256, BOOL sync = 0) {
        std::vector<BYTE> frame(size_t(std::max<LONG>(length, 0)), value);
        return source.control->DeliverBuffer(0, frame.data(), length, sync);
    }
};

// The failure message must appear once per run. Two overflows in one run log one line, and a
// delivery while stopped returns S_FALSE and logs nothing. The first overflow after the next Run
// logs again.
TEST(DeliverSource, TheFirstFailedDeliveryOfEachRunIsLogged) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    OpenProgramLog(folder.path() + QStringLiteral("/"), QStringLiteral("log.txt"));
    const auto failures = [&] {
        QFile file(ProgramLogPath());
        // Returns -1 when the log cannot be read, which fails the comparisons that follow.
        if (!file.open(QIODevice::ReadOnly)) return -1;
        return int(file.readAll().count(QStringLiteral("a frame was not delivered").toUtf8()));
    };
    Rig rig;
    ASSERT_EQ(rig.control->Run(), S_OK);
    EXPECT_EQ(rig.Deliver(1, 257), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(rig.Deliver(2, 300), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(failures(), 1) << "once per run";
    rig.control->Stop();
    EXPECT_EQ(rig.Deliver(3, 257), S_FALSE) << "stopped: not a failure";
    ASSERT_EQ(rig.control->Run(), S_OK);
    EXPECT_EQ(rig.Deliver(4, 257), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(failures(), 2) << "again in the next run";
    rig.control->Stop();
    CloseProgramLog();
}

// Deliveries return S_FALSE while stopped. While running, 256 bytes marked as a sync point arrive,
// then a 100-byte sample whose length is 100. 257 bytes overflow the 256-byte buffer and are
// dropped. A null pointer, a negative length and a missing pin are refused without reaching the
// sink.
TEST(DeliverSource, DeliversCopiesOfFramesOnTheCallersThread) {
    Rig rig;
    std::thread::id receiver;
    rig.recorder->SetOnSample([&](IMediaSample *) { receiver = std::this_thread::get_id(); });
    EXPECT_EQ(rig.Deliver(1), S_FALSE) << "stopped";
    ASSERT_EQ(rig.control->Run(), S_OK);
    EXPECT_EQ(rig.Deliver(7, 256, 1), S_OK);
    EXPECT_EQ(rig.Deliver(8, 100, 0), S_OK);
    EXPECT_EQ(rig.Deliver(9, 257), VFW_E_BUFFER_OVERFLOW) << "larger than the sample: dropped";
    EXPECT_EQ(rig.source.control->DeliverBuffer(0, nullptr, 10, 0), E_POINTER);
    const BYTE some[4] = {};
    EXPECT_EQ(rig.source.control->DeliverBuffer(0, some, -1, 0), E_INVALIDARG);
    EXPECT_EQ(rig.source.control->DeliverBuffer(1, reinterpret_cast<const BYTE *>("x"), 1, 0), S_FALSE);
    rig.control->Stop();

    const auto samples = rig.recorder->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].bytes, std::vector<BYTE>(256, 7));
    EXPECT_TRUE(samples[0].syncPoint);
    EXPECT_FALSE(samples[0].timed);
    EXPECT_EQ(samples[1].bytes, std::vector<BYTE>(100, 8)) << "the sample carries the delivered length";
    EXPECT_FALSE(samples[1].syncPoint);
    // The sink's callback ran on the test thread, so the delivery reached downstream within the
    // DeliverBuffer call.
    EXPECT_EQ(receiver, std::this_thread::get_id());
}

// A sample of another graph's allocator, as a grabber there hands it over.
struct LenderSample {
    ComPtr<IMemAllocator> allocator;
    ComPtr<IMediaSample> sample;
    BYTE *bytes = nullptr;

    // Commits a private allocator with a single buffer of bufferSize bytes and takes that buffer.
    // It fills length bytes with value and stamps times 1000 to 2000, so a test can check that a
    // delivery leaves the times behind.
    LenderSample(LONG bufferSize, LONG length, BYTE value) {
        EXPECT_EQ(CreateComObject<CMemAllocator>(IID_IMemAllocator, allocator.PutVoid()), S_OK);
        ALLOCATOR_PROPERTIES request, actual;
        request.cBuffers = 1;
        request.cbBuffer = bufferSize;
        request.cbAlign = 1;
        EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
        EXPECT_EQ(allocator->Commit(), S_OK);
        EXPECT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
        sample->GetPointer(&bytes);
        std::fill(bytes, bytes + length, value);
        sample->SetActualDataLength(length);
        const REFERENCE_TIME start = 1000, stop = 2000;
        sample->SetTime(&start, &stop);
    }
    // The lender's buffer is free again (nobody holds the sample any more).
    bool BufferFree() {
        ComPtr<IMediaSample> again;
        // With only one buffer, a non-waiting GetBuffer succeeds only once every reference to the
        // earlier sample is gone. The sample obtained here is released again when again leaves
        // scope.
        return allocator->GetBuffer(again.Put(), nullptr, nullptr, AM_GBF_NOWAIT) == S_OK;
    }
};

// Holds on to the last sample the recorder received, as a filter that keeps pictures does.
struct HeldSample {
    BYTE *bytes = nullptr;
    ComPtr<IMediaSample> sample;

    void HoldFrom(RecordingSink &recorder) {
        // Keeps a pointer to the received bytes and a reference to the sample, so the sample
        // outlives the delivery call.
        recorder.SetOnSample([this](IMediaSample *received) {
            received->GetPointer(&bytes);
            sample = ComPtr<IMediaSample>(received);
        });
    }
};

// DeliverSample passes the lender's sample itself downstream, so the receiver sees the lender's
// byte address. The sync flag comes from the call, and the lender's times are not carried over.
TEST(DeliverSource, DeliversASampleItselfWithPropertiesOfItsOwn) {
    Rig rig;
    HeldSample held;
    held.HoldFrom(*rig.recorder);
    LenderSample lender(256, 200, 5);
    EXPECT_EQ(rig.source.control->DeliverSample(0, lender.sample.Get(), 1), S_FALSE) << "stopped";
    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_EQ(rig.source.control->DeliverSample(0, lender.sample.Get(), 1), S_OK);
    EXPECT_EQ(held.bytes, lender.bytes) << "the lender's bytes, not a copy of them";
    const auto samples = rig.recorder->Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].bytes, std::vector<BYTE>(200, 5));
    EXPECT_TRUE(samples[0].syncPoint) << "as asked, not as the lender's";
    EXPECT_FALSE(samples[0].timed) << "the lender's times stay with the lender";

    // Whoever holds the delivered sample holds the lender's buffer.
    lender.sample = nullptr;
    // Dropping the lender's own reference is not enough: the held sample keeps the single buffer
    // busy until it too is released.
    EXPECT_FALSE(lender.BufferFree());
    held.sample = nullptr;
    EXPECT_TRUE(lender.BufferFree());
    rig.control->Stop();
}

TEST(DeliverSource, DeliverSharedKeepsTheBytesOwnerWhileDownstreamHoldsThem) {
    Rig rig;
    HeldSample held;
    held.HoldFrom(*rig.recorder);
    auto picture = std::make_shared<std::vector<BYTE>>(256, 9);
    const std::weak_ptr<std::vector<BYTE>> owner = picture;
    ASSERT_EQ(rig.control->Run(), S_OK);
    // The aliasing constructor points at the vector's data while sharing ownership of the whole
    // vector, so owner expires only once no sample holds the bytes. Only 100 of the 256 bytes are
    // delivered.
    ASSERT_EQ(rig.source.filter->DeliverShared(0, std::shared_ptr<const BYTE>(picture, picture->data()), 100, 0), S_OK);
    EXPECT_EQ(held.bytes, picture->data());
    const auto samples = rig.recorder->Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].bytes, std::vector<BYTE>(100, 9));
    EXPECT_FALSE(samples[0].syncPoint);
    picture = nullptr;
    EXPECT_FALSE(owner.expired()) << "held downstream";
    held.sample = nullptr;
    EXPECT_TRUE(owner.expired());
    // A null pointer gives E_POINTER and a negative length gives E_INVALIDARG.
    EXPECT_EQ(rig.source.filter->DeliverShared(0, nullptr, 10, 0), E_POINTER);
    EXPECT_EQ(rig.source.filter->DeliverShared(0, std::make_shared<const BYTE>(0), -1, 0), E_INVALIDARG);
    rig.control->Stop();
}

// A lent sample carrying 257 bytes in a 300-byte buffer still exceeds the pin's 256-byte buffer
// and is refused. A null sample and a pin index with no pin are refused as well, which leaves
// exactly one rendered sample.
TEST(DeliverSource, DeliverSampleKeepsTheLimitsOfDeliverBuffer) {
    Rig rig;
    ASSERT_EQ(rig.control->Run(), S_OK);
    LenderSample tooLong(300, 257, 1);
    EXPECT_EQ(rig.source.control->DeliverSample(0, tooLong.sample.Get(), 0), VFW_E_BUFFER_OVERFLOW)
        << "larger than the pin's buffer: dropped";
    EXPECT_EQ(rig.source.control->DeliverSample(0, nullptr, 0), E_POINTER);
    LenderSample fits(256, 256, 2);
    EXPECT_EQ(rig.source.control->DeliverSample(1, fits.sample.Get(), 0), S_FALSE) << "no such pin";
    EXPECT_EQ(rig.source.control->DeliverSample(0, fits.sample.Get(), 0), S_OK);
    rig.control->Stop();
    EXPECT_EQ(rig.recorder->RenderedCount(), 1u);
    fits.sample = nullptr;
    EXPECT_TRUE(fits.BufferFree()) << "nothing downstream kept it";
}

// With pin 0 unconnected, a delivery to the running graph returns S_FALSE and the sink renders
// nothing.
TEST(DeliverSource, UnconnectedPinDeliversNothing) {
    Rig rig(false);
    ASSERT_EQ(rig.control->Run(), S_OK);
    EXPECT_EQ(rig.Deliver(1), S_FALSE);
    EXPECT_EQ(rig.recorder->RenderedCount(), 0u);
}

// Once a running graph pauses, deliveries return S_FALSE even after Run again, and the pin count
// and types cannot be changed (E_ACCESSDENIED). Only Stop followed by Run lets deliveries through
// again.
TEST(DeliverSource, AfterPausingARunningFilterDeliveriesStayDroppedUntilStopAndRun) {
    Rig rig;
    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_EQ(rig.Deliver(1), S_OK);
    ASSERT_EQ(rig.control->Pause(), S_OK);
    EXPECT_EQ(rig.Deliver(2), S_FALSE);
    ASSERT_EQ(rig.control->Run(), S_OK);
    EXPECT_EQ(rig.Deliver(3), S_FALSE) << "still silent after running again";
    EXPECT_EQ(rig.source.control->SetPinCount(2), E_ACCESSDENIED);
    EXPECT_EQ(rig.source.control->SetPin(0, "x", &kYuy2), E_ACCESSDENIED);
    ASSERT_EQ(rig.control->Stop(), S_OK);
    ASSERT_EQ(rig.control->Run(), S_OK);
    EXPECT_EQ(rig.Deliver(4), S_OK);
    rig.control->Stop();
    const auto samples = rig.recorder->Samples();
    // Only deliveries 1 and 4 were recorded, so 2 and 3 never reached the sink.
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].bytes[0], 4);
    // A paused filter that was never running still delivers (its pins were just activated).
    ASSERT_EQ(rig.control->Pause(), S_OK);
    EXPECT_EQ(rig.Deliver(5), S_OK);
}

// The pin's single buffer stays downstream while the first delivery sits in the callback. A second
// delivery from another thread therefore cannot get a buffer and blocks until the callback
// returns.
TEST(DeliverSource, ASlowConsumerHoldsUpTheNextDelivery) {
    Rig rig;
    // A flag rather than a held mutex: the consumer must not hold a lock the stopping
    // thread could be ordered against.
    std::atomic<bool> released{false};
    std::atomic<int> entered{0};
    rig.recorder->SetOnSample([&](IMediaSample *) {
        entered++;
        while (!released) std::this_thread::yield();
    });
    ASSERT_EQ(rig.control->Run(), S_OK);
    std::atomic<int> done{0};
    std::thread first([&] {
        rig.Deliver(1);
        done++;
    });
    while (entered < 1) std::this_thread::yield();
    // The second thread starts only after the first is inside the callback, so the second is the
    // one that has to wait.
    std::thread second([&] {
        rig.Deliver(2);
        done++;
    });
    // Fifty milliseconds gives the second delivery time to finish if it were not blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.load(), 0) << "the one buffer is downstream: the second delivery waits";
    released = true;
    first.join();
    second.join();
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(rig.recorder->RenderedCount(), 2u);
    rig.control->Stop();
}

TEST(DeliverSource, StopReleasesADeliveryWaitingForTheBuffer) {
    Rig rig;
    std::atomic<bool> released{false};
    std::atomic<int> entered{0};
    rig.recorder->SetOnSample([&](IMediaSample *) {
        if (entered++ == 0)
            while (!released) std::this_thread::yield();
    });
    ASSERT_EQ(rig.control->Run(), S_OK);
    // The holder keeps the only buffer inside the callback, while the waiter blocks on getting a
    // buffer when Stop is called.
    std::thread holder([&] { rig.Deliver(1); });
    while (entered < 1) std::this_thread::yield();
    std::atomic<HRESULT> waiting{S_OK - 1};
    std::thread waiter([&] { waiting = rig.Deliver(2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The stop must wake the waiter (decommit) and wait for the holder; let the holder go
    // from another thread once the stop is under way.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
    });
    ASSERT_EQ(rig.control->Stop(), S_OK);
    release.join();
    holder.join();
    waiter.join();
    // The stop woke the waiting delivery, which returned a failure instead of delivering; after
    // the stop, deliveries return S_FALSE.
    EXPECT_NE(waiting.load(), S_OK);
    EXPECT_EQ(rig.Deliver(3), S_FALSE);
}

// Several threads deliver into three pins while the main thread runs, pauses and stops the
// graph over and over, then releases it while they still deliver.
TEST(DeliverSource, DeliveriesFromManyThreadsSurviveStateChangesAndRelease) {
    // The source gets three pins, all typed kYuy2, before the graph is built.
    Source source;
    source.control->SetPinCount(3);
    for (int i = 0; i < 3; ++i) source.control->SetPin(i, ("out" + std::to_string(i)).c_str(), &kYuy2);
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreate(CLSID_FilterGraph, &graph), S_OK);
    auto control = graph.As<IMediaControl>();
    graph->AddFilter(source.base.Get(), "Source");
    // Pin 0 through a copying transform and a grabber; pin 1 to a recorder; pin 2 to a null
    // renderer.
    auto copy = Wrap<IBaseFilter>(new CopyTransform());
    ComPtr<IBaseFilter> grabber, null1, null2;
    ASSERT_EQ(CoCreate(CLSID_SampleGrabber, &grabber), S_OK);
    ASSERT_EQ(CoCreate(CLSID_NullRenderer, &null1), S_OK);
    ASSERT_EQ(CoCreate(CLSID_NullRenderer, &null2), S_OK);
    auto *recorder = new RecordingSink(std::vector<GUID>{}, false);
    auto sink = Wrap<IBaseFilter>(recorder);
    graph->AddFilter(copy.Get(), "Copy");
    graph->AddFilter(grabber.Get(), "Grabber");
    graph->AddFilter(sink.Get(), "Recorder");
    graph->AddFilter(null1.Get(), "Null 1");
    graph->AddFilter(null2.Get(), "Null 2");
    auto out = PinsOf(source.base.Get(), PINDIR_OUTPUT);
    ASSERT_EQ(graph->Connect(out[0].Get(), PinOf(copy.Get(), PINDIR_INPUT).Get()), S_OK);
    ASSERT_EQ(graph->Connect(PinOf(copy.Get(), PINDIR_OUTPUT).Get(), PinOf(grabber.Get(), PINDIR_INPUT).Get()), S_OK);
    ASSERT_EQ(graph->Connect(PinOf(grabber.Get(), PINDIR_OUTPUT).Get(), PinOf(null1.Get(), PINDIR_INPUT).Get()), S_OK);
    ASSERT_EQ(graph->Connect(out[1].Get(), PinOf(sink.Get(), PINDIR_INPUT).Get()), S_OK);
    ASSERT_EQ(graph->Connect(out[2].Get(), PinOf(null2.Get(), PINDIR_INPUT).Get()), S_OK);

    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    std::vector<std::thread> threads;
    // Four threads deliver to pin t % 3, so pin 0 is fed by threads 0 and 3, and odd threads mark
    // sync points. Each thread captures its own reference to the control interface, which keeps
    // the filter alive after the graph is dropped.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t, keep = source.control] {
            std::vector<BYTE> frame(256, BYTE(t));
            while (!stop) {
                // Only S_OK is counted; S_FALSE while stopped or paused is expected during the
                // state changes.
                if (keep->DeliverBuffer(t % 3, frame.data(), LONG(frame.size()), t & 1) == S_OK) delivered++;
            }
        });
    // 2000 cycles of Run and Stop, with a Pause in every third and a yield in every seventh, so
    // the state changes land at varied points in the deliveries.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(control->Run(), S_OK);
        if (i % 3 == 0) {
            ASSERT_EQ(control->Pause(), S_OK);
        }
        if (i % 7 == 0) std::this_thread::yield();
        ASSERT_EQ(control->Stop(), S_OK);
    }
    // A final Run lets at least 100 deliveries succeed before the graph is released under the
    // threads.
    ASSERT_EQ(control->Run(), S_OK);
    while (delivered < 100) std::this_thread::yield();
    // Release the graph under the deliverers' feet; they hold the filter, not the graph.
    control = nullptr;
    graph = nullptr;
    copy = nullptr;
    grabber = nullptr;
    null1 = nullptr;
    null2 = nullptr;
    sink = nullptr;
    // With the graph and the other filters released, a delivery from the test thread returns
    // S_FALSE.
    EXPECT_EQ(source.control->DeliverBuffer(0, std::vector<BYTE>(256).data(), 256, 0), S_FALSE);
    stop = true;
    for (auto &thread : threads) thread.join();
    EXPECT_GT(delivered.load(), 100);
}

}  // namespace
