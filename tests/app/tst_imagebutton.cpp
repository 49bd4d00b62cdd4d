/*
 * Tests for the picture button. Each test compares what the button paints with the skin picture it
 * should show, for the normal, hot, pressed and disabled states, its caption, an index past the
 * picture list, and its size, click signal and hint.
 */
#include "app/ImageButton.h"
#include "app/Skin.h"

#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

// Converted to the same premultiplied format as Grabbed, so the two images compare pixel for
// pixel.
QImage Rendered(const QString &path, QSize size) {
    return Skin::Picture(path, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// What the button paints, without a window background behind it.
QImage Grabbed(TImageButton &button) {
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    // A transparent start means any non-clear pixel was painted by the button.
    image.fill(Qt::transparent);
    button.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

void Enter(TImageButton &button) {
    // Entering the button makes it hot without a real mouse.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&button, &enter);
}

// Whether some pixel of the button's middle row band is lighter (or darker) than the limit.
bool MiddleHasGrey(const QImage &image, bool lighterThan, int limit) {
    // Scans the middle third of rows and middle half of columns. For a 90×28 button that is rows 9
    // to 17 and columns 22 to 66.
    for (int y = image.height() / 3; y < image.height() * 2 / 3; ++y)
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            const int grey = qGray(image.pixel(x, y));
            if (lighterThan ? grey > limit : grey < limit) return true;
        }
    return false;
}

}  // namespace

class TestImageButton : public QObject {
    Q_OBJECT

private slots:
    void showsThePictureOfItsState_data() {
        QTest::addColumn<QList<int>>("indices");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("shown");
        const QList<int> plain{0, 1, 2};
        // A marked button uses picture 2 in both normal and hot, and picture 0 when pressed.
        const QList<int> marked{2, 2, 0};
        QTest::newRow("normal") << plain << "normal" << 0;
        QTest::newRow("hot") << plain << "hot" << 1;
        QTest::newRow("pressed") << plain << "pressed" << 2;
        // Each row sets three indices and a state. The state picks which index is shown: the
        // pressed index wins when down, and the hot index while entered.
        QTest::newRow("marked normal") << marked << "normal" << 2;
        QTest::newRow("marked hot") << marked << "hot" << 2;
        QTest::newRow("marked pressed") << marked << "pressed" << 0;
        // The microphone's muted set 4, 5, 6 shows 5 when hot.
        QTest::newRow("muted microphone") << QList<int>{4, 5, 6} << "hot" << 5;
    }
    void showsThePictureOfItsState() {
        QFETCH(QList<int>, indices);
        QFETCH(QString, state);
        QFETCH(int, shown);
        TImageButton button(nullptr, Skin::MicrophonePictures());
        button.SetPictureIndices(indices[0], indices[1], indices[2]);
        QCOMPARE(button.NormalIndex(), indices[0]);
        QCOMPARE(button.HotIndex(), indices[1]);
        QCOMPARE(button.PressedIndex(), indices[2]);
        if (state == "hot") Enter(button);
        if (state == "pressed") button.setDown(true);
        QCOMPARE(button.ShownIndex(), shown);
        // The painted pixels must equal the chosen skin picture exactly.
        QCOMPARE(Grabbed(button), Rendered(button.Pictures()[shown], button.size()));
    }

    void leavingEndsTheHotLook() {
        TImageButton button(nullptr, Skin::ButtonPictures("history"));
        Enter(button);
        QVERIFY(button.Hot());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
        // After leaving, the normal index is shown again.
        QCOMPARE(button.ShownIndex(), 0);
        QCOMPARE(Grabbed(button), Rendered(button.Pictures()[0], button.size()));
    }

    void takesTheSizeOfItsPictures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::newRow("source") << "source" << QSize(90, 28);
        QTest::newRow("title bar") << "title_close" << QSize(30, 27);
        QTest::newRow("record") << "record_start" << QSize(40, 40);
        QTest::newRow("bottom bar") << "setting" << QSize(31, 32);
    }
    void takesTheSizeOfItsPictures() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        TImageButton button(nullptr, Skin::ButtonPictures(name));
        // The button takes its size from its pictures, not from a layout.
        QCOMPARE(button.size(), size);
    }

    void disabledLookIsTheNormalPictureGreyed() {
        TImageButton button(nullptr, Skin::ButtonPictures("source"));
        button.SetPictureIndices(2, 2, 0);
        const QImage enabled = Grabbed(button);
        button.setEnabled(false);
        const QImage disabled = Grabbed(button);
        QVERIFY(disabled != enabled);
        for (int y = 0; y < disabled.height(); ++y)
            for (int x = 0; x < disabled.width(); ++x) {
                const QRgb pixel = disabled.pixel(x, y);
                // Every pixel of the disabled look has equal red, green and blue, so it is fully
                // grey.
                QVERIFY2(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel),
                         qPrintable(QStringLiteral("colour at %1,%2").arg(x).arg(y)));
            }
        // Neither hover nor a press changes the disabled look.
        Enter(button);
        button.setDown(true);
        QCOMPARE(Grabbed(button), disabled);
    }

    void clickEmitsOnlyWhenEnabled() {
        TImageButton button(nullptr, Skin::ButtonPictures("record_start"));
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        button.setEnabled(false);
        QTest::mouseClick(&button, Qt::LeftButton);
        // A click on the disabled button adds no signal, so the count stays at 1.
        QCOMPARE(clicked.count(), 1);
    }

    void captionContrastsWithThePicture() {
        TImageButton button(nullptr, Skin::ButtonPictures("source"));
        const QImage bare = Grabbed(button);
        button.setText(QStringLiteral("高拍仪+老师"));
        const QImage captioned = Grabbed(button);
        QVERIFY(captioned != bare);
        // On the light normal picture some middle pixel is darker than grey 110.
        QVERIFY(MiddleHasGrey(captioned, false, 110));  // dark text on white
        button.SetPictureIndices(2, 2, 0);
        const QImage marked = Grabbed(button);
        // On the marked picture some middle pixel is lighter than grey 220.
        QVERIFY(MiddleHasGrey(marked, true, 220));  // white text on blue
    }

    void indexOutsideTheListShowsNothing() {
        TImageButton button(nullptr, Skin::ButtonPictures("import"));
        // Index 7 lies past the list, so the normal look paints nothing and every pixel stays
        // clear.
        button.SetPictureIndices(7, 1, 2);
        const QImage image = Grabbed(button);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) QCOMPARE(qAlpha(image.pixel(x, y)), 0);
    }

    void hintIsTheToolTip() {
        TImageButton button(nullptr, Skin::ButtonPictures("record_start"));
        // The hint and the tool tip are one value.
        button.SetHint(QStringLiteral("开始录制"));
        QCOMPARE(button.toolTip(), QStringLiteral("开始录制"));
        QCOMPARE(button.Hint(), QStringLiteral("开始录制"));
    }
};

// The moc include is needed because the test class with Q_OBJECT is declared in this file.
QTEST_MAIN(TestImageButton)
#include "tst_imagebutton.moc"
