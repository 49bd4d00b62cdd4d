// The settings dialog's choices without widgets: devices found again, formats read for the
// chosen cameras, OK writing the settings, Cancel restoring them.

#include "SettingsTestCameras.h"

#include "tests/support/CaughtMessageBoxes.h"

#include "app/SettingIni.h"
#include "recording/SettingsEditor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Slot = TSettingsEditor::TCameraSlot;

// CameraA and CameraB share a name and differ only in Id. This lets tests tell finding a camera by
// identity apart from finding it by name.
const TCaptureDevice CameraA{QStringLiteral("USB Camera"), QStringLiteral("@device:pnp:v4l2:usb-1")};
const TCaptureDevice CameraB{QStringLiteral("USB Camera"), QStringLiteral("@device:pnp:v4l2:usb-2")};
const TCaptureDevice Visualizer{QStringLiteral("Document Camera"), QStringLiteral("@device:pnp:v4l2:usb-3")};
const TCaptureDevice Microphone{QStringLiteral("Built-in Microphone"), QStringLiteral("@device:pulse:mic")};

// Fixture for one editor over a temporary folder. Members are built in declaration order: m_folder
// first, so its path exists before m_appPath, the settings file and the editor are made from it.
// The editor comes after the settings and the camera types it is constructed from.
class SettingsEditorTest : public ::testing::Test {
protected:
    QTemporaryDir m_folder;
    // The trailing '/' lets file names such as Setting.ini be appended directly. The record folder
    // cases also expect paths built as m_appPath plus a relative name.
    QString m_appPath = m_folder.path() + u'/';
    TSettingIni m_settings{m_appPath + QStringLiteral("Setting.ini"), m_appPath};
    TTestCameraTypes m_cameraTypes;
    // Collects the texts of message boxes instead of showing them, so tests can compare exact
    // messages. Clear() empties it between cases.
    sc::test::CaughtMessageBoxes m_messages;
    // The editor is constructed before SetUp fills the camera types. The tests therefore rely on
    // formats being read when cameras are opened or chosen, not at construction;
    // CamerasWithoutUsableFormats also adds types after construction.
    TSettingsEditor m_editor{m_settings, m_cameraTypes, m_appPath};

    void SetUp() override {
        // A camera with MJPG first and its YUY2 sizes after it, one with 16:9 sizes, one with
        // 4:3 sizes only.
        m_cameraTypes.types[CameraA.Id] = TestTypes({{MEDIASUBTYPE_MJPG, 1280, 720},
                                                     {MEDIASUBTYPE_YUY2, 640, 480},
                                                     {MEDIASUBTYPE_YUY2, 800, 600},
                                                     {MEDIASUBTYPE_YUY2, 1024, 768}});
        m_cameraTypes.types[CameraB.Id] =
            TestTypes({{MEDIASUBTYPE_YUY2, 640, 480}, {MEDIASUBTYPE_YUY2, 1280, 720}, {MEDIASUBTYPE_YUY2, 1920, 1080}});
        // The document camera offers MJPG only, and none of its sizes is 800 × 600.
        m_cameraTypes.types[Visualizer.Id] = TestTypes({{MEDIASUBTYPE_MJPG, 320, 240}, {MEDIASUBTYPE_MJPG, 1024, 768}});
    }

    // Tests that do not care about microphones get exactly one, so Mcf can be 1.
    void OpenWith(std::vector<TCaptureDevice> cameras, std::vector<TCaptureDevice> microphones = {Microphone}) {
        m_editor.Open(std::move(cameras), std::move(microphones));
    }
};

