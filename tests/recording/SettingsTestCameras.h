#pragma once

// Hand-made cameras for the settings dialog's tests: media types per device identity.

#include "capture/DSUtilEx.h"
#include "recording/CaptureDevices.h"

#include <QStringList>

#include <map>
#include <vector>

struct TTestSize {
    GUID subtype;
    int width;
    int height;
};

inline std::vector<AM_MEDIA_TYPE> TestTypes(const std::vector<TTestSize> &sizes) {
    std::vector<AM_MEDIA_TYPE> types;
    for (const TTestSize &size : sizes) types.push_back(MakeVideoType(size.subtype, size.width, size.height, 16));
    return types;
}

// Media types by device identity; a device listed in `broken` cannot be opened.
class TTestCameraTypes final : public ICameraTypeSource {
public:
    std::map<QString, std::vector<AM_MEDIA_TYPE>> types;
    QStringList broken;
    QStringList read;  // identities in the order they were read

    std::vector<AM_MEDIA_TYPE> FirstPinMediaTypes(const TCaptureDevice &camera) override {
        read << camera.Id;
        if (broken.contains(camera.Id)) CheckDSResult(E_FAIL, QStringLiteral("读取摄像头格式 ") + camera.Name);
        const auto found = types.find(camera.Id);
        return found == types.end() ? std::vector<AM_MEDIA_TYPE>{} : found->second;
    }
};
