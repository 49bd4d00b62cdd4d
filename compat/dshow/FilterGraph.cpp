/*
 * Implements the filter graph and the capture graph builder. CFilterGraph keeps its member filters
 * under unique names and connects pins either directly or through up to two converter filters. It
 * renders an output pin by adding a renderer from the class registry and moves every filter
 * through Pause, Run and Stop in downstream-first order. Its CEventQueue base lets filters post
 * events that the owner takes later or in a callback. CCaptureGraphBuilder works on a graph it is
 * given or creates, picks source pins and hands the connecting to the graph's Connect and Render.
 */
#include "compat/dshow/FilterGraph.h"

#include "compat/com/ClassRegistry.h"
#include "compat/dshow/BaseFilter.h"
#include "compat/dshow/SnapshotEnumerator.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

// Lists a filter's pins of one direction. A null filter or a failed EnumPins gives an empty list,
// and pins whose direction cannot be queried are left out.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter *filter, PIN_DIRECTION direction) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (!filter || FAILED(filter->EnumPins(e.Put())) || !e) return pins;
    ComPtr<IPin> pin;
    while (e->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) pins.push_back(pin);
    }
    return pins;
}

ComPtr<IPin> FirstUnconnectedPin(IBaseFilter *filter, PIN_DIRECTION direction) {
    for (auto &pin : PinsOf(filter, direction)) {
        ComPtr<IPin> peer;
        // Only VFW_E_NOT_CONNECTED counts as free, so a pin whose ConnectedTo fails in another way
        // is passed over.
        if (pin->ConnectedTo(peer.Put()) == VFW_E_NOT_CONNECTED) return pin;
    }
    return nullptr;
}

ComPtr<IBaseFilter> FilterOfPin(IPin *pin) {
    ComPtr<IBaseFilter> filter;
    PIN_INFO info;
    // QueryPinInfo returns pFilter with a reference added, which Attach adopts without adding
    // another.
    if (pin && SUCCEEDED(pin->QueryPinInfo(&info))) filter.Attach(info.pFilter);
    return filter;
}

namespace {

std::vector<ComPtr<IBaseFilter>> EnumerateFilters(IFilterGraph *graph) {
    std::vector<ComPtr<IBaseFilter>> filters;
    ComPtr<IEnumFilters> e;
    if (!graph || FAILED(graph->EnumFilters(e.Put())) || !e) return filters;
    ComPtr<IBaseFilter> filter;
    while (e->Next(1, filter.Put(), nullptr) == S_OK) filters.push_back(filter);
    return filters;
}

// Filters that `filter` delivers into.
std::vector<IBaseFilter *> DownstreamOf(IBaseFilter *filter, const std::vector<ComPtr<IBaseFilter>> &all) {
    std::vector<IBaseFilter *> result;
    for (auto &pin : PinsOf(filter, PINDIR_OUTPUT)) {
        ComPtr<IPin> peer;
        // Output pins that are not connected are skipped.
        if (FAILED(pin->ConnectedTo(peer.Put())) || !peer) continue;
        ComPtr<IBaseFilter> next = FilterOfPin(peer.Get());
        for (auto &candidate : all)
            if (IsSameObject(candidate.Get(), next.Get())) result.push_back(candidate.Get());
    }
    return result;
}

}  // namespace

// Example: source → decoder → renderer comes out as renderer, decoder, source. The visiting set
// stops a cycle from recursing forever; in a cycle, the filter where the walk entered is placed
// last.
std::vector<ComPtr<IBaseFilter>> FiltersDownstreamFirst(IFilterGraph *graph) {
    const auto all = EnumerateFilters(graph);
    std::vector<ComPtr<IBaseFilter>> ordered;
    std::set<IBaseFilter *> placed, visiting;
    // Depth-first: a filter is placed after everything downstream of it.
    std::function<void(IBaseFilter *)> visit = [&](IBaseFilter *filter) {
        if (placed.count(filter) || visiting.count(filter)) return;
        visiting.insert(filter);
        for (IBaseFilter *next : DownstreamOf(filter, all)) visit(next);
        visiting.erase(filter);
        placed.insert(filter);
        ordered.emplace_back(filter);
    };
    // Every filter is visited, so unconnected ones appear too, each after its own downstream
    // chain.
    for (auto &filter : all) visit(filter.Get());
    return ordered;
}