// Cam1 and Cam2 are 1-based positions in the camera list, and 0 means none. Cam1Type and Cam2Type
// index the camera's full type list. Example: {CameraA} gives Cam1 1 with type 2, which is
// CameraA's 800 × 600 YUY2 entry. {CameraA, Visualizer} gives Cam2Type 1, Visualizer's 1024 × 768,
// the nearer of its two sizes. CameraB as the first camera gives type 0, its 640 × 480.
TEST_F(SettingsEditorTest, FirstStartTakesTheFirstDevicesAndStoresTheirNearestFormats) {
    struct Case {
        std::vector<TCaptureDevice> cameras;
        std::vector<TCaptureDevice> microphones;
        int cam1, cam1Type, cam2, cam2Type, mcf;
    };
    // The default picture is 4:3 高清, 800 × 600.
    const Case cases[] = {
        {{}, {}, 0, 0, 0, 0, 0},
        {{CameraA}, {Microphone}, 1, 2, 0, 0, 1},
        {{CameraA, Visualizer}, {}, 1, 2, 2, 1, 0},
        {{CameraB, Visualizer, CameraA}, {Microphone}, 1, 0, 2, 1, 1},
    };
    for (const Case &c : cases) {
        // Each case builds its own settings and editor, so the fixture's m_settings and m_editor
        // stay untouched.
        TSettingIni fresh(m_appPath + QStringLiteral("Fresh.ini"), m_appPath);
        TSettingsEditor firstStart(fresh, m_cameraTypes, m_appPath);
        firstStart.Open(c.cameras, c.microphones);
        firstStart.ChooseFirstDevices();
        ASSERT_TRUE(firstStart.Accept());
        SCOPED_TRACE(c.cameras.size());
        EXPECT_EQ(fresh.Cam1, c.cam1);
        EXPECT_EQ(fresh.Cam1Type, c.cam1Type);
        EXPECT_EQ(fresh.Cam2, c.cam2);
        EXPECT_EQ(fresh.Cam2Type, c.cam2Type);
        EXPECT_EQ(fresh.Mcf, c.mcf);
        // An empty slot stores an empty Id and the name "空" rather than an empty name.
        EXPECT_EQ(fresh.Cam1Id, c.cam1 ? c.cameras[0].Id : QString());
        EXPECT_EQ(fresh.Cam2Name, c.cam2 ? c.cameras[1].Name : QStringLiteral("空"));
    }
    // No case may show a box, including the one with no devices at all.
    EXPECT_TRUE(m_messages.texts.isEmpty()) << m_messages.texts.join(u'|').toStdString();
}

// The cases are consistent with VideoIndex being the quality for 4:3 and the quality plus 3 for
// 16:9. Cam1Type is camera B's nearest format. Example: 4:3 with quality 1 gives 800 × 600 and
// type 0 (640 × 480); 16:9 with quality 2 gives 1280 × 720 and type 1.
TEST_F(SettingsEditorTest, OkWritesThePresetAndTheNearestFormat) {
    struct Case {
        bool is4B3;
        int quality;
        int videoIndex, width, height, kbitRate, cam1Type;
    };
    // Camera B offers 640×480, 1280×720 and 1920×1080 (left out).
    const Case cases[] = {
        {true, 1, 1, 800, 600, 1000, 0},
        {false, 2, 5, 1280, 720, 2000, 1},
        {false, 0, 3, 640, 360, 500, 1},
        {true, 2, 2, 1024, 768, 2000, 0},
    };
    for (const Case &c : cases) {
        // Set before every opening so camera B is found by identity at position 2, whatever an
        // earlier case left.
        m_settings.Cam1Id = CameraB.Id;
        OpenWith({CameraA, CameraB});
        m_editor.SetIs4B3(c.is4B3);
        m_editor.SetQuality(c.quality);
        ASSERT_TRUE(m_editor.Accept());
        SCOPED_TRACE(c.videoIndex);
        EXPECT_EQ(m_settings.Cam1, 2);
        EXPECT_EQ(m_settings.VideoIndex, c.videoIndex);
        EXPECT_EQ(m_settings.VideoWidth, c.width);
        EXPECT_EQ(m_settings.VideoHeight, c.height);
        EXPECT_EQ(m_settings.VideoKBitRate, c.kbitRate);
        EXPECT_EQ(m_settings.VideoQuality, c.quality);
        EXPECT_EQ(m_settings.Is4B3, c.is4B3);
        EXPECT_EQ(m_settings.Cam1Type, c.cam1Type);
        // Frame rate, audio bit rate and sample rate do not depend on the aspect or quality
        // chosen.
        EXPECT_EQ(m_settings.VideoFramesPerSec, 20);
        EXPECT_EQ(m_settings.AudioKBitRate, 96);
        EXPECT_EQ(m_settings.McfSamplesPerSec, 44100);
        EXPECT_TRUE(m_editor.Confirmed());
    }
}

