// The filter graph: membership, direct and intelligent connection, state changes, the
// capture graph builder, the sample grabber, the null renderer, and the events filters post.

#include "tests/support/GraphTestFilters.h"
#include "tests/support/TestFilters.h"

#include "compat/com/ClassRegistry.h"
#include "compat/dshow/Components.h"
#include "compat/dshow/FilterGraph.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// 64x48 YUY2 at 16 bits per pixel gives samples of 64 × 48 × 2 = 6144 bytes.
const AM_MEDIA_TYPE kYuy2 = MakeVideoType(MEDIASUBTYPE_YUY2, 64, 48, 16);
// A compressed picture type that only the tests' own converters handle (the layer itself
// decompresses real MJPG, and its decoder would drop these made-up pictures).
constexpr uint32_t kTestCodecFourCC = MakeFourCC('T', 'S', 'T', 'C');
// The subtype GUID built from the FourCC, the form media types carry it in.
constexpr GUID kTestCodecSubtype = FourCCGuid(kTestCodecFourCC);
const AM_MEDIA_TYPE kTestCodec = MakeVideoType(kTestCodecSubtype, 64, 48, 16, 400000, kTestCodecFourCC);

using sc::test::RecordingSink;
using sc::test::WaitFor;

// A partial media type with only the major type and subtype set. It serves as a sink's accepted
// pattern or as a connection hint.
AM_MEDIA_TYPE Pattern(REFGUID major, REFGUID sub) {
    AM_MEDIA_TYPE type;
    type.majortype = major;
    type.subtype = sub;
    return type;
}

// Returns nullptr instead of indexing past the filter's pins.
ComPtr<IPin> Pin(IBaseFilter *filter, PIN_DIRECTION direction, size_t index = 0) {
    auto pins = PinsOf(filter, direction);
    return index < pins.size() ? pins[index] : nullptr;
}

// One filter graph object, seen through its builder and its media control interfaces.
struct Graph {
    ComPtr<IGraphBuilder> builder;
    ComPtr<IMediaControl> control;
    Graph() {
        EXPECT_EQ(CoCreate(CLSID_FilterGraph, &builder), S_OK);
        control = builder.As<IMediaControl>();
    }
    // Counts every member of the graph, including any converter an intelligent connect added.
    int FilterCount() { return int(FiltersDownstreamFirst(builder.Get()).size()); }
};

TEST(FilterGraph, StreamsFromSourceThroughTransformToRenderer) {
    Graph graph;
    // The raw pointers reach the test classes' own methods, such as GetState and Samples.
    auto *source = new TestSource("Source", kYuy2);
    auto sourceFilter = Wrap<IBaseFilter>(source);
    auto copy = Wrap<IBaseFilter>(new CopyTransform());
    auto *recorder = new RecordingSink(Pattern(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));
    auto recorderFilter = Wrap<IBaseFilter>(recorder);
    ASSERT_EQ(graph.builder->AddFilter(sourceFilter.Get(), "Source"), S_OK);
    ASSERT_EQ(graph.builder->AddFilter(copy.Get(), "Copy"), S_OK);
    ASSERT_EQ(graph.builder->AddFilter(recorderFilter.Get(), "Recorder"), S_OK);
    ASSERT_EQ(graph.builder->Connect(Pin(sourceFilter.Get(), PINDIR_OUTPUT).Get(), Pin(copy.Get(), PINDIR_INPUT).Get()),
              S_OK);
    ASSERT_EQ(
        graph.builder->Connect(Pin(copy.Get(), PINDIR_OUTPUT).Get(), Pin(recorderFilter.Get(), PINDIR_INPUT).Get()),
        S_OK);

    // Filters are listed downstream first: renderer, then transform, then source.
    auto order = FiltersDownstreamFirst(graph.builder.Get());
    ASSERT_EQ(order.size(), 3u);
    EXPECT_TRUE(IsSameObject(order[0].Get(), recorderFilter.Get()));
    EXPECT_TRUE(IsSameObject(order[1].Get(), copy.Get()));
    EXPECT_TRUE(IsSameObject(order[2].Get(), sourceFilter.Get()));

    ASSERT_EQ(graph.control->Run(), S_OK);
    OAFilterState state;
    graph.control->GetState(0, &state);
    EXPECT_EQ(state, State_Running);
    // Streaming runs on its own thread, so the test polls until five samples have arrived.
    ASSERT_TRUE(WaitFor([&] { return recorder->Samples().size() >= 5; }));
    ASSERT_EQ(graph.control->Stop(), S_OK);
    FILTER_STATE filterState;
    // By the time Stop returns, the source has stopped too.
    source->GetState(0, &filterState);
    EXPECT_EQ(filterState, State_Stopped);

    const auto samples = recorder->Samples();
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(samples[i].bytes.size(), size_t(64 * 48 * 2));
        // The source fills sample i with byte i throughout, and the copy transform passes it on
        // unchanged, so both ends equal the index.
        EXPECT_EQ(samples[i].bytes.front(), BYTE(i));
        EXPECT_EQ(samples[i].bytes.back(), BYTE(i));
        EXPECT_TRUE(samples[i].syncPoint);
    }
    // Nothing arrives after Stop returned.
    const size_t count = recorder->Samples().size();
    // A 20 ms pause after Stop shows that no late sample arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder->Samples().size(), count);

    // Run again after a stop: the pins are activated anew.
    ASSERT_EQ(graph.control->Run(), S_OK);
    // Three more samples after the restart show that streaming resumes.
    ASSERT_TRUE(WaitFor([&] { return recorder->Samples().size() >= count + 3; }));
}

