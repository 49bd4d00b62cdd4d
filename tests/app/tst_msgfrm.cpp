/*
 * A Qt Test suite for the TMsnForm pop-up created by ShowMsn. It covers the title and band colours
 * for each kind, plain-text display of the message, sizing, the timer-driven slide in, stay and
 * slide out, hover and click handling, and the list of open notifications. The tests call the tick
 * slots directly instead of waiting on the event loop, and read the public timers and Counter to
 * check state. cleanup deletes every notification left open after each test, and main then checks
 * that one left open is freed together with the QApplication.
 */
#include "app/MsgFrm.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <cstdio>

namespace {

// A short message used by most tests; it fits the default 276 by 50 size.
const QString Busy = QStringLiteral("录制中无法进行该操作！");

// Runs slide-in ticks until the slide-in timer stops; returns the step of every tick.
QList<int> SlideIn(TMsnForm &form) {
    QList<int> steps;
    while (form.tmrSlideIn.isActive() && steps.size() < 1000) {
        const int before = form.y();
        form.SlideInTick();
        steps << form.y() - before;
    }
    return steps;
}

// A notification that closes itself is freed by a deferred delete. This call delivers the pending
// ones without running an event loop.
void DeleteClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

class TestMsnForm : public QObject {
    Q_OBJECT

private slots:
    // Deleting a form also removes it from OpenNotifications, so each test starts with none open.
    void cleanup() { qDeleteAll(TMsnForm::OpenNotifications()); }

