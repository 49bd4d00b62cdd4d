#pragma once
// The digital pen library: the HCT calls, with the record layouts the pen board exchanges
// with it. Results are 32-bit codes whose set top bit means failure (HCTIsConnected answers
// non-zero for a connected pen instead). Events come from a Linux tablet (evdev) or, in
// tests, from a scripted source installed with pen::UseSource.

#include <cstdint>

extern "C" {

typedef int32_t HCTRESULT;
typedef uint32_t HCTHANDLE;

#define HCT_S_OK ((HCTRESULT)0)
#define HCT_E_FAIL ((HCTRESULT)0x80004005)
#define HCT_E_INVALIDARG ((HCTRESULT)0x80070057)
#define HCT_E_NOTINITIALISED ((HCTRESULT)0x8004A001)
#define HCT_E_NODEVICE ((HCTRESULT)0x8004A002)
#define HCT_E_NOEVENT ((HCTRESULT)0x8004A003)
#define HCT_E_NORECEIVER ((HCTRESULT)0x8004A004)
#define HCT_FAILED(r) (((uint32_t)(r)&0x80000000u) != 0)

// The interface version the board asks for: 1.1.19.0, most significant byte first.
#define HCT_INTERFACE_VERSION 0x01011300u

// Event types.
#define HCT_EVT_PENDOWN 1
#define HCT_EVT_PENMOVE 2
#define HCT_EVT_PENUP 3  // also while the pen hovers
#define HCT_EVT_LOWSIGNAL 8
#define HCT_EVT_BATTERY 16  // value 15: normal
#define HCT_EVT_CONNECTED 18
#define HCT_EVT_MODE 24  // value 1: pen mode, other: mouse mode

#define HCT_BATTERY_NORMAL 15
#define HCT_MODE_PEN 1
#define HCT_PARAM_PENMODE 16

typedef struct HCT_VERSION {
    uint32_t cbSize;  // 40, set by the caller
    uint32_t hctVersion;
    uint32_t productId;
    uint32_t firmwareVersion;
    uint32_t padVersion;
    uint8_t reserved[20];
} HCT_VERSION;

typedef struct HCT_RECEIVER {
    uint32_t cbSize;  // 16
    uint32_t reserved;
    uint32_t window;  // from pen::WindowHandleOf
    uint32_t message;
} HCT_RECEIVER;

typedef struct HCT_EVENT {
    uint16_t type;
    int16_t value1;  // pen x, or the status value
    int16_t value2;  // pen y
    uint8_t reserved[10];
} HCT_EVENT;

HCTRESULT HCTInitEx(uint32_t version, uint32_t flags);
HCTRESULT HCTGetVersion(HCT_VERSION *version);
HCTRESULT HCTRegisterReceiver(const HCT_RECEIVER *receiver, HCTHANDLE *handle);
HCTRESULT HCTSetParameter(HCTHANDLE handle, uint32_t parameter, uint32_t value);
int32_t HCTIsConnected(void);
HCTRESULT HCTPortOpen(uint32_t port, uint32_t speed, uint32_t flags);
// The receiver takes the pen: on Linux the tablet is grabbed, so that the desktop pointer
// does not also follow it.
HCTRESULT HCTSetFocus(HCTHANDLE handle);
HCTRESULT HCTGetEvent(HCTHANDLE handle, HCT_EVENT *event);
// Releases the tablet and forgets the receiver and the source (program end, tests).
void HCTExit(void);

}  // extern "C"

static_assert(sizeof(HCT_VERSION) == 40);
static_assert(sizeof(HCT_RECEIVER) == 16);
static_assert(sizeof(HCT_EVENT) == 16);
