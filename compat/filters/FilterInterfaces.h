#pragma once
// Identifiers and configuration interfaces of the six outside filters, and the configuration
// steps the graphs run on them.
#include "SwitcherParams.h"

#include "compat/dshow/Interfaces.h"

#include <cstdint>

class QImage;

inline constexpr CLSID CLSID_RawVideoFilter = MakeGuid("{0B390488-D80F-4A68-8408-48DC199F0E97}");
inline constexpr CLSID CLSID_YUY2Switcher = MakeGuid("{6652CA2D-3530-40BC-A75B-D7EFFBFC2C65}");
inline constexpr CLSID CLSID_MainPushSource = MakeGuid("{2D2C2ECA-E183-40F2-8E5B-6498A045A221}");
inline constexpr CLSID CLSID_PanelCapture = MakeGuid("{2D2C5ECA-E483-40F2-8E5B-649BA045A221}");
inline constexpr CLSID CLSID_H264Encoder = MakeGuid("{5F3A9C1E-7B24-4D6A-9E41-2C8B7D0F6A53}");
inline constexpr CLSID CLSID_AacEncoder = MakeGuid("{88F36DB6-D898-40B5-B409-466A0EECC26A}");

// The H.264 encoder is found in the video compressor category by this name.
inline constexpr const char *kH264EncoderFriendlyName = "ffdshow video encoder";

// Raw video filter: a preset first, then integer parameters. kRawOutputYuy2 = 1 makes YUY2 the
// output (the only output this filter offers); the processing switch (47), two picture options
// (1201, 1203) and the other output switches are accepted with 0.
inline constexpr int32_t kRawProcessing = 47;
inline constexpr int32_t kRawPictureOptions[] = {1201, 1203};
inline constexpr int32_t kRawOutputYuy2 = 1302;
// Every output format switch, in the order the configuration clears them.
inline constexpr int32_t kRawOutputSwitches[] = {1309, 1301, kRawOutputYuy2, 1303, 1304, 1360, 1305, 1306, 1307, 1308};
SC_INTERFACE_ID(IRawVideoSettings, "{00F99063-70D5-4BCC-9D88-3801F3E3881B}")
struct IRawVideoSettings : IUnknown {
    virtual HRESULT SetParameter(int32_t id, int32_t value) = 0;
    // Only "default" exists.
    virtual HRESULT SelectPreset(const char *name, int32_t flag) = 0;
};

SC_INTERFACE_ID(IYUY2SwitcherParam, "{6F383628-5187-47BC-8CBC-2558B949F719}")
struct IYUY2SwitcherParam : IUnknown {
    // Shows input 0-4 alone over the whole output.
    virtual HRESULT SetMode(int32_t input) = 0;
    // Output size; once per build, before any pin is connected.
    virtual HRESULT SetParam(const TSwitcherParam *param) = 0;
    // Shows every layer of the 20 whose enabled word is -1.
    virtual HRESULT SetLayers(const TSwitcherLayer *layers) = 0;
};

SC_INTERFACE_ID(ISetPushSource, "{2848556C-0B7B-4B78-B671-15D28D17934F}")
struct ISetPushSource : IUnknown {
    // Frames per second of the stream (1-60); before the output is connected.
    virtual HRESULT SetPush(int32_t framesPerSecond) = 0;
};

// Window handles are Qt window identifiers (QWidget::winId()).
SC_INTERFACE_ID(ISetPushPanel, "{2898959C-0BEB-4B28-B671-15D28D17914F}")
struct ISetPushPanel : IUnknown {
    virtual HRESULT SetPanel(uintptr_t window, int32_t width, int32_t height) = 0;
    // A picture drawn by the caller on the GUI thread, copied at every frame instead of the
    // panel; null returns to the panel. The picture must outlive the capture or the next call.
    // Handing the same picture again after drawing into it has it grabbed at once.
    virtual HRESULT SetPicture(const QImage *picture) = 0;
    // 1: the panel shows another program's window, captured from the screen; 0: the panel's
    // own drawing.
    virtual HRESULT SetPlayMode(int32_t flag) = 0;
    virtual HRESULT SetOwnerWindow(uintptr_t window) = 0;
    // True: only the centred 4:3 part of the panel, stretched to the output size.
    virtual HRESULT SetIs4B3(int32_t flag) = 0;
    virtual HRESULT SetFrameRate(int32_t framesPerSecond) = 0;
    // True while a full-screen video covers the panel: the last picture repeats.
    virtual HRESULT SetFullScreen(int32_t flag) = 0;
};

// H.264 encoder: ResetParameters first, then parameters, while the filter is stopped.
inline constexpr int32_t kEncoderBitRate = 3001;       // kbit/s
inline constexpr int32_t kEncoderOutputFormat = 3006;  // a four-character code; only kFourccH264
inline constexpr int32_t kFourccH264 = 875967048;      // "H264" read as a little-endian number
// Accepted and without effect here: the encoder's behaviour is fixed (see H264Encoder).
inline constexpr int32_t kEncoderInertParameters[] = {47, 66, 3005, 3322};
SC_INTERFACE_ID(IVideoEncoderSettings, "{EC5BCCF4-FD62-45EE-B022-3840EAEA77B2}")
struct IVideoEncoderSettings : IUnknown {
    virtual HRESULT SetParameter(int32_t id, int32_t value) = 0;
    virtual HRESULT ResetParameters() = 0;
};

// AAC encoder configuration: version 0, object type 2 (AAC-LC), output 0 (raw frames), bit
// rate in bit/s.
struct AacEncoderConfig {
    int32_t version;
    int32_t objectType;
    int32_t outputFormat;
    int32_t bitRate;
};

SC_INTERFACE_ID(IAacEncoderSettings, "{4289BDC9-571F-41DC-B508-86B512B9F90C}")
struct IAacEncoderSettings : IUnknown {
    // Before the output is connected.
    virtual HRESULT SetConfig(const AacEncoderConfig *config) = 0;
};

// What a live sound stream did so far (read from any thread while it streams).
struct LiveSoundFigures {
    int64_t inputFrames;  // sample frames received
    int64_t slip;         // 100 ns: how far the device's clock has moved from the reference
    int32_t peak;         // largest sample magnitude since the last call, 0 ... 32768
};

// A sound encoder fed by a live source: its input is held to the reference clock (the
// device's sample clock corrected by SoundClock) and its output stamped on that clock.
SC_INTERFACE_ID(ILiveSoundClock, "{0B7C3E52-8F0A-4E64-9E0C-6A1D2B7F4C31}")
struct ILiveSoundClock : IUnknown {
    // Before streaming starts.
    virtual HRESULT SetFollowReferenceClock(BOOL follow) = 0;
    virtual HRESULT GetLiveFigures(LiveSoundFigures *figures) = 0;
};

// The configuration steps of the graphs.
HRESULT ConfigffdshowRaw(IBaseFilter *filter, int32_t output);
HRESULT ConfigffdshowEncoder(IBaseFilter *filter, int32_t videoKBitRate);
HRESULT ConfigAudioCodecAAC(IBaseFilter *filter, int32_t audioKBitRate);

// Registers the six filters as built-in classes (once; later calls do nothing).
void RegisterOutsideFilters();
