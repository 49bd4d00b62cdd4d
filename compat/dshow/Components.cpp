/*
 * Wraps the graph objects for the program's widgets. TFilterGraph keeps a list of attached
 * components and, while active, owns a graph, a capture graph builder and the graph's control and
 * event interfaces. Turning it active adds each component's filter between foAdding and foAdded
 * notifications; turning it inactive removes them between foRemoving and foRemoved before the
 * graph is released. TFilter binds its filter from a moniker name on foAdding, TVideoWindow
 * creates a video renderer and gives it the widget as owner, and TSysDevEnum lists a category's
 * monikers with friendly names kept index for index.
 */
#include "compat/dshow/Components.h"

#include "compat/com/ClassRegistry.h"
#include "compat/dshow/FilterGraph.h"

#include <QResizeEvent>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// TFilterGraph

TFilterGraph::TFilterGraph(std::string name) : m_name(std::move(name)) {}

// Deactivating first removes every filter while the components still point here. ForgetGraph then
// clears their pointer, so their own destructors do not call Detach on a graph that is gone.
TFilterGraph::~TFilterGraph() {
    SetActive(false);
    for (IFilterComponent *component : m_components) component->ForgetGraph();
    m_components.clear();
}

// Returns true at once when already in the requested state. On activation the members are stored
// only after both objects were made and joined, so a failure leaves the graph inactive with
// nothing held.
bool TFilterGraph::SetActive(bool active) {
    if (active == Active()) return true;
    if (active) {
        ComPtr<IGraphBuilder> graph;
        ComPtr<ICaptureGraphBuilder2> capture;
        if (FAILED(CoCreate(CLSID_FilterGraph, &graph)) || FAILED(CoCreate(CLSID_CaptureGraphBuilder2, &capture)) ||
            FAILED(capture->SetFiltergraph(graph.Get())))
            return false;
        m_graph = graph;
        m_capture = capture;
        m_control = graph.As<IMediaControl>();
        m_events = graph.As<IMediaEventEx>();
        // The callback runs on the thread that posts an event and drains the queue there. The raw
        // IMediaEventEx it captures stays alive while m_events holds it.
        if (IMediaEventEx *events = m_events.Get()) events->SetNotifyCallback([this, events] { TakeEvents(events); });
        // Set only after every pointer is stored, so a streaming thread that reads Active() as
        // true with acquire sees them.
        m_active.store(true, std::memory_order_release);
        // Components attached while inactive get their filters now, in attach order.
        for (IFilterComponent *component : m_components) AddComponent(component);
        return true;
    }
    if (m_control) m_control->Stop();
    // Events still queued go with the graph.
    if (m_events) m_events->SetNotifyCallback(nullptr);
    // Readers on streaming threads see the graph inactive before anything is released.
    m_active.store(false, std::memory_order_release);
    // Must run before m_graph is cleared, since RemoveComponent calls RemoveFilter on it.
    for (IFilterComponent *component : m_components) RemoveComponent(component);
    m_control = nullptr;
    m_events = nullptr;
    m_capture = nullptr;
    m_graph = nullptr;  // releases every filter still in the graph
    return true;
}

// foAdding comes before GetFilter, so a component can create or bind its filter there. A component
// with no filter still gets both notifications.
void TFilterGraph::AddComponent(IFilterComponent *component) {
    component->NotifyFilter(TFilterOperation::foAdding);
    if (ComPtr<IBaseFilter> filter = component->GetFilter())
        m_graph->AddFilter(filter.Get(), component->GetName().c_str());
    component->NotifyFilter(TFilterOperation::foAdded);
}

void TFilterGraph::RemoveComponent(IFilterComponent *component) {
    component->NotifyFilter(TFilterOperation::foRemoving);
    if (ComPtr<IBaseFilter> filter = component->GetFilter()) m_graph->RemoveFilter(filter.Get());
    component->NotifyFilter(TFilterOperation::foRemoved);
}

// Each checks Active() first because m_control is null while inactive.
bool TFilterGraph::Play() { return Active() && SUCCEEDED(m_control->Run()); }
bool TFilterGraph::Pause() { return Active() && SUCCEEDED(m_control->Pause()); }
bool TFilterGraph::Stop() { return Active() && SUCCEEDED(m_control->Stop()); }

