/*
 * Lists the devices of one system-enumerator category with their names and identities, and reads a
 * camera's media types by opening it in a graph of the reader's own. The filter is tied to that
 * graph once, at construction. Each read names the device on the filter and activates the graph.
 * It then enumerates the first pin's types and deactivates the graph again on every way out.
 */
#include "recording/CaptureDevices.h"

#include "capture/DSUtilEx.h"

std::vector<TCaptureDevice> ListCaptureDevices(REFGUID category) {
    const TSysDevEnum devices(category);
    std::vector<TCaptureDevice> list;
    list.reserve(size_t(devices.CountFilters()));
    for (int i = 0; i < devices.CountFilters(); ++i) {
        // The moniker name is the device's stable identity: for a V4L2 camera it says where
        // the camera is plugged in, not which node number it got this time.
        list.push_back({QString::fromStdString(devices.FriendlyName(i)), QString::fromStdString(devices.DeviceId(i))});
    }
    return list;
}

TCameraTypeReader::TCameraTypeReader() { FilterCam.SetFilterGraph(&FilterGraphCam); }

std::vector<AM_MEDIA_TYPE> TCameraTypeReader::FirstPinMediaTypes(const TCaptureDevice &camera) {
    const QString label = QStringLiteral("读取摄像头格式 %1 (%2)").arg(camera.Name, camera.Id);
    FilterCam.SetMonikerName(camera.Id.toStdString());
    // Deactivates the graph when the function leaves, whether by a return or by an exception out
    // of CheckDSResult.
    struct Deactivate {
        TFilterGraph &graph;
        ~Deactivate() { graph.SetActive(false); }
    } deactivate{FilterGraphCam};
    if (!FilterGraphCam.SetActive(true)) CheckDSResult(E_FAIL, label);
    const ComPtr<IBaseFilter> filter = FilterCam.GetFilter();
    // The binding's own failure code is reported when it has one, else a generic E_FAIL.
    if (!filter) CheckDSResult(FAILED(FilterCam.BindResult()) ? FilterCam.BindResult() : E_FAIL, label);

    ComPtr<IEnumPins> pins;
    CheckDSResult(filter->EnumPins(pins.Put()), label);
    ComPtr<IPin> pin;
    // A filter without pins gives an empty list, as does a pin without types.
    if (pins->Next(1, pin.Put(), nullptr) != S_OK) return {};
    ComPtr<IEnumMediaTypes> enumerator;
    CheckDSResult(pin->EnumMediaTypes(enumerator.Put()), label);
    std::vector<AM_MEDIA_TYPE> types;
    AM_MEDIA_TYPE *type = nullptr;
    while (enumerator->Next(1, &type, nullptr) == S_OK) {
        types.push_back(*type);
        DeleteMediaType(type);
        type = nullptr;
    }
    return types;
}
