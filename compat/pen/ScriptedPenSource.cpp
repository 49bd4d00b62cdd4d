/*
 * Implements the scripted test pen. Start stores the delivery callback under m_lock and Stop
 * clears it. Emit copies the callback out under the lock and calls it after releasing the lock, so
 * a callback that calls Stop does not deadlock on the non-recursive mutex. OpenPort counts its
 * calls, and SetParameter appends each pair in call order for Parameters to return.
 */
#include "ScriptedPenSource.h"

namespace pen {

void ScriptedPenSource::Emit(uint16_t type, int16_t value1, int16_t value2) {
    Deliver target;
    {
        std::lock_guard guard(m_lock);
        target = m_deliver;
    }
    // An Emit before Start, or after Stop, drops the event without a trace.
    if (!target) return;
    HCT_EVENT event{};
    event.type = type;
    event.value1 = value1;
    event.value2 = value2;
    target(event);
}

std::vector<std::pair<uint32_t, uint32_t>> ScriptedPenSource::Parameters() const {
    std::lock_guard guard(m_lock);
    return m_parameters;
}

bool ScriptedPenSource::Start(Deliver target) {
    // With present false, the callback is not stored, so later Emits deliver nothing.
    if (!present) return false;
    std::lock_guard guard(m_lock);
    m_deliver = std::move(target);
    return true;
}

void ScriptedPenSource::Stop() {
    std::lock_guard guard(m_lock);
    m_deliver = nullptr;
}

HCTRESULT ScriptedPenSource::OpenPort() {
    ++m_portOpens;
    if (!HCT_FAILED(portOpenResult)) connected = true;
    return portOpenResult;
}

HCTRESULT ScriptedPenSource::Grab(bool grab) {
    m_grabbed = grab;
    return HCT_S_OK;
}

void ScriptedPenSource::SetParameter(uint32_t parameter, uint32_t value) {
    std::lock_guard guard(m_lock);
    m_parameters.emplace_back(parameter, value);
}

}  // namespace pen