// Camera A's list shows only its three YUY2 types, its type indices 1 to 3, so the entry is the
// stored type minus one. A stored type that is not listed falls back to entry 0: the MJPG index 0,
// the negative -1 and the out-of-range 99.
TEST_F(SettingsEditorTest, OpeningReadsTheStoredCamerasFormatsAndSelectsTheStoredOne) {
    struct Case {
        int storedType;
        int entry;
    };
    // Camera A lists its YUY2 run: formats 1, 2, 3.
    for (const Case &c : {Case{2, 1}, Case{3, 2}, Case{-1, 0}, Case{99, 0}, Case{0, 0}}) {
        m_settings.Cam1 = 1;
        m_settings.Cam1Name = CameraA.Name;
        m_settings.Cam1Id = CameraA.Id;
        m_settings.Cam1Type = c.storedType;
        OpenWith({CameraA});
        SCOPED_TRACE(c.storedType);
        ASSERT_EQ(m_editor.Formats(Slot::Camera).Count(), 3);
        EXPECT_EQ(m_editor.FormatEntry(Slot::Camera), c.entry);
        // With no document camera stored, its slot lists nothing and selects -1.
        EXPECT_EQ(m_editor.Formats(Slot::DocumentCamera).Count(), 0);
        EXPECT_EQ(m_editor.FormatEntry(Slot::DocumentCamera), -1);
    }
}

// ChooseCamera writes the new Id into the settings at once. Cancel must therefore undo it, or the
// next opening would find camera B again. Type 3 is an index into camera A's types; camera B's
// index for 1280 × 720 would be 1.
TEST_F(SettingsEditorTest, AFormatOfAnotherCameraIsNeverStored) {
    m_settings.Cam1Id = CameraA.Id;
    OpenWith({CameraA, CameraB});
    m_editor.ChooseCamera(Slot::Camera, 2);
    EXPECT_EQ(m_settings.Cam1Id, CameraB.Id);  // at once, as the list changes
    m_editor.Cancel();

    // The next opening lists camera A's formats again, not those of the camera last chosen.
    OpenWith({CameraA, CameraB});
    m_editor.SetIs4B3(false);
    m_editor.SetQuality(2);
    ASSERT_TRUE(m_editor.Accept());
    EXPECT_EQ(m_settings.Cam1, 1);
    EXPECT_EQ(m_settings.Cam1Type, 3);  // camera A's 1024×768: its widest
}

// Choosing writes through to the settings: Visualizer at 3 with its type 0, and CameraA moving to
// the document camera slot. Cancel puts back every stored camera field, including the empty
// document camera slot.
TEST_F(SettingsEditorTest, CancelRestoresTheCameraSettings) {
    m_settings.Cam1 = 1;
    m_settings.Cam1Type = 3;
    m_settings.Cam1Name = CameraA.Name;
    m_settings.Cam1Id = CameraA.Id;
    OpenWith({CameraA, CameraB, Visualizer});
    m_editor.ChooseCamera(Slot::Camera, 3);
    m_editor.ChooseCamera(Slot::DocumentCamera, 1);
    EXPECT_EQ(m_settings.Cam1, 3);
    EXPECT_EQ(m_settings.Cam1Type, 0);
    EXPECT_EQ(m_settings.Cam1Name, Visualizer.Name);
    EXPECT_EQ(m_settings.Cam2Id, CameraA.Id);

    m_editor.Cancel();
    EXPECT_EQ(m_settings.Cam1, 1);
    EXPECT_EQ(m_settings.Cam1Type, 3);
    EXPECT_EQ(m_settings.Cam1Name, CameraA.Name);
    EXPECT_EQ(m_settings.Cam1Id, CameraA.Id);
    EXPECT_EQ(m_settings.Cam2, 0);
    EXPECT_EQ(m_settings.Cam2Name, QStringLiteral("空"));
    EXPECT_TRUE(m_settings.Cam2Id.isEmpty());
    EXPECT_FALSE(m_editor.Confirmed());
    EXPECT_FALSE(m_editor.DevicesChanged());
}