// Reports State_Stopped when inactive. Otherwise it asks the control with a zero timeout, and the
// value stays State_Stopped if GetState does not write it.
FILTER_STATE TFilterGraph::State() const {
    OAFilterState state = State_Stopped;
    if (Active() && m_control) m_control->GetState(0, &state);
    return FILTER_STATE(state);
}

void TFilterGraph::SetOnGraphEvent(std::function<void(const TGraphEvent &event)> handler) {
    // Takes the same lock TakeEvents holds while calling the handler, so the swap waits for a
    // running call to finish.
    std::lock_guard lock(m_handlerLock);
    m_onEvent = std::move(handler);
}

void TFilterGraph::TakeEvents(IMediaEvent *events) {
    long code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // Drains with a zero timeout: the loop ends as soon as GetEvent returns anything but S_OK.
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        TGraphEvent event;
        event.code = code;
        event.param2 = param2;
        // The filter is queried before FreeEventParams drops the queue's reference to param1, so
        // event.filter holds a reference of its own.
        if (code == EC_DEVICE_LOST && param1)
            reinterpret_cast<IUnknown *>(param1)->QueryInterface(IID_IBaseFilter, event.filter.PutVoid());
        // EC_ERRORABORT carries the failing HRESULT in param1.
        if (code == EC_ERRORABORT) event.result = HRESULT(param1);
        events->FreeEventParams(code, param1, param2);
        // The handler runs with the lock held and after the parameters are freed, so it sees only
        // what TGraphEvent copied.
        std::lock_guard lock(m_handlerLock);
        if (m_onEvent) m_onEvent(event);
    }
}

void TFilterGraph::Attach(IFilterComponent *component) {
    // Null and already attached components are ignored, so a second Attach does not add the filter
    // twice.
    if (!component || std::find(m_components.begin(), m_components.end(), component) != m_components.end()) return;
    m_components.push_back(component);
    if (Active()) AddComponent(component);
}

void TFilterGraph::Detach(IFilterComponent *component) {
    auto it = std::find(m_components.begin(), m_components.end(), component);
    if (it == m_components.end()) return;
    // An active graph removes the filter first, so the component gets foRemoving and foRemoved
    // before it leaves the list.
    if (Active()) RemoveComponent(component);
    m_components.erase(it);
}

// ---------------------------------------------------------------------------------------------
// TFilter

TFilter::TFilter(std::string name) : m_name(std::move(name)) {}

TFilter::~TFilter() { SetFilterGraph(nullptr); }

// Moving between graphs detaches from the old one before attaching to the new one; passing the
// same graph again does nothing.
void TFilter::SetFilterGraph(TFilterGraph *graph) {
    if (graph == m_graph) return;
    if (m_graph) m_graph->Detach(this);
    m_graph = graph;
    if (m_graph) m_graph->Attach(this);
}

// The out pointer is cleared first, so every failure leaves it null.
HRESULT TFilter::QueryInterface(REFIID iid, void **object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!m_filter) return E_FAIL;
    return m_filter->QueryInterface(iid, object);
}

