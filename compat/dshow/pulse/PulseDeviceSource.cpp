/*
 * Lists the sound server's input sources as devices of the audio capture category, each able to
 * create a capture filter bound to one source by its server name. Each listing opens its own
 * connection to read the sources. A static initializer adds one instance to the device registry
 * when the code is loaded.
 */
#include "compat/dshow/pulse/PulseDeviceSource.h"

#include "compat/dshow/pulse/PulseCaptureFilter.h"

namespace sc::pulse {

PulseDeviceSource::PulseDeviceSource(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

std::vector<DeviceEntry> PulseDeviceSource::Devices(REFGUID category) {
    std::vector<DeviceEntry> entries;
    // Other categories get an empty list without the server being contacted.
    if (category != CLSID_AudioInputDeviceCategory) return entries;
    std::vector<SourceInfo> sources;
    try {
        sources = PulseClient::connect(m_timeout)->inputSources();
    } catch (const PulseError &) {
        return entries;  // no sound server: no microphones
    }
    for (const SourceInfo &source : sources) {
        DeviceEntry entry;
        entry.category = CLSID_AudioInputDeviceCategory;
        entry.friendlyName = source.description;
        entry.displayName = MonikerPrefix() + source.name;
        entry.clsid = CLSID_PulseCaptureFilter;
        entry.properties = {{"SourceName", source.name}};
        // The factory keeps its own copy of the name, so it works after the source list is gone
        // and makes a new filter on every call.
        std::string name = source.name;
        entry.create = [name](REFIID iid, void **object) -> HRESULT {
            PulseCaptureFilter *filter = nullptr;
            HRESULT hr = PulseCaptureFilter::Create(name, &filter);
            if (FAILED(hr)) return hr;
            return HandOutNew(filter, iid, object);
        };
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace sc::pulse

namespace {
// The microphones join the system device enumerator when the media layer is loaded.
const bool registered = [] {
    DeviceRegistry::Instance().AddSource(std::make_shared<sc::pulse::PulseDeviceSource>());
    return true;
}();
}  // namespace