    void kindSetsTitleAndColours_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QColor>("gradientEnd");
        QTest::addColumn<QColor>("band200");
        // Kinds 0, 1 and 2 each have their own title and colours. Another kind, such as 7, gets
        // the title and colours of the last row.
        QTest::newRow("0") << 0 << "错误" << QColor(240, 128, 128) << QColor(250, 38, 199);
        QTest::newRow("1") << 1 << "提醒" << QColor(224, 240, 128) << QColor(255, 255, 199);
        QTest::newRow("2") << 2 << "系统消息" << QColor(147, 202, 242) << QColor(169, 252, 199);
        QTest::newRow("7") << 7 << "提示" << QColor(128, 224, 240) << QColor(169, 252, 199);
    }
    void kindSetsTitleAndColours() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QColor, gradientEnd);
        QFETCH(QColor, band200);
        TMsnForm *form = ShowMsn(Busy, std::uint8_t(kind));
        QCOMPARE(form->windowTitle(), title);
        QCOMPARE(TMsnForm::GradientColor(std::uint8_t(kind)), gradientEnd);
        QCOMPARE(TMsnForm::BandColor(std::uint8_t(kind), 200), band200);

        // Every row inside the frame shows the band that covers it; the label is transparent.
        form->lblMsg->setText(QString());
        const QImage image = form->grab().toImage();
        int band = 255;
        // Band 255 is at the top. For each row the loop steps down to the first band whose span
        // ends below that row, and the pixel must have that band's colour. The first and last rows
        // belong to the frame and are skipped.
        for (int y = 1; y < form->height() - 1; ++y) {
            while (TMsnForm::BandSpan(band, form->height()).second <= y) --band;
            QCOMPARE(QColor(image.pixel(5, y)), TMsnForm::BandColor(std::uint8_t(kind), band));
        }
        // The frame at the left edge is the grey 119, 119, 119.
        QCOMPARE(QColor(image.pixel(0, 25)), QColor(119, 119, 119));
    }

    void aNameFromOutsideIsShownAsItIs() {
        const QString name = QStringLiteral("<img src=/dev/zero> <b>摄像头</b>");
        TMsnForm *form = ShowMsn(name, 1);
        // PlainText means markup in a name coming from outside is never interpreted, so the img
        // tag loads nothing and the bold tags show literally.
        QCOMPARE(form->lblMsg->textFormat(), Qt::PlainText);
        QCOMPARE(form->lblMsg->text(), name);
    }
    void bandSpansRoundHalvesToEven_data() {
        QTest::addColumn<int>("band");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("bottom");
        QTest::newRow("255 is empty at the top") << 255 << 50 << 0 << 0;
        QTest::newRow("1 reaches the bottom") << 1 << 50 << 50 << 50;
        QTest::newRow("2 of 50") << 2 << 50 << 49 << 50;
        // At height 128 each band is half a row tall, so its edges fall on halves. These rows
        // check that 0.5 and 2.5 round down and 1.5 rounds up, each to the even neighbour.
        QTest::newRow("0.5 rounds to 0") << 254 << 128 << 0 << 1;
        QTest::newRow("1.5 rounds to 2") << 253 << 128 << 1 << 2;
        QTest::newRow("2.5 rounds to 2") << 250 << 128 << 2 << 3;
    }
    void bandSpansRoundHalvesToEven() {
        QFETCH(int, band);
        QFETCH(int, height);
        QFETCH(int, top);
        QFETCH(int, bottom);
        QCOMPARE(TMsnForm::BandSpan(band, height), std::make_pair(top, bottom));
    }

    void shortTextKeepsTheSizeLongTextGrows() {
        TMsnForm *shortForm = ShowMsn(Busy, 1);
        // A message that fits keeps the default 276 by 50 size, with the label filling the form
        // and a 15-pixel font.
        QCOMPARE(shortForm->size(), QSize(276, 50));
        QCOMPARE(shortForm->lblMsg->geometry(), QRect(0, 0, 276, 50));
        QCOMPARE(shortForm->lblMsg->font().pixelSize(), 15);

        TMsnForm *longForm = ShowMsn(Busy.repeated(6), 1);
        QVERIFY(longForm->height() > 50);
        QCOMPARE(longForm->width(), 276);
        QCOMPARE(longForm->lblMsg->height(), longForm->height());
        const QFontMetrics metrics(longForm->lblMsg->font());
        // A longer message makes the form as tall as the word-wrapped text at the fixed width,
        // measured with the label's own font.
        QCOMPARE(longForm->height(),
                 metrics.boundingRect(QRect(0, 0, 276, 1 << 20), Qt::AlignHCenter | Qt::TextWordWrap, Busy.repeated(6))
                     .height());
    }

    void slidesInAcceleratingAndStays() {
        TMsnForm *form = ShowMsn(Busy, 1);
        const QRect area = TMsnForm::WorkArea();
        // The form starts above the work area with one row showing (top - 50 + 1) and is centred
        // horizontally.
        QCOMPARE(form->y(), area.top() - 50 + 1);
        QCOMPARE(form->x(), (area.x() + area.width() - 276) / 2);
        QVERIFY(form->tmrSlideIn.isActive());
        QCOMPARE(form->tmrSlideIn.interval(), 15);
        QVERIFY(!form->testAttribute(Qt::WA_WState_Hidden));
        // Showing the form must not take focus: it is visible but not the active window.
        QVERIFY(!form->isActiveWindow());

        const QList<int> steps = SlideIn(*form);
        // The step grows by one every three or four ticks, so the slide accelerates. It stops once
        // the form's top reaches the work area, within one step of it.
        QCOMPARE(steps.mid(0, 12), (QList<int>{1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4}));
        QVERIFY(form->y() >= area.top());
        QVERIFY(form->y() < area.top() + steps.last());
        QVERIFY(form->tmrStay.isActive());
        QCOMPARE(form->tmrStay.interval(), 5000);
        // Counter equals the number of slide-in ticks, and the slide-out uses it to pick its first
        // step.
        QCOMPARE(form->Counter, steps.size());
    }

    void slidesOutDeceleratingAndFreesItself() {
        QPointer<TMsnForm> form = ShowMsn(Busy, 1);
        SlideIn(*form);
        const int counter = form->Counter;
        form->StartSlideOut();
        QVERIFY(form->tmrSlideOut.isActive());
        QVERIFY(!form->tmrStay.isActive());

        QList<int> steps;
        while (form && form->tmrSlideOut.isActive() && steps.size() < 1000) {
            const int before = form->y();
            form->SlideOutTick();
            steps << before - form->y();
        }
        // The first step, (Counter - 1) * 3 / 11 + 1, is followed by steps that never grow, so the
        // slide-out decelerates.
        QCOMPARE(steps.first(), (counter - 1) * 3 / 11 + 1);
        QVERIFY(std::is_sorted(steps.rbegin(), steps.rend()));
        // At the end the form is back at or above its starting position and hidden. It is freed
        // only when the deferred delete runs.
        QVERIFY(form->y() <= TMsnForm::WorkArea().top() - 50 + 1);
        QVERIFY(form->isHidden());
        DeleteClosed();
        QVERIFY(form.isNull());
        QVERIFY(TMsnForm::OpenNotifications().isEmpty());
    }

    void hoverHoldsTheSlideOut() {
        TMsnForm *form = ShowMsn(Busy, 1);
        SlideIn(*form);
        form->StartSlideOut();
        form->SlideOutTick();
        // Entering the form sets Hover, and while it is set the slide-out ticks leave the position
        // unchanged. Leaving lets the next tick move the form again.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(form, &enter);
        QVERIFY(form->Hover);
        const int held = form->y();
        for (int tick = 0; tick < 50; ++tick) form->SlideOutTick();
        QCOMPARE(form->y(), held);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(form, &leave);
        form->SlideOutTick();
        QVERIFY(form->y() < held);
    }

    void clickDuringSlideInStartsTheSlideOutFromThere() {
        TMsnForm *form = ShowMsn(Busy, 1);
        form->SlideInTick();
        form->SlideInTick();
        const int where = form->y();
        QTest::mouseClick(form->lblMsg, Qt::LeftButton);  // the message passes clicks on
        // A click during the slide-in stops the slide-in and stay timers and starts the slide-out
        // from the current position, without a jump.
        QTest::mouseClick(form, Qt::LeftButton);
        QVERIFY(!form->tmrSlideIn.isActive());
        QVERIFY(!form->tmrStay.isActive());
        QVERIFY(form->tmrSlideOut.isActive());
        QCOMPARE(form->y(), where);
    }

    void notificationsOverlapAndAreListed() {
        TMsnForm *first = ShowMsn(QStringLiteral("一"), 1);
        TMsnForm *second = ShowMsn(QStringLiteral("二"), 1);
        // A second notification opens at the same place, on top of the first. The list keeps them
        // in opening order and drops one when it is deleted.
        QCOMPARE(second->pos(), first->pos());
        QCOMPARE(TMsnForm::OpenNotifications(), (QList<TMsnForm *>{first, second}));
        delete first;
        QCOMPARE(TMsnForm::OpenNotifications(), QList<TMsnForm *>{second});
    }
};

// Notifications still open when the application object goes are freed with it.
int main(int argc, char **argv) {
    // QPointer clears itself when the form is destroyed, so it can be checked after the
    // QApplication is gone.
    QPointer<TMsnForm> leftOpen;
    int result = 0;
    {
        QApplication application(argc, argv);
        TestMsnForm test;
        result = QTest::qExec(&test, argc, argv);
        // Shown after the tests and never closed, so only the end of the application's life in
        // this block can free it.
        leftOpen = ShowMsn(Busy, 1);
    }
    if (!leftOpen.isNull() || !TMsnForm::OpenNotifications().isEmpty()) {
        std::fprintf(stderr, "FAIL: a notification outlived the application object\n");
        return 1;
    }
    return result;
}

#include "tst_msgfrm.moc"
