#pragma once
// Where the pen layer's events come from: a tablet, or a script in tests.

#include "PegRoute.h"

#include <functional>
#include <memory>
#include <string>

namespace pen {

class PenSource {
public:
    using Deliver = std::function<void(const HCT_EVENT &event)>;

    virtual ~PenSource() = default;
    // Starts delivering events (on any thread) until Stop; false when there is no pen.
    virtual bool Start(Deliver deliver) = 0;
    virtual void Stop() = 0;
    virtual bool Connected() const = 0;
    virtual HCTRESULT OpenPort() = 0;
    // Exclusive use of the pen by the program (true) or shared with the desktop (false).
    virtual HCTRESULT Grab(bool grab) = 0;
    // Whether a receiver may be registered (a pad may refuse one).
    virtual HCTRESULT AcceptReceiver() { return HCT_S_OK; }
    // A receiver's parameter (16 = 1: the pad reports as a pen, not as a mouse).
    virtual void SetParameter(uint32_t parameter, uint32_t value) = 0;
    virtual uint32_t ProductId() const = 0;
    virtual uint32_t FirmwareVersion() const = 0;
    virtual uint32_t PadVersion() const = 0;
    virtual std::string Name() const = 0;
};

// Makes the next HCTInitEx use this source instead of looking for a tablet (tests).
void UseSource(std::shared_ptr<PenSource> source);

}  // namespace pen
