#pragma once

// The capture devices the settings dialog offers, and the reading of a camera's formats.

#include "compat/dshow/Components.h"
#include "compat/dshow/MediaType.h"

#include <QString>

#include <vector>

// One device as listed: its name for the teacher and its stable identity, which tells two
// cameras of the same model apart and survives a replug at the same place.
struct TCaptureDevice {
    QString Name;
    QString Id;
};

// The devices of a category of the system device enumerator, in its order.
std::vector<TCaptureDevice> ListCaptureDevices(REFGUID category);

// Where a camera's media types come from; the dialog reads them from the device itself.
class ICameraTypeSource {
public:
    virtual ~ICameraTypeSource() = default;
    // The media types of the camera's first pin, in the pin's order. Throws EDirectShowError
    // naming the device when it cannot be opened.
    virtual std::vector<AM_MEDIA_TYPE> FirstPinMediaTypes(const TCaptureDevice &camera) = 0;
};

// Opens the camera in a graph of its own just long enough to list its first pin's types.
class TCameraTypeReader final : public ICameraTypeSource {
public:
    TCameraTypeReader();
    std::vector<AM_MEDIA_TYPE> FirstPinMediaTypes(const TCaptureDevice &camera) override;

private:
    TFilterGraph FilterGraphCam{"FilterGraphCam"};
    TFilter FilterCam{"FilterCam"};
};