namespace {

// True when nothing is registered, when the pin's types cannot be enumerated, or when the pin
// offers none. Otherwise a registered pair matches when each of its GUIDs equals the offered one
// or is GUID_NULL.
bool AnyTypeMatches(IPin *output, const std::vector<RegisteredMediaType> &registered) {
    if (registered.empty()) return true;  // nothing registered: worth a try
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(output->EnumMediaTypes(types.Put())) || !types) return true;
    AM_MEDIA_TYPE *type = nullptr;
    bool offered = false, match = false;
    while (!match && types->Next(1, &type, nullptr) == S_OK) {
        offered = true;
        for (const auto &r : registered)
            if ((r.majorType == GUID_NULL || r.majorType == type->majortype) &&
                (r.subType == GUID_NULL || r.subType == type->subtype))
                match = true;
        // Every type returned by Next is freed, including the one that matched.
        DeleteMediaType(type);
    }
    return match || !offered;
}

// The events filters post to a graph, queued until its owner takes them. Posting never waits
// for the owner, so a streaming thread may post while the owner stops the graph.
class CEventQueue : public IMediaEventSink, public IMediaEventEx {
public:
    // Not more are kept for an owner that does not read them.
    static constexpr size_t kMaxQueued = 256;

    ~CEventQueue() {
        for (const Event &event : m_events) Free(event);
    }

    // The queue lock is released before the callback runs, so the callback can call GetEvent. When
    // the queue is full the event is refused with E_OUTOFMEMORY, nothing is referenced and no
    // callback runs.
    HRESULT Notify(long code, LONG_PTR param1, LONG_PTR param2) override {
        {
            std::lock_guard guard(m_lock);
            if (m_events.size() >= kMaxQueued) return E_OUTOFMEMORY;
            // The device-lost object keeps this reference while the event is queued and until
            // FreeEventParams; the destructor releases those never taken.
            if (code == EC_DEVICE_LOST && param1) reinterpret_cast<IUnknown *>(param1)->AddRef();
            m_events.push_back({code, param1, param2});
        }
        m_arrived.notify_all();
        std::lock_guard guard(m_callbackLock);
        // Runs under m_callbackLock, so SetNotifyCallback waits for a running callback to finish.
        if (m_callback) m_callback();
        return S_OK;
    }

    HRESULT GetEvent(long *code, LONG_PTR *param1, LONG_PTR *param2, long timeoutMs) override {
        if (!code || !param1 || !param2) return E_POINTER;
        std::unique_lock guard(m_lock);
        // Negative timeouts act as zero, so a call waits at most the given positive time. E_ABORT
        // means nothing arrived within it.
        if (!m_arrived.wait_for(guard, std::chrono::milliseconds(std::max(timeoutMs, 0L)),
                                [this] { return !m_events.empty(); }))
            return E_ABORT;
        // The event leaves the queue with its reference, which the taker releases through
        // FreeEventParams.
        const Event event = m_events.front();
        m_events.pop_front();
        *code = event.code;
        *param1 = event.param1;
        *param2 = event.param2;
        return S_OK;
    }

    HRESULT FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) override {
        Free({code, param1, param2});
        return S_OK;
    }

    HRESULT SetNotifyCallback(std::function<void()> callback) override {
        std::lock_guard guard(m_callbackLock);
        m_callback = std::move(callback);
        return S_OK;
    }

private:
    struct Event {
        long code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    static void Free(const Event &event) {
        if (event.code == EC_DEVICE_LOST && event.param1) reinterpret_cast<IUnknown *>(event.param1)->Release();
    }

    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Event> m_events;
    std::mutex m_callbackLock;  // held while the callback runs
    std::function<void()> m_callback;
};

// The graph. One lock serialises changes of membership, connections and state; streaming
// never takes it.
class CFilterGraph final : public CUnknown, public IGraphBuilder, public IMediaControl, public CEventQueue {
public:
    DECLARE_IUNKNOWN
    ~CFilterGraph() override { ReleaseAll(); }