TEST(FilterGraph, ReleasingARunningGraphStopsAndFreesEverything) {
    // The raw pointer is used only while the graph in the scope below still holds the sink.
    auto *recorder = new RecordingSink();
    {
        // This graph is released at the end of the scope while still running, with no Stop call.
        Graph graph;
        auto source = Wrap<IBaseFilter>(new TestSource("Source", kYuy2));
        auto sink = Wrap<IBaseFilter>(recorder);
        graph.builder->AddFilter(source.Get(), "Source");
        graph.builder->AddFilter(sink.Get(), "Sink");
        ASSERT_EQ(graph.builder->Connect(Pin(source.Get(), PINDIR_OUTPUT).Get(), Pin(sink.Get(), PINDIR_INPUT).Get()),
                  S_OK);
        ASSERT_EQ(graph.control->Run(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return recorder->RenderedCount() >= 2; }));
    }
    // Leak and use-after-free checks belong to the sanitizer builds of this test.
}

TEST(FilterGraph, ConnectionErrorsAreReported) {
    Graph graph;
    auto source = Wrap<IBaseFilter>(new TestSource("Source", kTestCodec));
    auto yuy2Only = Wrap<IBaseFilter>(new RecordingSink(Pattern(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)));
    auto anything = Wrap<IBaseFilter>(new RecordingSink());
    graph.builder->AddFilter(source.Get(), "Source");
    graph.builder->AddFilter(yuy2Only.Get(), "Yuy2");
    graph.builder->AddFilter(anything.Get(), "Any");
    auto out = Pin(source.Get(), PINDIR_OUTPUT);
    auto in = Pin(yuy2Only.Get(), PINDIR_INPUT);

    // The source offers only the test codec and this sink takes only YUY2, so a direct connection
    // finds no common type.
    EXPECT_EQ(graph.builder->ConnectDirect(out.Get(), in.Get(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    // Intelligent connect fails too, because at this point no registered converter turns the test
    // codec into YUY2.
    EXPECT_EQ(graph.builder->Connect(out.Get(), in.Get()), VFW_E_CANNOT_CONNECT);
    EXPECT_EQ(graph.FilterCount(), 3) << "a failed attempt leaves no converter behind";
    // Pins given input first are refused, and a null pin gives E_POINTER.
    EXPECT_EQ(graph.builder->Connect(in.Get(), out.Get()), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(graph.builder->Connect(nullptr, in.Get()), E_POINTER);

    // A partial type narrows the choice; a type the pin does not offer fails.
    AM_MEDIA_TYPE wanted = Pattern(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    auto anyIn = Pin(anything.Get(), PINDIR_INPUT);
    // With a hint the source does not offer (RGB24), even a sink that accepts anything cannot
    // connect.
    EXPECT_TRUE(FAILED(graph.builder->ConnectDirect(out.Get(), anyIn.Get(), &wanted)));
    wanted.subtype = kTestCodecSubtype;
    // A hint matching the source's subtype connects, and the pin's connection type carries that
    // subtype.
    ASSERT_EQ(graph.builder->ConnectDirect(out.Get(), anyIn.Get(), &wanted), S_OK);
    // The source's output is now taken by the accept-anything sink, so it cannot also connect to
    // the YUY2 sink.
    EXPECT_EQ(graph.builder->Connect(out.Get(), in.Get()), VFW_E_ALREADY_CONNECTED);
    AM_MEDIA_TYPE connected;
    ASSERT_EQ(anyIn->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(connected.subtype, kTestCodecSubtype);

    ASSERT_EQ(graph.control->Run(), S_OK);
    // Pins cannot be disconnected while the graph runs.
    EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(graph.control->Stop(), S_OK);
    // The graph's Disconnect acts on one pin at a time, so both ends are disconnected. A pin
    // already disconnected answers S_FALSE.
    EXPECT_EQ(graph.builder->Disconnect(out.Get()), S_OK);
    EXPECT_EQ(graph.builder->Disconnect(anyIn.Get()), S_OK);
    EXPECT_EQ(graph.builder->Disconnect(anyIn.Get()), S_FALSE);
    ComPtr<IPin> peer;
    EXPECT_EQ(out->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
}

// Class ID for the converter that the next test registers.
constexpr CLSID kConverterClass = MakeGuid("{7E57C0DE-0001-4000-8000-0000000C0DE1}");

TEST(FilterGraph, IntelligentConnectInsertsARegisteredConverter) {
    // Registers a converter from the test codec to YUY2 with normal merit, so intelligent connect
    // can find and create it. It is unregistered at the end of the test.
    ClassRegistry::Instance().RegisterBuiltIn({kConverterClass,
                                               "Test codec to YUY2",
                                               "",
                                               "Both",
                                               MERIT_NORMAL,
                                               {CLSID_LegacyAmFilterCategory},
                                               {{MEDIATYPE_Video, kTestCodecSubtype}},
                                               {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}}},
                                              [](IUnknown *, REFIID iid, void **object) {
        // The extra reference survives QueryInterface, and the release afterwards leaves only the
        // caller's reference.
        auto *converter = new SubtypeConverter(kTestCodecSubtype, MEDIASUBTYPE_YUY2);
        converter->NonDelegatingAddRef();
        HRESULT hr = converter->NonDelegatingQueryInterface(iid, object);
        converter->NonDelegatingRelease();
        return hr;
    });
    Graph graph;
    auto source = Wrap<IBaseFilter>(new TestSource("Source", kTestCodec));
    auto *recorder = new RecordingSink(Pattern(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));
    auto sink = Wrap<IBaseFilter>(recorder);
    graph.builder->AddFilter(source.Get(), "Source");
    graph.builder->AddFilter(sink.Get(), "Sink");
    ASSERT_EQ(graph.builder->Connect(Pin(source.Get(), PINDIR_OUTPUT).Get(), Pin(sink.Get(), PINDIR_INPUT).Get()),
              S_OK);
    // Source, sink, and the converter inserted between them.
    EXPECT_EQ(graph.FilterCount(), 3);
    ComPtr<IBaseFilter> inserted;
    // The inserted filter carries the name it was registered under.
    EXPECT_EQ(graph.builder->FindFilterByName("Test codec to YUY2", inserted.Put()), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return recorder->RenderedCount() >= 2; }));
    graph.control->Stop();
    ClassRegistry::Instance().UnregisterBuiltIn(kConverterClass);
}

// The converter already in the graph is used, so the count stays at three and its output ends up
// connected to the sink.
TEST(FilterGraph, IntelligentConnectPrefersAnUnconnectedFilterOfTheGraph) {
    Graph graph;
    auto source = Wrap<IBaseFilter>(new TestSource("Source", kTestCodec));
    auto converter = Wrap<IBaseFilter>(new SubtypeConverter(kTestCodecSubtype, MEDIASUBTYPE_YUY2));
    auto sink = Wrap<IBaseFilter>(new RecordingSink(Pattern(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)));
    graph.builder->AddFilter(source.Get(), "Source");
    graph.builder->AddFilter(converter.Get(), "Waiting converter");
    graph.builder->AddFilter(sink.Get(), "Sink");
    ASSERT_EQ(graph.builder->Connect(Pin(source.Get(), PINDIR_OUTPUT).Get(), Pin(sink.Get(), PINDIR_INPUT).Get()),
              S_OK);
    EXPECT_EQ(graph.FilterCount(), 3);
    ComPtr<IPin> peer;
    EXPECT_EQ(Pin(converter.Get(), PINDIR_OUTPUT)->ConnectedTo(peer.Put()), S_OK);
}

TEST(FilterGraph, MembershipByName) {
    Graph graph;
    auto a = Wrap<IBaseFilter>(new RecordingSink());
    auto b = Wrap<IBaseFilter>(new RecordingSink());
    EXPECT_EQ(graph.builder->AddFilter(a.Get(), "Same"), S_OK);
    // A second filter with a taken name is still added, under a numbered name, and the success
    // code says so.
    EXPECT_EQ(graph.builder->AddFilter(b.Get(), "Same"), VFW_S_DUPLICATE_NAME);
    // Adding the same filter a second time fails, whatever name is given.
    EXPECT_EQ(graph.builder->AddFilter(a.Get(), "Again"), E_INVALIDARG);
    FILTER_INFO info;
    ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.achName, "Same 1");
    EXPECT_TRUE(IsSameObject(info.pGraph, graph.builder.Get()));
    // QueryFilterInfo hands back a referenced graph pointer, which is released here.
    info.pGraph->Release();
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph.builder->FindFilterByName("Same", found.Put()), S_OK);
    EXPECT_TRUE(IsSameObject(found.Get(), a.Get()));
    EXPECT_EQ(graph.builder->RemoveFilter(a.Get()), S_OK);
    EXPECT_EQ(graph.builder->RemoveFilter(a.Get()), VFW_E_NOT_FOUND);
    // After removal the name is free again and the filter reports no graph.
    EXPECT_EQ(graph.builder->FindFilterByName("Same", found.Put()), VFW_E_NOT_FOUND);
    ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
}

TEST(FilterGraph, RemovingAFilterDisconnectsItsNeighbours) {
    Graph graph;
    auto source = Wrap<IBaseFilter>(new TestSource("Source", kYuy2));
    auto sink = Wrap<IBaseFilter>(new RecordingSink());
    graph.builder->AddFilter(source.Get(), "Source");
    graph.builder->AddFilter(sink.Get(), "Sink");
    ASSERT_EQ(graph.builder->Connect(Pin(source.Get(), PINDIR_OUTPUT).Get(), Pin(sink.Get(), PINDIR_INPUT).Get()),
              S_OK);
    // Removing a filter breaks its connections on the neighbour's side as well.
    ASSERT_EQ(graph.builder->RemoveFilter(sink.Get()), S_OK);
    ComPtr<IPin> peer;
    EXPECT_EQ(Pin(source.Get(), PINDIR_OUTPUT)->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
}

constexpr CLSID kRendererClass = MakeGuid("{7E57C0DE-0002-4000-8000-0000000C0DE2}");

TEST(CaptureGraphBuilder, RendersThroughAnIntermediateOrToARegisteredRenderer) {
    Graph graph;
    ComPtr<ICaptureGraphBuilder2> capture;
    ASSERT_EQ(CoCreate(CLSID_CaptureGraphBuilder2, &capture), S_OK);
    ComPtr<IUnknown> source = Wrap<IUnknown>(new TestSource("Source", kYuy2));
    // RenderStream needs a graph set with SetFiltergraph first.
    EXPECT_EQ(capture->RenderStream(nullptr, nullptr, source.Get(), nullptr, nullptr), E_UNEXPECTED);
    ASSERT_EQ(capture->SetFiltergraph(graph.builder.Get()), S_OK);
    auto sourceFilter = source.As<IBaseFilter>();
    auto copy = Wrap<IBaseFilter>(new CopyTransform());
    auto *recorder = new RecordingSink();
    auto sink = Wrap<IBaseFilter>(recorder);
    graph.builder->AddFilter(sourceFilter.Get(), "Source");
    graph.builder->AddFilter(copy.Get(), "Copy");
    graph.builder->AddFilter(sink.Get(), "Sink");
    const GUID audio = MEDIATYPE_Audio;
    // An audio media type hint fails for a source that offers only video.
    EXPECT_EQ(capture->RenderStream(nullptr, &audio, source.Get(), copy.Get(), sink.Get()), E_FAIL);
    // With an intermediate filter given, the stream runs source to copy to sink.
    ASSERT_EQ(capture->RenderStream(nullptr, nullptr, source.Get(), copy.Get(), sink.Get()), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return recorder->RenderedCount() >= 2; }));
    graph.control->Stop();

    // With no sink the stream goes to the best registered renderer for it; the test's renderer
    // outranks the layer's own video window.
    ClassRegistry::Instance().RegisterBuiltIn(
        {kRendererClass,
         "Test Renderer",
         "",
         "Both",
         MERIT_PREFERRED + 1,
         {CLSID_LegacyAmFilterCategory},
         {{MEDIATYPE_Video, GUID_NULL}},
         {}},
        [](IUnknown *, REFIID iid, void **object) { return CreateComObject<RecordingSink>(iid, object); });
    // A second graph holds only a source, so RenderStream must choose a renderer from the
    // registry. GUID_NULL as the subtype lets the test renderer take any video.
    Graph second;
    ComPtr<ICaptureGraphBuilder2> builder2;
    ASSERT_EQ(CoCreate(CLSID_CaptureGraphBuilder2, &builder2), S_OK);
    builder2->SetFiltergraph(second.builder.Get());
    auto lone = Wrap<IBaseFilter>(new TestSource("Lone", kYuy2));
    second.builder->AddFilter(lone.Get(), "Lone");
    ASSERT_EQ(builder2->RenderStream(nullptr, nullptr, lone.Get(), nullptr, nullptr), S_OK);
    ComPtr<IBaseFilter> renderer;
    EXPECT_EQ(second.builder->FindFilterByName("Test Renderer", renderer.Put()), S_OK);
    // Unregistered so that later tests do not pick the test renderer.
    ClassRegistry::Instance().UnregisterBuiltIn(kRendererClass);

    ComPtr<IMemAllocator> found;
    // Searching from the source, no allocator interface is found, while an IPin is.
    EXPECT_EQ(builder2->FindInterface(nullptr, nullptr, lone.Get(), IID_IMemAllocator, found.PutVoid()), E_NOINTERFACE);
    ComPtr<IPin> pin;
    EXPECT_EQ(builder2->FindInterface(nullptr, nullptr, lone.Get(), IID_IPin, pin.PutVoid()), S_OK);
}

// A sample grabber callback that records what it sees. Its fields are atomics because the grabber
// calls it on the streaming thread while the test reads them.
class CountingCallback final : public CUnknown, public ISampleGrabberCB {
public:
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IID_ISampleGrabberCB) return GetInterface(static_cast<ISampleGrabberCB *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    // In SampleCB mode it counts samples and keeps the first data byte. When hold is set, it
    // sleeps that many milliseconds with inCallback raised, so a test can catch a call in
    // progress.
    HRESULT SampleCB(double, IMediaSample *sample) override {
        inCallback = true;
        BYTE *data;
        sample->GetPointer(&data);
        lastFirstByte = data[0];
        samples++;
        if (hold) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
        inCallback = false;
        return S_OK;
    }
    // In BufferCB mode it counts calls and keeps the buffer length.
    HRESULT BufferCB(double, BYTE *, LONG length) override {
        buffers++;
        lastLength = length;
        return S_OK;
    }
    std::atomic<int> samples{0}, buffers{0}, hold{0};
    std::atomic<bool> inCallback{false};
    std::atomic<int> lastFirstByte{-1};
    std::atomic<LONG> lastLength{0};
};

TEST(SampleGrabber, CallsBackBuffersAndPassesSamplesOn) {
    Graph graph;
    ComPtr<IBaseFilter> grabberFilter;
    ASSERT_EQ(CoCreate(CLSID_SampleGrabber, &grabberFilter), S_OK);
    auto grabber = grabberFilter.As<ISampleGrabber>();
    ASSERT_TRUE(grabber);
    // From now on the grabber accepts only YUY2 video.
    AM_MEDIA_TYPE only = Pattern(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
    grabber->SetMediaType(&only);
    ComPtr<CountingCallback> callback(new CountingCallback());
    // Mode 0 calls SampleCB and mode 1 calls BufferCB; any other mode is refused.
    ASSERT_EQ(grabber->SetCallback(callback.Get(), 0), S_OK);
    EXPECT_EQ(grabber->SetCallback(callback.Get(), 2), E_INVALIDARG);
    // Buffering keeps a copy of the latest sample for GetCurrentBuffer. Before any sample has
    // arrived, that call is in the wrong state.
    ASSERT_EQ(grabber->SetBufferSamples(1), S_OK);
    LONG size = 0;
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);

    auto codedSource = Wrap<IBaseFilter>(new TestSource("Coded", kTestCodec));
    auto source = Wrap<IBaseFilter>(new TestSource("Source", kYuy2));
    auto *recorder = new RecordingSink();
    auto sink = Wrap<IBaseFilter>(recorder);
    for (auto &[f, n] :
         {std::pair{codedSource, "Coded"}, {source, "Source"}, {grabberFilter, "Grabber"}, {sink, "Sink"}})
        graph.builder->AddFilter(f.Get(), n);
    // The coded source is refused because of the grabber's YUY2-only type.
    EXPECT_EQ(graph.builder->ConnectDirect(Pin(codedSource.Get(), PINDIR_OUTPUT).Get(),
                                           Pin(grabberFilter.Get(), PINDIR_INPUT).Get(), nullptr),
              VFW_E_NO_ACCEPTABLE_TYPES);
    AM_MEDIA_TYPE connected;
    EXPECT_EQ(grabber->GetConnectedMediaType(&connected), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(
        graph.builder->Connect(Pin(source.Get(), PINDIR_OUTPUT).Get(), Pin(grabberFilter.Get(), PINDIR_INPUT).Get()),
        S_OK);
    ASSERT_EQ(
        graph.builder->Connect(Pin(grabberFilter.Get(), PINDIR_OUTPUT).Get(), Pin(sink.Get(), PINDIR_INPUT).Get()),
        S_OK);
    ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
    // Once connected, the grabber reports the full type agreed with the source, not the partial
    // pattern.
    EXPECT_TRUE(MediaTypesEqual(connected, kYuy2));

    ASSERT_EQ(graph.control->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return recorder->RenderedCount() >= 4; }));
    graph.control->Stop();
    EXPECT_GE(callback->samples.load(), 4);
    ASSERT_EQ(grabber->GetCurrentBuffer(&size, nullptr), S_OK);
    EXPECT_EQ(size, 64 * 48 * 2);
    // Copy buffer counted in LONG units: 6144 / 4 = 1536 elements.
    std::vector<LONG> copy(size_t(size) / sizeof(LONG));
    LONG small = 4;
    // A size of 4 bytes is too small for a 6144-byte sample.
    EXPECT_EQ(grabber->GetCurrentBuffer(&small, copy.data()), E_OUTOFMEMORY);
    ASSERT_EQ(grabber->GetCurrentBuffer(&size, copy.data()), S_OK);
    // The buffered copy is the last sample, whose first byte the callback also saw last.
    EXPECT_EQ(reinterpret_cast<BYTE *>(copy.data())[0], BYTE(callback->lastFirstByte.load()));
    // The renderer saw the grabbed bytes unchanged.
    const auto samples = recorder->Samples();
    // Each source sample is one repeated byte, so equal ends show the grabber passed it on
    // unchanged.
    EXPECT_EQ(samples.back().bytes.front(), samples.back().bytes.back());

    // Switching to mode 1 sends the next run's buffers to BufferCB.
    ASSERT_EQ(grabber->SetCallback(callback.Get(), 1), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return callback->buffers.load() >= 2; }));
    graph.control->Stop();
    EXPECT_EQ(callback->lastLength.load(), 64 * 48 * 2);
}

