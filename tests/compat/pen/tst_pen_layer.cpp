/*
 * Drives the HCT pen API against a scripted source installed with pen::UseSource, checking return
 * codes, the state the source records and the Qt events posted to a registered receiver. Each test
 * starts from init(), which installs a fresh source and receiver, calls HCTInitEx before anything
 * else and ends in cleanup(), which calls HCTExit and removes the source. A receiver is a QObject
 * passed as a window handle together with kPenMessage. Queued events wake it as a posted event of
 * that type and are read back with HCTGetEvent.
 */
#include "compat/pen/PegRoute.h"
#include "compat/pen/PenReceivers.h"
#include "compat/pen/ScriptedPenSource.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The message number given at registration; it comes back as the QEvent type of each wake-up.
constexpr int kPenMessage = 1126;

class Receiver : public QObject {
public:
    int wakeUps = 0;

protected:
    // Counts wake-ups and accepts them so they go no further; any other event goes to the base
    // handling.
    bool event(QEvent *event) override {
        if (event->type() == QEvent::Type(kPenMessage)) {
            ++wakeUps;
            return true;
        }
        return QObject::event(event);
    }
};

// Reads a handle's queue in order until HCTGetEvent fails, as it does with HCT_E_NOEVENT once the
// queue is empty. Leaving it empty is what lets the next event wake the receiver again.
std::vector<HCT_EVENT> Drain(HCTHANDLE handle) {
    std::vector<HCT_EVENT> events;
    HCT_EVENT event;
    while (!HCT_FAILED(HCTGetEvent(handle, &event))) events.push_back(event);
    return events;
}

}  // namespace

class TestPenLayer : public QObject {
    Q_OBJECT

    std::shared_ptr<pen::ScriptedPenSource> m_source;
    std::unique_ptr<Receiver> m_receiver;

    // Returns 0 for any failure, the value the tests treat as no handle.
    HCTHANDLE Register() {
        HCT_RECEIVER record{sizeof(HCT_RECEIVER), 0, pen::WindowHandleOf(m_receiver.get()), kPenMessage};
        HCTHANDLE handle = 0;
        if (HCT_FAILED(HCTRegisterReceiver(&record, &handle))) return 0;
        return handle;
    }

private slots:
    void init() {
        m_source = std::make_shared<pen::ScriptedPenSource>();
        pen::UseSource(m_source);
        m_receiver = std::make_unique<Receiver>();
    }

    // HCTExit runs while the source is still installed, so the release of the grab on exit reaches
    // it.
    void cleanup() {
        HCTExit();
        pen::UseSource(nullptr);
        m_receiver.reset();
    }

    void initRefusesAnotherInterfaceVersion() {
        QVERIFY(HCT_FAILED(HCTInitEx(0x01011200, 0)));
        QVERIFY(!HCT_FAILED(HCTInitEx(HCT_INTERFACE_VERSION, 0)));
    }

    // With present false, init returns HCT_E_NODEVICE and every later call fails, including
    // registration, whose handle stays 0.
    void withoutAPenNothingWorks() {
        m_source->present = false;
        QCOMPARE(HCTInitEx(HCT_INTERFACE_VERSION, 0), HCT_E_NODEVICE);
        HCT_VERSION version{};
        version.cbSize = sizeof version;
        QVERIFY(HCT_FAILED(HCTGetVersion(&version)));
        QVERIFY(Register() == 0);
        QCOMPARE(HCTIsConnected(), 0);
        QVERIFY(HCT_FAILED(HCTPortOpen(0, 256, 0)));
    }

    void versionRecordNeedsItsSize() {
        QVERIFY(!HCT_FAILED(HCTInitEx(HCT_INTERFACE_VERSION, 0)));
        HCT_VERSION version{};
        QCOMPARE(HCTGetVersion(&version), HCT_E_INVALIDARG);
        version.cbSize = sizeof version;
        QCOMPARE(HCTGetVersion(&version), HCT_S_OK);
        QCOMPARE(version.hctVersion, HCT_INTERFACE_VERSION);
        QCOMPARE(version.productId, m_source->ProductId());
        QCOMPARE(version.firmwareVersion, m_source->FirmwareVersion());
        QCOMPARE(version.padVersion, m_source->PadVersion());
    }

    // Three refusals: a window value no receiver owns, a size of 12 below sizeof record (the
    // handle stays 0), and a failure the source returns, passed through unchanged.
    void receiverMustBeAKnownWindow() {
        QVERIFY(!HCT_FAILED(HCTInitEx(HCT_INTERFACE_VERSION, 0)));
        HCT_RECEIVER record{sizeof(HCT_RECEIVER), 0, 0x7FFFFFFF, kPenMessage};
        HCTHANDLE handle = 0;
        QVERIFY(HCT_FAILED(HCTRegisterReceiver(&record, &handle)));
        record.window = pen::WindowHandleOf(m_receiver.get());
        record.cbSize = 12;
        QVERIFY(HCT_FAILED(HCTRegisterReceiver(&record, &handle)));
        QCOMPARE(handle, HCTHANDLE(0));
        m_source->receiverResult = HCT_E_FAIL;
        record.cbSize = sizeof record;
        QCOMPARE(HCTRegisterReceiver(&record, &handle), HCT_E_FAIL);
    }

