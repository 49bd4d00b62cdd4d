/*
 * Checks that the volume slider maps a percentage to a knob position and back, and that it reports
 * changes through its callbacks. The knob's top runs from 3 px at 100 % to 110 px at 0 %, a span
 * of 107 px. The tests set the volume directly, place the knob by pixel, drag it with the mouse,
 * click the bar, and hide the form.
 */
#include "capture/VolumeForm.h"

#include <QLabel>
#include <QTest>

class TestVolumeForm : public QObject {
    Q_OBJECT

private slots:
    // Knob top is 3 + round((100 - percent) * 107 / 100); for 95 that is 3 + round(5.35) = 8, and
    // for 50 it is 3 + round(53.5), where the tie goes to the even 54, giving 57.
    void setVolumePlacesTheKnob_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("knobTop");
        QTest::newRow("95") << 95 << 8;
        QTest::newRow("50 (53.5 rounds to even)") << 50 << 57;
        QTest::newRow("100") << 100 << 3;
        QTest::newRow("0") << 0 << 110;
    }
    void setVolumePlacesTheKnob() {
        QFETCH(int, percent);
        QFETCH(int, knobTop);
        TVolumeForm form;
        int changes = 0;
        // Counting calls proves that SetVolume fires OnVolumeChange exactly once per call.
        form.OnVolumeChange = [&](QObject *) { ++changes; };
        form.SetVolume(percent);
        QCOMPARE(form.TrackBtn->y(), knobTop);
        QCOMPARE(form.imgPross->y(), knobTop);
        QCOMPARE(form.Volume, percent);
        QCOMPARE(form.lbHint->text(), QString::number(percent) + "%");
        QCOMPARE(changes, 1);
    }

    // The pixel is clamped into 3..110, and the percent is 100 - round((top - 3) * 100 / 107); for
    // 57 that is 100 - round(50.5) = 50. Only a y past the bottom, such as 120, fires
    // OnVolumeBelowMinimum; 110 itself does not.
    void placeKnobClampsAndReports_data() {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("knobTop");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("belowMinimum");
        QTest::newRow("top") << 3 << 3 << 100 << 0;
        QTest::newRow("above the top") << 1 << 3 << 100 << 0;
        QTest::newRow("bottom") << 110 << 110 << 0 << 0;
        QTest::newRow("below the bottom") << 120 << 110 << 0 << 1;
        QTest::newRow("middle") << 57 << 57 << 50 << 0;
    }
    void placeKnobClampsAndReports() {
        QFETCH(int, y);
        QFETCH(int, knobTop);
        QFETCH(int, percent);
        QFETCH(int, belowMinimum);
        TVolumeForm form;
        int below = 0;
        form.OnVolumeBelowMinimum = [&](QObject *) { ++below; };
        form.PlaceKnob(y);
        QCOMPARE(form.TrackBtn->y(), knobTop);
        QCOMPARE(form.Volume, percent);
        QCOMPARE(form.lbHint->text(), QString::number(percent) + "%");
        QCOMPARE(below, belowMinimum);
    }

    // The knob starts at 61, which by the mapping above is 100 - round(58 * 100 / 107) = 46 %.
    void layoutAtCreation() {
        TVolumeForm form;
        QCOMPARE(form.size(), QSize(40, 150));
        QCOMPARE(form.pnlFloor->geometry(), QRect(10, 24, 20, 122));
        QCOMPARE(form.imgBarBG->y(), 6);
        QCOMPARE(form.imgBarBG->height(), 110);
        QCOMPARE(form.imgPross->y(), 61);
        QCOMPARE(form.TrackBtn->geometry().size(), QSize(10, 10));
        QCOMPARE(form.TrackBtn->y(), 61);
    }

    void draggingTheKnobSetsTheVolume() {
        TVolumeForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        int changes = 0;
        form.OnVolumeChange = [&](QObject *) { ++changes; };
        form.SetVolume(50);
        // Resetting here keeps the SetVolume call's own notification out of the drag count.
        changes = 0;
        // Press 4 px into the knob, move it 30 px down, release.
        QTest::mousePress(form.TrackBtn, Qt::LeftButton, {}, QPoint(5, 4));
        // A move event is built by hand so that it carries the left button as held, which the drag
        // needs; its local y of 34, less the 4 px grab offset, moves the knob from 57 down 30 px
        // to 87.
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 34), form.TrackBtn->mapToGlobal(QPointF(5, 34)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.TrackBtn, &move);
        QCOMPARE(form.TrackBtn->y(), 87);
        // Moving alone must not notify; OnVolumeChange fires only on release, once.
        QCOMPARE(changes, 0);
        QTest::mouseRelease(form.TrackBtn, Qt::LeftButton, {}, QPoint(5, 4));
        QCOMPARE(changes, 1);
        QCOMPARE(form.Volume, 100 - qRound(84 * 100.0 / 107));
    }

    void clickOnTheBarJumpsThere() {
        TVolumeForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        int changes = 0;
        form.OnVolumeChange = [&](QObject *) { ++changes; };
        // The clicked y within the bar becomes the knob's top directly, so y 30 gives 30 and a
        // volume of 75.
        QTest::mouseClick(form.imgBarBG, Qt::LeftButton, {}, QPoint(2, 30));
        QCOMPARE(form.TrackBtn->y(), 30);
        QCOMPARE(form.Volume, 75);  // 100 - round(27 * 100 / 107 = 25.2)
        QCOMPARE(changes, 1);
    }

    void hidingRecordsTheMoment() {
        TVolumeForm form;
        // HiddenAt stays null until the form is first hidden.
        QVERIFY(form.HiddenAt.isNull());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QDateTime before = QDateTime::currentDateTime();
        form.hide();
        QVERIFY(form.HiddenAt >= before);
    }
};

QTEST_MAIN(TestVolumeForm)
#include "tst_volumeform.moc"