TEST(SampleGrabber, SetCallbackWaitsForTheCallbackInProgress) {
    Graph graph;
    ComPtr<IBaseFilter> grabberFilter;
    ASSERT_EQ(CoCreate(CLSID_SampleGrabber, &grabberFilter), S_OK);
    auto grabber = grabberFilter.As<ISampleGrabber>();
    ComPtr<CountingCallback> callback(new CountingCallback());
    // Each callback takes 20 ms, long enough for SetCallback to land during one.
    callback->hold = 20;
    grabber->SetCallback(callback.Get(), 0);
    auto source = Wrap<IBaseFilter>(new TestSource("Source", kYuy2));
    ComPtr<IBaseFilter> nullRenderer;
    ASSERT_EQ(CoCreate(CLSID_NullRenderer, &nullRenderer), S_OK);
    graph.builder->AddFilter(source.Get(), "Source");
    graph.builder->AddFilter(grabberFilter.Get(), "Grabber");
    graph.builder->AddFilter(nullRenderer.Get(), "Null");
    ASSERT_EQ(
        graph.builder->Connect(Pin(source.Get(), PINDIR_OUTPUT).Get(), Pin(grabberFilter.Get(), PINDIR_INPUT).Get()),
        S_OK);
    ASSERT_EQ(graph.builder->Connect(Pin(grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                                     Pin(nullRenderer.Get(), PINDIR_INPUT).Get()),
              S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return callback->inCallback.load(); }));
    // Clearing the callback returns only after the call in progress has finished.
    ASSERT_EQ(grabber->SetCallback(nullptr, 0), S_OK);
    EXPECT_FALSE(callback->inCallback.load());
    const int seen = callback->samples;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // No call reaches the old callback in the 30 ms after it was cleared.
    EXPECT_EQ(callback->samples.load(), seen);
    graph.control->Stop();
}

}  // namespace