void TFilter::NotifyFilter(TFilterOperation operation) {
    switch (operation) {
    case TFilterOperation::foAdding:
        // Each activation binds afresh. The old filter is dropped, and an empty moniker fails with
        // MK_E_SYNTAX without parsing, leaving no filter for the graph to add.
        m_filter = nullptr;
        m_bindResult =
            m_moniker.empty() ? MK_E_SYNTAX : BindMonikerName(m_moniker, IID_IBaseFilter, m_filter.PutVoid());
        break;
    // Dropped only after the graph has removed it.
    case TFilterOperation::foRemoved:
        m_filter = nullptr;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// TVideoWindow

TVideoWindow::TVideoWindow(QWidget *parent, std::string name) : QWidget(parent), m_name(std::move(name)) {
    // Opaque painting with a black window palette keeps the widget black wherever no video is
    // drawn, including after the renderer is gone.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
}

TVideoWindow::~TVideoWindow() { SetFilterGraph(nullptr); }

void TVideoWindow::SetFilterGraph(TFilterGraph *graph) {
    if (graph == m_graph) return;
    if (m_graph) m_graph->Detach(this);
    m_graph = graph;
    if (m_graph) m_graph->Attach(this);
}

void TVideoWindow::SetKeepAspectRatio(bool keep) {
    m_keepAspect = keep;
    if (m_video) m_video->put_KeepAspectRatio(keep);
}

void TVideoWindow::NotifyFilter(TFilterOperation operation) {
    switch (operation) {
    case TFilterOperation::foAdding:
        // A new renderer is made on every activation. m_video stays null when creation or the
        // IVideoWindow query fails, and the later steps then skip it.
        m_filter = nullptr;
        m_video = nullptr;
        if (SUCCEEDED(CoCreate(CLSID_VideoRenderer, &m_filter))) m_video = m_filter.As<IVideoWindow>();
        break;
    case TFilterOperation::foAdded:
        if (m_video) {
            // The renderer's window gets this widget as owner, then takes the stored aspect
            // setting and the widget's current size.
            m_video->put_Owner(this);
            m_video->put_KeepAspectRatio(m_keepAspect);
            m_video->SetWindowPosition(0, 0, width(), height());
            m_video->put_Visible(1);
        }
        break;
    case TFilterOperation::foRemoving:
        // The owner is cleared before the filter leaves the graph.
        if (m_video) m_video->put_Owner(nullptr);
        break;
    case TFilterOperation::foRemoved:
        m_video = nullptr;
        m_filter = nullptr;
        // Repaints so the black background replaces the last picture.
        update();
        break;
    case TFilterOperation::foRefresh:
        break;
    }
}

void TVideoWindow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Keeps the renderer's window covering the whole widget.
    if (m_video) m_video->SetWindowPosition(0, 0, width(), height());
}

// ---------------------------------------------------------------------------------------------
// TSysDevEnum

TSysDevEnum::TSysDevEnum(REFGUID category) { SelectGUIDCategory(category); }

void TSysDevEnum::SelectGUIDCategory(REFGUID category) {
    m_category = category;
    // m_names is rebuilt index for index with m_entries. A device whose property bag cannot be
    // bound or read gets an empty name.
    m_entries = CategoryMonikers(category);
    m_names.clear();
    for (auto &moniker : m_entries) {
        std::string name;
        ComPtr<IPropertyBag> bag;
        if (SUCCEEDED(moniker->BindToStorage(IID_IPropertyBag, bag.PutVoid()))) bag->Read("FriendlyName", &name);
        m_names.push_back(name);
    }
}

std::string TSysDevEnum::FriendlyName(int index) const {
    // Out-of-range indexes give an empty string.
    return index >= 0 && index < CountFilters() ? m_names[index] : std::string();
}

std::string TSysDevEnum::DisplayName(int index) const {
    std::string name;
    if (index >= 0 && index < CountFilters()) m_entries[index]->GetDisplayName(&name);
    return name;
}

// With an id, only a device matching both the id and the name counts. When none does, or the id is
// empty, the search falls back to the name alone. Example: names Cam, Mic, Cam with occurrence 1
// skip index 0, so index 2 is returned.
int TSysDevEnum::FindDevice(const std::string &id, const std::string &name, int occurrence) const {
    if (!id.empty())
        for (int index = 0; index < CountFilters(); ++index)
            if (m_names[index] == name && DeviceId(index) == id) return index;
    for (int index = 0; index < CountFilters(); ++index)
        if (m_names[index] == name && occurrence-- == 0) return index;
    return -1;
}

HRESULT TSysDevEnum::CreateFilter(int index, IBaseFilter **filter) const {
    // Returns E_POINTER for a null out pointer and leaves *filter null on every other failure.
    if (!filter) return E_POINTER;
    *filter = nullptr;
    if (index < 0 || index >= CountFilters()) return E_INVALIDARG;
    return m_entries[index]->BindToObject(IID_IBaseFilter, reinterpret_cast<void **>(filter));
}