// The list is {CameraB, Visualizer}. A stored Id wins wherever the camera now sits. A stored Id
// that is not listed gives 0 even though the name matches. Without an Id, the stored position is
// kept only if the name at it agrees. A position past the list gives 0.
TEST_F(SettingsEditorTest, CamerasAreFoundAgainByIdentityElseByPositionAndName) {
    struct Case {
        const char *what;
        int cam;
        QString name;
        QString id;
        int position;
    };
    const Case cases[] = {
        {"same model, second one, moved to the front", 2, CameraB.Name, CameraB.Id, 1},
        {"identity gone although the name is listed", 1, CameraA.Name, CameraA.Id, 0},
        {"older file: position and name agree", 2, Visualizer.Name, QString(), 2},
        {"older file: another name at the position", 1, QStringLiteral("Other"), QString(), 0},
        {"older file: position beyond the list", 5, CameraB.Name, QString(), 0},
    };
    for (const Case &c : cases) {
        m_settings.Cam1 = c.cam;
        m_settings.Cam1Name = c.name;
        m_settings.Cam1Id = c.id;
        OpenWith({CameraB, Visualizer});
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m_editor.CameraPosition(Slot::Camera), c.position);
        EXPECT_EQ(m_settings.Cam1, c.position);
        // Cameras() is 0-based while positions are 1-based, hence the -1. Position 0 stores the
        // empty-slot name.
        EXPECT_EQ(m_settings.Cam1Name,
                  c.position ? m_editor.Cameras()[size_t(c.position) - 1].Name : QStringLiteral("空"));
    }
}

// Both cameras have the same name, so only their Ids keep them apart when the order changes.
TEST_F(SettingsEditorTest, TwoCamerasOfOneModelAreBothUsable) {
    OpenWith({CameraA, CameraB});
    m_editor.ChooseCamera(Slot::Camera, 2);
    m_editor.ChooseCamera(Slot::DocumentCamera, 1);
    ASSERT_TRUE(m_editor.Accept());
    EXPECT_EQ(m_settings.Cam1Id, CameraB.Id);
    EXPECT_EQ(m_settings.Cam2Id, CameraA.Id);

    // Plugged in the other way round: each is found again by where it is plugged in.
    OpenWith({CameraB, CameraA});
    EXPECT_EQ(m_editor.CameraPosition(Slot::Camera), 1);
    EXPECT_EQ(m_editor.CameraPosition(Slot::DocumentCamera), 2);
    EXPECT_TRUE(m_messages.texts.isEmpty());
}