namespace {

// References of an object now (its count, without changing it).
ULONG References(IUnknown *object) {
    // Release returns the count after undoing this AddRef, which is the count from before.
    object->AddRef();
    return object->Release();
}

// Event parameters are integers, so a filter pointer travels as one.
LONG_PTR AsParam(IBaseFilter *filter) { return reinterpret_cast<LONG_PTR>(filter); }

}  // namespace

TEST(FilterGraphEvents, FiltersPostFromAnyThreadAndTheOwnerTakesThemInOrder) {
    Graph graph;
    auto *source = new TestSource("Source", kYuy2);
    auto filter = Wrap<IBaseFilter>(source);
    // A filter outside a graph has no graph to post to.
    EXPECT_EQ(source->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL) << "outside a graph nobody listens";
    ASSERT_EQ(graph.builder->AddFilter(filter.Get(), "Source"), S_OK);
    ComPtr<IMediaEventEx> events = graph.builder.As<IMediaEventEx>();
    ASSERT_TRUE(events);
    std::atomic<int> notified{0};
    // The owner's callback runs once for each event posted.
    ASSERT_EQ(events->SetNotifyCallback([&] { ++notified; }), S_OK);

    const ULONG before = References(filter.Get());
    std::thread streaming([&] {
        EXPECT_EQ(source->NotifyEvent(EC_DEVICE_LOST, AsParam(filter.Get()), 0), S_OK);
        EXPECT_EQ(source->NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0), S_OK);
    });
    streaming.join();
    // Both notifications have run by the time the posting thread has ended.
    EXPECT_EQ(notified, 2);
    // A device-lost event holds a reference to the filter in param1 until FreeEventParams.
    EXPECT_EQ(References(filter.Get()), before + 1) << "the lost device is held until its event is freed";

    long code = 0;
    LONG_PTR param1 = 0, param2 = -1;
    // Timeout 0 returns at once, and events come out in the order they were posted.
    ASSERT_EQ(events->GetEvent(&code, &param1, &param2, 0), S_OK);
    EXPECT_EQ(code, EC_DEVICE_LOST);
    EXPECT_EQ(param1, AsParam(filter.Get()));
    EXPECT_EQ(param2, 0);
    EXPECT_EQ(events->FreeEventParams(code, param1, param2), S_OK);
    EXPECT_EQ(References(filter.Get()), before);
    ASSERT_EQ(events->GetEvent(&code, &param1, &param2, 0), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(HRESULT(param1), E_OUTOFMEMORY);
    events->FreeEventParams(code, param1, param2);
    // An empty queue with timeout 0 gives E_ABORT.
    EXPECT_EQ(events->GetEvent(&code, &param1, &param2, 0), E_ABORT) << "nothing more";

    // An owner waiting for an event gets it when it comes.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        source->NotifyEvent(EC_COMPLETE, 0, 0);
    });
    // The 10 s timeout is only an upper bound; GetEvent returns as soon as the event posted after
    // 20 ms arrives.
    EXPECT_EQ(events->GetEvent(&code, &param1, &param2, 10'000), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    late.join();

    ASSERT_EQ(graph.builder->RemoveFilter(filter.Get()), S_OK);
    // Removal takes the filter out of the graph's event path.
    EXPECT_EQ(source->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL) << "a filter that left posts nowhere";
}

TEST(FilterGraphEvents, UnreadEventsAreBoundedAndFreedWithTheGraph) {
    auto *source = new TestSource("Source", kYuy2);
    auto filter = Wrap<IBaseFilter>(source);
    // The reference count before joining a graph, compared once the graph and its events are gone.
    const ULONG before = References(filter.Get());
    {
        Graph graph;
        ASSERT_EQ(graph.builder->AddFilter(filter.Get(), "Source"), S_OK);
        const ULONG inGraph = References(filter.Get());
        int accepted = 0;
        // Of 300 device-lost events that nobody reads, only 256 are queued, each holding one
        // filter reference, and the other 44 are refused.
        for (int i = 0; i < 300; ++i)
            if (source->NotifyEvent(EC_DEVICE_LOST, AsParam(filter.Get()), 0) == S_OK) ++accepted;
        EXPECT_EQ(accepted, 256) << "an owner that never reads costs a bounded queue";
        EXPECT_EQ(References(filter.Get()), inGraph + 256);
    }
    // Destroying the graph frees every queued event and the graph's own reference, bringing the
    // count back to where it started.
    EXPECT_EQ(References(filter.Get()), before);
}

TEST(FilterGraphEvents, TheComponentGraphHandsEachEventToItsOwnerOnThePostingThread) {
    TFilterGraph graph("Events");
    struct Seen {
        long code;
        ComPtr<IBaseFilter> filter;
        HRESULT result;
        std::thread::id thread;
    };
    // The handler runs on the posting thread, so seen is guarded by a mutex.
    std::mutex lock;
    std::vector<Seen> seen;
    // The component's handler gets each event as a TGraphEvent. The filter is filled for
    // device-lost events and the result for error aborts.
    graph.SetOnGraphEvent([&](const TGraphEvent &event) {
        std::lock_guard guard(lock);
        seen.push_back({event.code, event.filter, event.result, std::this_thread::get_id()});
    });
    // Only an active component has a graph builder to add the filter to.
    ASSERT_TRUE(graph.SetActive(true));
    auto *source = new TestSource("Source", kYuy2);
    auto filter = Wrap<IBaseFilter>(source);
    ASSERT_EQ(graph.GraphBuilder()->AddFilter(filter.Get(), "Source"), S_OK);
    std::thread::id poster;
    std::thread streaming([&] {
        poster = std::this_thread::get_id();
        source->NotifyEvent(EC_DEVICE_LOST, AsParam(filter.Get()), 0);
        source->NotifyEvent(EC_ERRORABORT, VFW_E_NOT_CONNECTED, 0);
    });
    streaming.join();
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].code, EC_DEVICE_LOST);
        EXPECT_TRUE(IsSameObject(seen[0].filter.Get(), filter.Get()));
        // The handler was called on the streaming thread itself, not handed to another thread.
        EXPECT_EQ(seen[0].thread, poster);
        EXPECT_EQ(seen[1].code, EC_ERRORABORT);
        EXPECT_EQ(seen[1].result, VFW_E_NOT_CONNECTED);
        // An error event carries its result and no filter.
        EXPECT_FALSE(seen[1].filter);
        seen.clear();
    }
    ASSERT_TRUE(graph.SetActive(false));
    // Deactivation takes the filter out of the graph, so its events go nowhere.
    EXPECT_EQ(source->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL) << "the graph let its filters go";
}
