#pragma once
// A pen that does what a test tells it: events are emitted by the test, and the answers of
// the pad (present, connected, port, receiver) are set beforehand.

#include "PenSource.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace pen {

class ScriptedPenSource final : public PenSource {
public:
    bool present = true;
    std::atomic<bool> connected{true};
    HCTRESULT portOpenResult = HCT_S_OK;
    HCTRESULT receiverResult = HCT_S_OK;

    // Delivers one event as the pad would (on the calling thread).
    void Emit(uint16_t type, int16_t value1 = 0, int16_t value2 = 0);

    bool Grabbed() const { return m_grabbed.load(); }
    int PortOpens() const { return m_portOpens.load(); }
    std::vector<std::pair<uint32_t, uint32_t>> Parameters() const;

    bool Start(Deliver deliver) override;
    void Stop() override;
    bool Connected() const override { return connected; }
    HCTRESULT OpenPort() override;
    HCTRESULT Grab(bool grab) override;
    HCTRESULT AcceptReceiver() override { return receiverResult; }
    void SetParameter(uint32_t parameter, uint32_t value) override;
    uint32_t ProductId() const override { return 0x0C0D0E0F; }
    uint32_t FirmwareVersion() const override { return 0x01020304; }
    uint32_t PadVersion() const override { return 0x00000A0B; }
    std::string Name() const override { return "scripted pen"; }

private:
    mutable std::mutex m_lock;
    Deliver m_deliver;
    std::atomic<bool> m_grabbed{false};
    std::atomic<int> m_portOpens{0};
    std::vector<std::pair<uint32_t, uint32_t>> m_parameters;
};

}  // namespace pen
