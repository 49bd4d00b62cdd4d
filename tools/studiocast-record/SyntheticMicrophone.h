#pragma once

// A microphone for the headless recorder and the tests, in the audio capture category like a
// sound-server input: 44100 Hz 16-bit stereo in 25 ms buffers, captured on a device clock that
// can run fast or slow against the reference clock, as real devices do. It beeps (1 kHz) during
// sync marks and is quiet otherwise; it can also never deliver, or go away after a while, as
// a broken or unplugged microphone does. A program that was held up finds the sound of the
// hold-up waiting, as in a device's buffer.

#include "SyncMarks.h"

#include "compat/dshow/SourceFilter.h"

#include <memory>
#include <string>

enum class TMicrophoneFault {
    None,
    NeverDelivers,  // opens, runs, and never hands over a buffer
    GoesAway,       // ends its stream after `goneAfterSeconds`, telling its graph the device was lost
};

struct TSyntheticMicrophoneSetup {
    TSyncMarks marks;
    double clockPpm = 0;  // how fast the device clock runs against the reference
    TMicrophoneFault fault = TMicrophoneFault::None;
    double goneAfterSeconds = 0;
};

inline constexpr CLSID CLSID_SyntheticMicrophone = MakeGuid("{5E0A8C1B-2D47-4F63-9B1A-7C3E5D9F2A60}");

// Adds the synthetic microphone to the audio capture devices (once; later calls change its
// setup) under the friendly name "Synthetic Microphone".
void AddSyntheticMicrophone(const TSyntheticMicrophoneSetup &setup);
inline const char *const SyntheticMicrophoneName = "Synthetic Microphone";