    // Three events posted before the receiver runs give one wake-up, not three.
    void eventsWakeTheReceiverOncePerBatchInOrder() {
        QVERIFY(!HCT_FAILED(HCTInitEx(HCT_INTERFACE_VERSION, 0)));
        const HCTHANDLE handle = Register();
        QVERIFY(handle != 0);
        m_source->Emit(HCT_EVT_PENDOWN, 10, 2100);
        m_source->Emit(HCT_EVT_PENMOVE, 20, 2200);
        m_source->Emit(HCT_EVT_PENUP, 30, 2300);
        QCoreApplication::sendPostedEvents(m_receiver.get());
        QCOMPARE(m_receiver->wakeUps, 1);
        const auto events = Drain(handle);
        QCOMPARE(events.size(), size_t(3));
        QCOMPARE(events[0].type, uint16_t(HCT_EVT_PENDOWN));
        QCOMPARE(events[1].value1, int16_t(20));
        QCOMPARE(events[2].value2, int16_t(2300));

        // Once the receiver found the queue empty, the next event wakes it again.
        m_source->Emit(HCT_EVT_BATTERY, 15);
        QCoreApplication::sendPostedEvents(m_receiver.get());
        QCOMPARE(m_receiver->wakeUps, 2);
        QCOMPARE(Drain(handle).size(), size_t(1));
    }

    void focusGrabsTheTabletUntilExit() {
        QVERIFY(!HCT_FAILED(HCTInitEx(HCT_INTERFACE_VERSION, 0)));
        QVERIFY(HCT_FAILED(HCTSetFocus(1)));  // no receiver yet
        QVERIFY(!m_source->Grabbed());
        const HCTHANDLE handle = Register();
        QCOMPARE(HCTSetFocus(handle), HCT_S_OK);
        QVERIFY(m_source->Grabbed());
        HCTExit();
        QVERIFY(!m_source->Grabbed());
    }

    // An unregistered handle such as 1 is refused; a registered one forwards the parameter and
    // value once, in order, to the source.
    void parametersReachThePad() {
        QVERIFY(!HCT_FAILED(HCTInitEx(HCT_INTERFACE_VERSION, 0)));
        QVERIFY(HCT_FAILED(HCTSetParameter(1, HCT_PARAM_PENMODE, 1)));
        const HCTHANDLE handle = Register();
        QCOMPARE(HCTSetParameter(handle, HCT_PARAM_PENMODE, 1), HCT_S_OK);
        const auto parameters = m_source->Parameters();
        QCOMPARE(parameters.size(), size_t(1));
        QCOMPARE(parameters[0].first, uint32_t(HCT_PARAM_PENMODE));
        QCOMPARE(parameters[0].second, uint32_t(1));
    }

    // Both opens reach the source even though the first left it connected; the second returns the
    // source's portOpenResult.
    void portOpensOnlyWhenAsked() {
        m_source->connected = false;
        QVERIFY(!HCT_FAILED(HCTInitEx(HCT_INTERFACE_VERSION, 0)));
        QCOMPARE(HCTIsConnected(), 0);
        QCOMPARE(HCTPortOpen(0, 256, 0), HCT_S_OK);
        QCOMPARE(HCTIsConnected(), 1);
        m_source->connected = false;
        m_source->portOpenResult = HCT_E_FAIL;
        QCOMPARE(HCTPortOpen(0, 256, 0), HCT_E_FAIL);
        QCOMPARE(m_source->PortOpens(), 2);
    }

    // The handle outlives its receiver: after the posted events are processed, its single queued
    // event is read once and the queue is then empty.
    void aDestroyedReceiverIsNoLongerWoken() {
        QVERIFY(!HCT_FAILED(HCTInitEx(HCT_INTERFACE_VERSION, 0)));
        const HCTHANDLE handle = Register();
        m_receiver.reset();
        m_source->Emit(HCT_EVT_PENDOWN, 1, 2001);  // must not post to the freed object
        QCoreApplication::sendPostedEvents();
        HCT_EVENT event;
        QCOMPARE(HCTGetEvent(handle, &event), HCT_S_OK);  // the event still waits for a receiver
        QCOMPARE(HCTGetEvent(handle, &event), HCT_E_NOEVENT);
    }
};

// QTEST_GUILESS_MAIN creates the QCoreApplication that sendPostedEvents needs.
QTEST_GUILESS_MAIN(TestPenLayer)
#include "tst_pen_layer.moc"