    // IFilterGraph and IGraphBuilder share one interface pointer, as do IMediaEvent and
    // IMediaEventEx.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
            return GetInterface(static_cast<IGraphBuilder *>(this), object);
        if (iid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl *>(this), object);
        if (iid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink *>(this), object);
        if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx)
            return GetInterface(static_cast<IMediaEventEx *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT AddFilter(IBaseFilter *filter, const char *name) override {
        if (!filter) return E_POINTER;
        std::lock_guard guard(m_lock);
        // The same filter object twice gives E_INVALIDARG; a repeated name is renumbered instead.
        for (auto &entry : m_filters)
            if (IsSameObject(entry.filter.Get(), filter)) return E_INVALIDARG;
        return AddFilterLocked(filter, name ? name : "");
    }

    HRESULT RemoveFilter(IBaseFilter *filter) override {
        if (!filter) return E_POINTER;
        std::lock_guard guard(m_lock);
        auto it = std::find_if(m_filters.begin(), m_filters.end(),
                               [&](const Entry &e) { return IsSameObject(e.filter.Get(), filter); });
        if (it == m_filters.end()) return VFW_E_NOT_FOUND;
        // The filter is stopped before its pins are disconnected and it leaves the graph; m_state
        // is left as it is.
        it->filter->Stop();
        RemoveLocked(filter);
        return S_OK;
    }

    HRESULT EnumFilters(IEnumFilters **out) override {
        if (!out) return E_POINTER;
        std::vector<ComPtr<IBaseFilter>> list;
        {
            std::lock_guard guard(m_lock);
            for (auto &entry : m_filters) list.push_back(entry.filter);
        }
        // The list is copied under the lock, so the enumerator does not follow later changes and
        // is used without the lock.
        return MakeSnapshotEnumerator(std::move(list), out);
    }

    HRESULT FindFilterByName(const char *name, IBaseFilter **filter) override {
        if (!name || !filter) return E_POINTER;
        *filter = nullptr;
        std::lock_guard guard(m_lock);
        for (auto &entry : m_filters)
            if (entry.name == name) return entry.filter.CopyTo(filter);
        return VFW_E_NOT_FOUND;
    }

    HRESULT ConnectDirect(IPin *output, IPin *input, const AM_MEDIA_TYPE *type) override {
        if (!output || !input) return E_POINTER;
        std::lock_guard guard(m_lock);
        HRESULT hr = CheckPins(output, input);
        if (FAILED(hr)) return hr;
        return output->Connect(input, type);
    }

    HRESULT Disconnect(IPin *pin) override {
        if (!pin) return E_POINTER;
        return pin->Disconnect();
    }

    HRESULT Connect(IPin *output, IPin *input) override {
        if (!output || !input) return E_POINTER;
        std::lock_guard guard(m_lock);
        HRESULT hr = CheckPins(output, input);
        if (FAILED(hr)) return hr;
        ComPtr<IPin> peer;
        // Either pin already connected gives VFW_E_ALREADY_CONNECTED before anything is tried.
        if (output->ConnectedTo(peer.Put()) == S_OK || input->ConnectedTo(peer.Put()) == S_OK)
            return VFW_E_ALREADY_CONNECTED;
        hr = output->Connect(input, nullptr);
        if (SUCCEEDED(hr)) return hr;
        // A failed direct connection falls back to converters; when none leads through, the result
        // is VFW_E_CANNOT_CONNECT.
        return ConnectThroughConverters(output, input, kMaxConverters) ? S_OK : VFW_E_CANNOT_CONNECT;
    }

    HRESULT Render(IPin *output) override {
        if (!output) return E_POINTER;
        std::lock_guard guard(m_lock);
        PIN_DIRECTION d;
        if (FAILED(output->QueryDirection(&d)) || d != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
        // Candidates are registered legacy-category filters with merit above MERIT_DO_NOT_USE,
        // some input types and no output types, taken in registry order. One that joins but cannot
        // be connected is removed again before the next is tried.
        for (const auto &info : ClassRegistry::Instance().ClassesInCategory(CLSID_LegacyAmFilterCategory)) {
            if (info.merit <= MERIT_DO_NOT_USE || !info.outputTypes.empty() || info.inputTypes.empty()) continue;
            if (!AnyTypeMatches(output, info.inputTypes)) continue;
            ComPtr<IBaseFilter> renderer;
            if (FAILED(CoCreate(info.clsid, &renderer))) continue;
            if (FAILED(AddFilterLocked(renderer.Get(), info.name))) continue;
            ComPtr<IPin> input = FirstUnconnectedPin(renderer.Get(), PINDIR_INPUT);
            if (input && (SUCCEEDED(output->Connect(input.Get(), nullptr)) ||
                          ConnectThroughConverters(output, input.Get(), kMaxConverters)))
                return S_OK;
            RemoveLocked(renderer.Get());
        }
        return VFW_E_CANNOT_RENDER;
    }

    // IMediaControl: every transition goes downstream first, so a filter is ready before
    // its upstream starts delivering, and stops receiving before its upstream stops.
    HRESULT Run() override {
        // From Stopped, every filter is paused first and then run; from Paused, only Run is
        // called. A failure at either step stops every filter and leaves the state Stopped.
        std::lock_guard guard(m_lock);
        if (m_state == State_Running) return S_OK;
        const auto order = FiltersDownstreamFirst(this);
        if (m_state == State_Stopped) {
            HRESULT hr = ForEach(order, [](IBaseFilter *f) { return f->Pause(); });
            if (FAILED(hr)) {
                StopAll(order);
                return hr;
            }
        }
        HRESULT hr = ForEach(order, [](IBaseFilter *f) { return f->Run(0); });
        if (FAILED(hr)) {
            StopAll(order);
            return hr;
        }
        m_state = State_Running;
        return S_OK;
    }

    HRESULT Pause() override {
        std::lock_guard guard(m_lock);
        if (m_state == State_Paused) return S_OK;
        // Also reached from Running, in which case the filters are paused downstream first.
        const auto order = FiltersDownstreamFirst(this);
        HRESULT hr = ForEach(order, [](IBaseFilter *f) { return f->Pause(); });
        if (FAILED(hr)) {
            StopAll(order);
            return hr;
        }
        m_state = State_Paused;
        return S_OK;
    }

    HRESULT Stop() override {
        std::lock_guard guard(m_lock);
        // Always stops every filter and sets State_Stopped, even when already stopped.
        StopAll(FiltersDownstreamFirst(this));
        return S_OK;
    }

    // Reads the atomic state without the graph lock, so it can answer while another thread holds
    // the lock. The timeout is ignored.
    HRESULT GetState(LONG, OAFilterState *out) override {
        if (!out) return E_POINTER;
        *out = m_state.load();
        return S_OK;
    }

private:
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::string name;
    };
    // Limits converter chains to two: the first attempt runs at depth 2 and may add one converter,
    // then recurses at depth 1 for a second.
    static constexpr int kMaxConverters = 2;

    bool NameTaken(const std::string &name) const {
        return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry &e) { return e.name == name; });
    }

    // Joins `filter` under `name` ("Filter" when empty), numbered when the name is taken, which
    // VFW_S_DUPLICATE_NAME reports for a name the caller gave.
    HRESULT AddFilterLocked(IBaseFilter *filter, const std::string &name) {
        // Example: adding "Cam" while "Cam" and "Cam 1" exist joins as "Cam 2" and returns
        // VFW_S_DUPLICATE_NAME. An unnamed filter is numbered the same way but still returns S_OK.
        const std::string base = name.empty() ? "Filter" : name;
        std::string unique = base;
        for (int n = 1; NameTaken(unique); ++n) unique = base + " " + std::to_string(n);
        // The filter joins before it is listed, so a refused join leaves the list unchanged.
        const HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
        if (FAILED(hr)) return hr;
        m_filters.push_back({filter, unique});
        return unique != base && !name.empty() ? VFW_S_DUPLICATE_NAME : S_OK;
    }

    void RemoveLocked(IBaseFilter *filter) {
        auto it = std::find_if(m_filters.begin(), m_filters.end(),
                               [&](const Entry &e) { return IsSameObject(e.filter.Get(), filter); });
        if (it == m_filters.end()) return;
        // The copy keeps the filter alive through the disconnect and the unjoin, even when the
        // caller's pointer is only the one the entry holds.
        ComPtr<IBaseFilter> keep = it->filter;
        DisconnectAllPins(keep.Get());
        keep->JoinFilterGraph(nullptr, nullptr);
        m_filters.erase(it);
    }

    static void DisconnectAllPins(IBaseFilter *filter) {
        for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT})
            for (auto &pin : PinsOf(filter, d)) {
                ComPtr<IPin> peer;
                if (pin->ConnectedTo(peer.Put()) == S_OK) {
                    // Both ends are disconnected, the peer first.
                    peer->Disconnect();
                    pin->Disconnect();
                }
            }
    }

    // E_FAIL when either direction cannot be read; VFW_E_INVALID_DIRECTION unless the pins are
    // output then input.
    static HRESULT CheckPins(IPin *output, IPin *input) {
        PIN_DIRECTION a, b;
        if (FAILED(output->QueryDirection(&a)) || FAILED(input->QueryDirection(&b))) return E_FAIL;
        if (a != PINDIR_OUTPUT || b != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
        return S_OK;
    }

    // Tries output → converter → … → input: first unconnected filters already in the
    // graph, then registered filters by merit. A converter that does not lead to `input`
    // is disconnected again (and removed when it was added for the attempt).
    bool ConnectThroughConverters(IPin *output, IPin *input, int depth) {
        if (depth <= 0) return false;
        ComPtr<IBaseFilter> from = FilterOfPin(output), to = FilterOfPin(input);
        std::vector<ComPtr<IBaseFilter>> present;
        // Filters already in the graph, other than the two being joined, are tried first. One that
        // does not lead to input stays in the graph, and only its new connection is undone.
        for (auto &entry : m_filters)
            if (!IsSameObject(entry.filter.Get(), from.Get()) && !IsSameObject(entry.filter.Get(), to.Get()))
                present.push_back(entry.filter);
        for (auto &candidate : present)
            if (TryConverter(output, input, candidate.Get(), depth)) return true;
        // Registered converters need output types and merit above MERIT_DO_NOT_USE. Each class id
        // is tried once per call, however many registry records list it.
        std::set<GUID> tried;
        for (const auto &info : ClassRegistry::Instance().ClassesInCategory(CLSID_LegacyAmFilterCategory)) {
            if (info.merit <= MERIT_DO_NOT_USE || info.outputTypes.empty() || tried.count(info.clsid)) continue;
            tried.insert(info.clsid);
            if (!AnyTypeMatches(output, info.inputTypes)) continue;
            ComPtr<IBaseFilter> converter;
            if (FAILED(CoCreate(info.clsid, &converter))) continue;
            if (FAILED(AddFilterLocked(converter.Get(), info.name))) continue;
            if (TryConverter(output, input, converter.Get(), depth)) return true;
            // A converter added for this attempt is removed again when it leads nowhere.
            RemoveLocked(converter.Get());
        }
        return false;
    }

    bool TryConverter(IPin *output, IPin *input, IBaseFilter *converter, int depth) {
        // Only the converter's first free input is used. Each of its free outputs is then tried
        // directly against input and, failing that, through deeper converters.
        ComPtr<IPin> converterIn = FirstUnconnectedPin(converter, PINDIR_INPUT);
        if (!converterIn || FAILED(output->Connect(converterIn.Get(), nullptr))) return false;
        for (auto &converterOut : PinsOf(converter, PINDIR_OUTPUT)) {
            ComPtr<IPin> peer;
            if (converterOut->ConnectedTo(peer.Put()) == S_OK) continue;
            if (SUCCEEDED(converterOut->Connect(input, nullptr))) return true;
            if (ConnectThroughConverters(converterOut.Get(), input, depth - 1)) return true;
        }
        // Both ends of the first link are undone, so output is free for the next candidate.
        output->Disconnect();
        converterIn->Disconnect();
        return false;
    }

    template <class Step>
    static HRESULT ForEach(const std::vector<ComPtr<IBaseFilter>> &order, Step step) {
        for (auto &filter : order) {
            HRESULT hr = step(filter.Get());
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

    void StopAll(const std::vector<ComPtr<IBaseFilter>> &order) {
        for (auto &filter : order) filter->Stop();
        m_state = State_Stopped;
    }

    void ReleaseAll() {
        std::lock_guard guard(m_lock);
        StopAll(FiltersDownstreamFirst(this));
        for (auto &entry : m_filters) DisconnectAllPins(entry.filter.Get());
        // Pins are disconnected across all filters before any filter leaves the graph.
        for (auto &entry : m_filters) entry.filter->JoinFilterGraph(nullptr, nullptr);
        m_filters.clear();
    }

    // Recursive because Run, Pause, Stop and ReleaseAll call FiltersDownstreamFirst on this graph,
    // and its EnumFilters takes the lock again.
    std::recursive_mutex m_lock;
    std::vector<Entry> m_filters;
    std::atomic<OAFilterState> m_state{State_Stopped};
};

class CCaptureGraphBuilder final : public CUnknown, public ICaptureGraphBuilder2 {
public:
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IID_ICaptureGraphBuilder2) return GetInterface(static_cast<ICaptureGraphBuilder2 *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT SetFiltergraph(IGraphBuilder *g) override {
        if (!g) return E_POINTER;
        // A graph is accepted only once; a second call gives E_UNEXPECTED.
        if (m_graph) return E_UNEXPECTED;
        m_graph = g;
        return S_OK;
    }

    HRESULT GetFiltergraph(IGraphBuilder **out) override {
        if (!out) return E_POINTER;
        if (!m_graph) {
            // Without a graph set, one is created here and kept.
            HRESULT hr = CoCreate(CLSID_FilterGraph, &m_graph);
            if (FAILED(hr)) return hr;
        }
        return m_graph.CopyTo(out);
    }

    // The category is ignored, and type only narrows the source pin. With an intermediate filter,
    // the source goes to its first free input and the chain continues from its first free output.
    // An intermediate without a free output ends the stream with S_OK when no sink is given.
    HRESULT RenderStream(const GUID *, const GUID *type, IUnknown *source, IBaseFilter *intermediate,
                         IBaseFilter *sink) override {
        if (!source) return E_POINTER;
        if (!m_graph) return E_UNEXPECTED;
        ComPtr<IPin> output = SourcePin(source, type);
        if (!output) return E_FAIL;
        HRESULT hr;
        if (intermediate) {
            ComPtr<IPin> in = FirstUnconnectedPin(intermediate, PINDIR_INPUT);
            if (!in) return E_FAIL;
            hr = m_graph->Connect(output.Get(), in.Get());
            if (FAILED(hr)) return hr;
            output = FirstUnconnectedPin(intermediate, PINDIR_OUTPUT);
            if (!output) return sink ? E_FAIL : S_OK;
        }
        // Without a sink, the stream ends in whatever renderer Render finds.
        if (!sink) return m_graph->Render(output.Get());
        ComPtr<IPin> in = FirstUnconnectedPin(sink, PINDIR_INPUT);
        if (!in) return E_FAIL;
        return m_graph->Connect(output.Get(), in.Get());
    }

    // Looks on the filter itself, then its output pins, then its input pins; category and type are
    // ignored.
    HRESULT FindInterface(const GUID *, const GUID *, IBaseFilter *filter, REFIID iid, void **object) override {
        if (!filter || !object) return E_POINTER;
        *object = nullptr;
        if (SUCCEEDED(filter->QueryInterface(iid, object))) return S_OK;
        for (PIN_DIRECTION d : {PINDIR_OUTPUT, PINDIR_INPUT})
            for (auto &pin : PinsOf(filter, d))
                if (SUCCEEDED(pin->QueryInterface(iid, object))) return S_OK;
        return E_NOINTERFACE;
    }

private:
    // An output pin given directly, else the first unconnected output pin of the filter
    // (of the major type when one is named).
    static ComPtr<IPin> SourcePin(IUnknown *source, const GUID *type) {
        ComPtr<IPin> pin;
        // A pin passed directly is used as is, connected or not.
        if (SUCCEEDED(source->QueryInterface(IID_IPin, pin.PutVoid()))) return pin;
        ComPtr<IBaseFilter> filter;
        if (FAILED(source->QueryInterface(IID_IBaseFilter, filter.PutVoid()))) return nullptr;
        for (auto &candidate : PinsOf(filter.Get(), PINDIR_OUTPUT)) {
            ComPtr<IPin> peer;
            if (candidate->ConnectedTo(peer.Put()) == S_OK) continue;
            // A missing or GUID_NULL type accepts any free output pin.
            if (type && *type != GUID_NULL && !OffersMajorType(candidate.Get(), *type)) continue;
            return candidate;
        }
        return nullptr;
    }

    // False when the pin's types cannot be enumerated.
    static bool OffersMajorType(IPin *pin, const GUID &major) {
        ComPtr<IEnumMediaTypes> types;
        if (FAILED(pin->EnumMediaTypes(types.Put())) || !types) return false;
        AM_MEDIA_TYPE *t = nullptr;
        bool found = false;
        while (!found && types->Next(1, &t, nullptr) == S_OK) {
            found = t->majortype == major;
            DeleteMediaType(t);
        }
        return found;
    }

    ComPtr<IGraphBuilder> m_graph;
};

const BuiltInClassRegistrar registerGraph(
    ClassRegistration{CLSID_FilterGraph, "Filter Graph", "", "Both", 0, {}, {}, {}}, &CreateUnaggregated<CFilterGraph>);

const BuiltInClassRegistrar registerCaptureBuilder(
    ClassRegistration{CLSID_CaptureGraphBuilder2, "Capture Graph Builder", "", "Both", 0, {}, {}, {}},
    &CreateUnaggregated<CCaptureGraphBuilder>);

}  // namespace