// Choosing a device already held by the other slot shows one message naming the slot that holds
// it. The first slot keeps the device, and the second stays empty with no formats.
TEST_F(SettingsEditorTest, ADeviceCannotServeBothLists) {
    struct Case {
        Slot first;
        Slot second;
        const char *message;
    };
    for (const Case &c : {Case{Slot::Camera, Slot::DocumentCamera, "该设备已被摄像头选中！请选择其他设备"},
                          Case{Slot::DocumentCamera, Slot::Camera, "该设备已被高拍仪选中！请选择其他设备"}}) {
        m_messages.Clear();
        OpenWith({CameraA, CameraB});
        m_editor.ChooseCamera(c.first, 2);
        m_editor.ChooseCamera(c.second, 2);
        EXPECT_EQ(m_messages.texts, QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(m_editor.CameraPosition(c.first), 2);
        EXPECT_EQ(m_editor.CameraPosition(c.second), 0);
        EXPECT_EQ(m_editor.Formats(c.second).Count(), 0);
        m_editor.Cancel();
    }
}

// Three kinds of unusable camera. "silent" has no type entry at all and is refused as
// incompatible. "broken" is refused with a message naming the device. "encoder" only has an
// unknown subtype and is kept.
TEST_F(SettingsEditorTest, CamerasWithoutUsableFormats) {
    const TCaptureDevice silent{QStringLiteral("No Types"), QStringLiteral("@device:pnp:none")};
    const TCaptureDevice encoder{QStringLiteral("H264 Only"), QStringLiteral("@device:pnp:h264")};
    const TCaptureDevice broken{QStringLiteral("Broken"), QStringLiteral("@device:pnp:broken")};
    m_cameraTypes.types[encoder.Id] = TestTypes({{MEDIASUBTYPE_H264, 1280, 720}});
    m_cameraTypes.broken << broken.Id;
    OpenWith({silent, encoder, broken});

    m_editor.ChooseCamera(Slot::Camera, 1);
    EXPECT_EQ(m_messages.texts, QStringList{QStringLiteral("该设备不兼容！请选择其他设备")});
    EXPECT_EQ(m_editor.CameraPosition(Slot::Camera), 0);
    // A refused choice also leaves the stored position at 0.
    EXPECT_EQ(m_settings.Cam1, 0);

    m_messages.Clear();
    m_editor.ChooseCamera(Slot::Camera, 3);
    ASSERT_EQ(m_messages.texts.size(), 1);
    EXPECT_TRUE(m_messages.texts[0].contains(QStringLiteral("读取摄像头格式 Broken")))
        << m_messages.texts[0].toStdString();
    EXPECT_EQ(m_editor.CameraPosition(Slot::Camera), 0);

    // A camera with an unknown subtype lists one entry and stays chosen; it is stored with
    // its first format rather than without one.
    m_messages.Clear();
    m_editor.ChooseCamera(Slot::Camera, 2);
    EXPECT_TRUE(m_messages.texts.isEmpty());
    ASSERT_EQ(m_editor.Formats(Slot::Camera).Count(), 1);
    EXPECT_TRUE(m_editor.Formats(Slot::Camera).At(0).Text.endsWith(QStringLiteral("不符合采集需求")));
    ASSERT_TRUE(m_editor.Accept());
    EXPECT_EQ(m_settings.Cam1, 2);
    EXPECT_EQ(m_settings.Cam1Type, 0);
    EXPECT_EQ(m_settings.Cam2Type, 0);  // no document camera: no format, and still not −1
}

// Stored values outside the editor's lists are corrected on opening. Quality 7 becomes 1 and is
// written back to the settings. Mcf 4 with one microphone gives 0, while Mcf 1 gives 1. An audio
// rate of 192 gives entry 2, and 100 gives entry 0. PPTPlayType 0 gives 0, and 3 gives 1.
TEST_F(SettingsEditorTest, OpeningPlacesTheOtherChoices) {
    m_settings.VideoQuality = 7;
    m_settings.Mcf = 4;
    m_settings.Audio = 9;
    m_settings.AudioKBitRate = 192;
    m_settings.PPTPlayType = 0;
    m_settings.Is4B3 = false;
    OpenWith({CameraA});
    EXPECT_EQ(m_editor.Quality(), 1);  // 高清
    EXPECT_EQ(m_settings.VideoQuality, 1);
    EXPECT_EQ(m_editor.Microphone(), 0);
    EXPECT_EQ(m_editor.SampleRate(), 0);
    EXPECT_EQ(m_editor.AudioKBitRateEntry(), 2);
    EXPECT_EQ(m_editor.PlayType(), 0);
    EXPECT_FALSE(m_editor.Is4B3());
    EXPECT_EQ(m_editor.Row(), 4);

    m_settings.VideoQuality = 2;
    m_settings.Mcf = 1;
    m_settings.AudioKBitRate = 100;
    m_settings.PPTPlayType = 3;
    OpenWith({CameraA});
    EXPECT_EQ(m_editor.Quality(), 2);
    EXPECT_EQ(m_editor.Microphone(), 1);
    EXPECT_EQ(m_editor.AudioKBitRateEntry(), 0);
    EXPECT_EQ(m_editor.PlayType(), 1);
}

// Every case starts from the same stored devices, aspect and quality. Only then does
// DevicesChanged after Accept reflect the one change the case makes. Choosing the camera already
// in place counts as no change.
TEST_F(SettingsEditorTest, DevicesChangedOnlyForDevicesAspectAndQuality) {
    struct Case {
        const char *what;
        std::function<void(TSettingsEditor &)> change;
        bool changed;
    };
    const Case cases[] = {
        {"nothing", [](TSettingsEditor &) {}, false},
        {"camera", [](TSettingsEditor &e) { e.ChooseCamera(Slot::Camera, 2); }, true},
        {"document camera", [](TSettingsEditor &e) { e.ChooseCamera(Slot::DocumentCamera, 2); }, true},
        {"camera chosen again", [](TSettingsEditor &e) { e.ChooseCamera(Slot::Camera, 1); }, false},
        {"microphone", [](TSettingsEditor &e) { e.SetMicrophone(0); }, true},
        {"aspect", [](TSettingsEditor &e) { e.SetIs4B3(false); }, true},
        {"quality", [](TSettingsEditor &e) { e.SetQuality(2); }, true},
        {"play mode", [](TSettingsEditor &e) { e.SetPlayType(0); }, false},
        {"sampling rate", [](TSettingsEditor &e) { e.SetSampleRate(2); }, false},
        {"folder", [](TSettingsEditor &e) { e.SetRecordDirText(QStringLiteral("other")); }, false},
    };
    for (const Case &c : cases) {
        m_settings.Cam1Id = CameraA.Id;
        m_settings.Cam2Id.clear();
        m_settings.Mcf = 1;
        m_settings.Is4B3 = true;
        m_settings.VideoQuality = 1;
        OpenWith({CameraA, CameraB});
        c.change(m_editor);
        ASSERT_TRUE(m_editor.Accept());
        EXPECT_EQ(m_editor.DevicesChanged(), c.changed) << c.what;
    }
}

// A typed folder is trimmed, resolved against m_appPath when relative, and has repeated separators
// and "." or ".." steps removed. It is stored with one trailing '/'. Example: "  lessons/2024  "
// is stored as m_appPath + "lessons/2024/". The root "/" stays as it is.
TEST_F(SettingsEditorTest, RecordFolderIsStoredAbsoluteWithOneSeparatorAndMade) {
    struct Case {
        QString typed;
        QString stored;
    };
    const Case cases[] = {
        {QStringLiteral("lessons"), m_appPath + QStringLiteral("lessons/")},
        {QStringLiteral("  lessons/2024  "), m_appPath + QStringLiteral("lessons/2024/")},
        {m_appPath + QStringLiteral("a//b///"), m_appPath + QStringLiteral("a/b/")},
        {m_appPath + QStringLiteral("c/./d/../e"), m_appPath + QStringLiteral("c/e/")},
        {QStringLiteral("/"), QStringLiteral("/")},
    };
    for (const Case &c : cases) {
        OpenWith({});
        m_editor.SetRecordDirText(c.typed);
        ASSERT_TRUE(m_editor.Accept()) << c.typed.toStdString();
        EXPECT_EQ(m_settings.RecordDir, c.stored);
        // The folder must also exist on disk after Accept.
        EXPECT_TRUE(QFileInfo(c.stored).isDir());
    }
    EXPECT_TRUE(m_messages.texts.isEmpty());
}

// A plain file is created first. It serves both as a path that is not a folder and as a parent
// under which no folder can be made.
TEST_F(SettingsEditorTest, RecordFolderThatCannotBeUsedIsRefusedAndNothingChanges) {
    QFile plain(m_appPath + QStringLiteral("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString before = m_settings.RecordDir;
    struct Case {
        QString typed;
        QString message;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("请填写录制文件目录，或点击右侧按钮选择保存文件夹")},
        {QStringLiteral("   "), QStringLiteral("请填写录制文件目录，或点击右侧按钮选择保存文件夹")},
        {m_appPath + QStringLiteral("plain"),
         QStringLiteral("录制文件目录不是文件夹：") + m_appPath + QStringLiteral("plain")},
        {m_appPath + QStringLiteral("plain/sub"),
         QStringLiteral("无法创建录制文件目录：") + m_appPath + QStringLiteral("plain/sub")},
    };
    for (const Case &c : cases) {
        m_messages.Clear();
        m_settings.VideoQuality = 1;
        OpenWith({});
        // A quality change in the same edit proves that a refused folder stops Accept from writing
        // anything at all.
        m_editor.SetQuality(2);
        m_editor.SetRecordDirText(c.typed);
        EXPECT_FALSE(m_editor.Accept());
        EXPECT_EQ(m_messages.texts, QStringList{c.message});
        EXPECT_EQ(m_settings.RecordDir, before);
        EXPECT_EQ(m_settings.VideoQuality, 1);
        EXPECT_FALSE(m_editor.Confirmed());
    }
}

}  // namespace
