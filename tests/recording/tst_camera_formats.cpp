// The settings dialog's plain logic: camera format lists from hand-made media types, the
// nearest format, the picture presets and their texts.

#include "recording/CameraFormats.h"
#include "recording/VideoPresets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// I420 is built from its FourCC. H264 is an alias so the cases read alike.
const GUID I420 = FourCCGuid(MakeFourCC('I', '4', '2', '0'));
const GUID H264 = MEDIASUBTYPE_H264;

// One media type to build: its subtype and its frame width and height.
struct Size {
    GUID subtype;
    int width;
    int height;
};

// Keeps the order of sizes, so a type's position in the vector is the format index that the
// entries report.
std::vector<AM_MEDIA_TYPE> Types(const std::vector<Size> &sizes) {
    std::vector<AM_MEDIA_TYPE> types;
    for (const Size &size : sizes) types.push_back(MakeVideoType(size.subtype, size.width, size.height, 16));
    return types;
}

// The text an entry is expected to have: the key, 64 spaces, "=" and the format index.
// EntryTextIsByteExact checks that EntryText produces this form.
std::string Padded(const std::string &key, int index) {
    return key + std::string(64, ' ') + "=" + std::to_string(index);
}

// Collects the entry texts in list order, so a whole case compares as one vector.
std::vector<std::string> Texts(const TCameraFormatList &list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.Count(); ++i) texts.push_back(list.At(i).Text.toStdString());
    return texts;
}

// --- Entries from media types -------------------------------------------------------------

struct ListCase {
    const char *name;
    std::vector<AM_MEDIA_TYPE> types;
    std::vector<std::string> expected;
};

class FormatListFromTypes : public ::testing::TestWithParam<ListCase> {};

TEST_P(FormatListFromTypes, ListsTheRunOfTheChosenSubtype) {
    EXPECT_EQ(Texts(TCameraFormatList::FromMediaTypes(GetParam().types)), GetParam().expected);
}

// Gives the type at position a zero-filled format block of the given size and format type, so the
// case can check which headers the list accepts.
std::vector<AM_MEDIA_TYPE> WithFormatBlock(std::vector<AM_MEDIA_TYPE> types, size_t position, const GUID &formatType,
                                           ULONG size) {
    std::vector<BYTE> block(size);
    types[position].formattype = formatType;
    types[position].SetFormat(block.data(), size);
    // A larger block keeps the real header at its start, so only the size says it is wrong.
    if (size >= sizeof(VIDEOINFOHEADER)) {
        auto *header = reinterpret_cast<VIDEOINFOHEADER *>(types[position].pbFormat);
        header->bmiHeader.biWidth = 320;
        header->bmiHeader.biHeight = 240;
    }
    return types;
}

// YUV is chosen first, then RGB, then MJPG. Only the first unbroken run of the chosen subtype is
// listed: a different subtype ends the run, even another YUV one. Sizes wider than any preset and
// repeated sizes are dropped, the repeat keeping its first index. A negative height counts as its
// absolute value. The wide limit lies between 640*424 and 640*425. When no type is usable, a
// single text names the last type's subtype and has no index.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatListFromTypes,
    ::testing::Values(
        ListCase{
            "WiderThanEveryPresetLeftOut",
            Types({{MEDIASUBTYPE_YUY2, 640, 480}, {MEDIASUBTYPE_YUY2, 1280, 720}, {MEDIASUBTYPE_YUY2, 1920, 1080}}),
            {Padded("640*480  (4:3)", 0), Padded("1280*720  (宽屏)", 1)}},
        ListCase{"YuvRunAfterMjpg",
                 Types({{MEDIASUBTYPE_MJPG, 640, 480},
                        {MEDIASUBTYPE_MJPG, 800, 600},
                        {MEDIASUBTYPE_MJPG, 1024, 768},
                        {MEDIASUBTYPE_YUY2, 640, 480},
                        {MEDIASUBTYPE_YUY2, 320, 240},
                        {MEDIASUBTYPE_MJPG, 1280, 720},
                        {MEDIASUBTYPE_YUY2, 800, 600}}),
                 {Padded("640*480  (4:3)", 3), Padded("320*240  (4:3)", 4)}},
        ListCase{"FirstYuvWinsOverALaterOne",
                 Types({{MEDIASUBTYPE_RGB24, 640, 480}, {I420, 352, 288}, {MEDIASUBTYPE_YUY2, 640, 480}}),
                 {Padded("352*288  (4:3)", 1)}},
        ListCase{"RgbWhenNoYuv",
                 Types({{MEDIASUBTYPE_MJPG, 640, 480}, {MEDIASUBTYPE_RGB24, 640, 360}, {MEDIASUBTYPE_RGB24, 320, 240}}),
                 {Padded("640*360  (宽屏)", 1), Padded("320*240  (4:3)", 2)}},
        ListCase{"MjpgLast",
                 Types({{H264, 640, 480}, {MEDIASUBTYPE_MJPG, 800, 450}, {MEDIASUBTYPE_MJPG, 1024, 768}}),
                 {Padded("800*450  (宽屏)", 1), Padded("1024*768  (4:3)", 2)}},
        ListCase{"RepeatedSizeListedOnce",
                 Types({{MEDIASUBTYPE_YUY2, 640, 480}, {MEDIASUBTYPE_YUY2, 640, 480}, {MEDIASUBTYPE_YUY2, 1280, 1024}}),
                 {Padded("640*480  (4:3)", 0), Padded("1280*1024  (4:3)", 2)}},
        ListCase{"AspectLimitIsWide",
                 Types({{MEDIASUBTYPE_YUY2, 640, 424}, {MEDIASUBTYPE_YUY2, 640, 425}, {MEDIASUBTYPE_YUY2, 640, -360}}),
                 {Padded("640*424  (宽屏)", 0), Padded("640*425  (4:3)", 1), Padded("640*360  (宽屏)", 2)}},
        ListCase{"OnlyPlainVideoHeadersOfTheRightSize",
                 WithFormatBlock(WithFormatBlock(Types({{MEDIASUBTYPE_YUY2, 640, 480},
                                                        {MEDIASUBTYPE_YUY2, 800, 600},
                                                        {MEDIASUBTYPE_YUY2, 1024, 768}}),
                                                 0, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2)),
                                 1, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) + 4),
                 {Padded("1024*768  (4:3)", 2)}},
        ListCase{"NoUsableSubtypeNamesTheLastOne",
                 Types({{MEDIASUBTYPE_H264, 640, 480}, {MakeGuid("{00000000-1111-2222-3333-444455556666}"), 640, 480}}),
                 {"{00000000-1111-2222-3333-444455556666}不符合采集需求"}},
        ListCase{"NoTypesNoEntry", {}, {}}),
    [](const ::testing::TestParamInfo<ListCase> &info) { return std::string(info.param.name); });

// MJPG at index 0 is passed over for the YUY2 run, so the list has two entries. Entry 1 keeps
// media-type index 2. EntryOfFormat maps a media-type index to an entry position and gives -1 for
// index 0, which is not listed.
TEST(FormatList, EntriesKnowTheirFormat) {
    const TCameraFormatList list = TCameraFormatList::FromMediaTypes(
        Types({{MEDIASUBTYPE_MJPG, 640, 480}, {MEDIASUBTYPE_YUY2, 640, 480}, {MEDIASUBTYPE_YUY2, 1280, 720}}));
    ASSERT_EQ(list.Count(), 2);
    ASSERT_TRUE(list.At(1).Info);
    EXPECT_EQ(list.At(1).Info->Width, 1280);
    EXPECT_EQ(list.At(1).Info->Height, 720);
    EXPECT_EQ(list.At(1).Info->Index, 2);
    EXPECT_FALSE(list.At(1).Info->Is4B3);
    EXPECT_TRUE(list.At(0).Info->Is4B3);
    EXPECT_EQ(list.EntryOfFormat(2), 1);
    EXPECT_EQ(list.EntryOfFormat(0), -1);

    // A list with no usable subtype still has its one text entry, but that entry has no format
    // info.
    const TCameraFormatList unusable = TCameraFormatList::FromMediaTypes(Types({{H264, 640, 480}}));
    ASSERT_EQ(unusable.Count(), 1);
    EXPECT_FALSE(unusable.At(0).Info);
}

// The wide label is compared as raw UTF-8 bytes, so any change in spacing or encoding fails the
// test.
TEST(FormatList, EntryTextIsByteExact) {
    const QString text = TCameraFormatList::EntryText(1280, 720, 17);
    EXPECT_EQ(text.toUtf8(), QByteArray("1280*720  (\xE5\xAE\xBD\xE5\xB1\x8F)") + QByteArray(64, ' ') + "=17");
    EXPECT_EQ(TCameraFormatList::EntryText(640, 480, 0).toUtf8(),
              QByteArray("640*480  (4:3)") + QByteArray(64, ' ') + "=0");
}

struct IndexCase {
    const char *text;
    int index;
};

class FormatIndexOfText : public ::testing::TestWithParam<IndexCase> {};

// Only digits right after the first "=" are read, at most four: "x=123456" gives 1234. "a=b=3"
// gives -1 because a letter follows the first "=", and text without digits after an "=" gives -1.
TEST_P(FormatIndexOfText, ReadsUpToFourCharactersAfterTheFirstEquals) {
    EXPECT_EQ(TCameraFormatList::FormatIndexOfText(QString::fromUtf8(GetParam().text)), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatIndexOfText,
                         ::testing::Values(IndexCase{"640*480  (4:3)    =12", 12}, IndexCase{"=7", 7},
                                           IndexCase{"x=123456", 1234}, IndexCase{"no index here", -1},
                                           IndexCase{"a=b=3", -1}, IndexCase{"x=", -1},
                                           IndexCase{"{E436EB7D-524F-11CE-9F53-0020AF0BA770}不符合采集需求", -1}));

// --- Nearest format -----------------------------------------------------------------------

struct NearestCase {
    const char *name;
    std::vector<AM_MEDIA_TYPE> types;
    int width;
    int height;
    int expected;
};

class NearestFormat : public ::testing::TestWithParam<NearestCase> {};

// The result is an entry position, or -1 if none is usable. Entries of the target's aspect are
// tried first, and all entries only when none has it. For the 800*450 target, 320*180 wins over
// 800*600 because it is wide. For 720*540, 640*480 and 800*600 both differ by 80*60, so the first
// one wins.
TEST_P(NearestFormat, PrefersTheTargetsAspectThenAll) {
    const NearestCase &c = GetParam();
    EXPECT_EQ(TCameraFormatList::FromMediaTypes(c.types).Nearest(c.width, c.height), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NearestFormat,
    ::testing::Values(
        NearestCase{
            "WideTargetTakesTheWideEntry",
            Types({{MEDIASUBTYPE_YUY2, 640, 480}, {MEDIASUBTYPE_YUY2, 1280, 720}, {MEDIASUBTYPE_YUY2, 1920, 1080}}),
            1280, 720, 1},
        NearestCase{"WideTargetPrefersAFarWideEntry",
                    Types({{MEDIASUBTYPE_YUY2, 800, 600}, {MEDIASUBTYPE_YUY2, 320, 180}}), 800, 450, 1},
        NearestCase{"StandardTargetTakesTheStandardEntry",
                    Types({{MEDIASUBTYPE_YUY2, 640, 480}, {MEDIASUBTYPE_YUY2, 1280, 720}}), 1024, 768, 0},
        NearestCase{"NoEntryOfTheAspectLooksAtAll",
                    Types({{MEDIASUBTYPE_YUY2, 640, 480}, {MEDIASUBTYPE_YUY2, 1024, 768}}), 1280, 720, 1},
        NearestCase{"FirstOnTies", Types({{MEDIASUBTYPE_YUY2, 640, 480}, {MEDIASUBTYPE_YUY2, 800, 600}}), 720, 540, 0},
        NearestCase{"UnusableEntryNeverChosen", Types({{H264, 640, 480}}), 640, 480, -1},
        NearestCase{"EmptyList", {}, 640, 480, -1}),
    [](const ::testing::TestParamInfo<NearestCase> &info) { return std::string(info.param.name); });

// --- Presets --------------------------------------------------------------------------------

struct PresetCase {
    bool is4B3;
    int quality;
    int row;
    int width;
    int height;
    int kbitRate;
    const char *qualityText;
    const char *summary;
};

class Presets : public ::testing::TestWithParam<PresetCase> {};

// Row maps 4:3 qualities 0 to 2 to rows 0 to 2, and wide ones to rows 3 to 5. The wide quality 7
// lands on row 3. Each row supplies a size, a rate in kbit and its two texts.
TEST_P(Presets, RowSizeRateAndTexts) {
    const PresetCase &c = GetParam();
    const int row = TVideoPresets::Row(c.is4B3, c.quality);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(TVideoPresets::At(row).Width, c.width);
    EXPECT_EQ(TVideoPresets::At(row).Height, c.height);
    EXPECT_EQ(TVideoPresets::At(row).KBitRate, c.kbitRate);
    EXPECT_EQ(TVideoPresets::QualityText(row).toUtf8(), QByteArray(c.qualityText));
    EXPECT_EQ(TVideoPresets::Summary(row).toUtf8(), QByteArray(c.summary));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Presets,
    ::testing::Values(
        PresetCase{true, 0, 0, 640, 480, 500, "流畅  (分辨率:640*480, 码流:500KBs)", "640*480, 20帧率, 500KBs码流"},
        PresetCase{true, 1, 1, 800, 600, 1000, "高清  (分辨率:800*600, 码流:1MBs)", "800*600, 20帧率, 1MBs码流"},
        PresetCase{true, 2, 2, 1024, 768, 2000, "超清  (分辨率:1024*768, 码流:2MBs)", "1024*768, 20帧率, 2MBs码流"},
        PresetCase{false, 0, 3, 640, 360, 500, "流畅  (分辨率:640*360, 码流:500KBs)", "640*360, 20帧率, 500KBs码流"},
        PresetCase{false, 1, 4, 800, 450, 1000, "高清  (分辨率:800*450, 码流:1MBs)", "800*450, 20帧率, 1MBs码流"},
        PresetCase{false, 2, 5, 1280, 720, 2000, "超清  (分辨率:1280*720, 码流:2MBs)", "1280*720, 20帧率, 2MBs码流"},
        PresetCase{false, 7, 3, 640, 360, 500, "流畅  (分辨率:640*360, 码流:500KBs)", "640*360, 20帧率, 500KBs码流"}));

// Rates below 1000 are shown in KBs. From 1000 up they are shown in whole MBs, so 1500 shows as
// 1MBs. Rows -1 and 6 lie outside the table and still give a width of 640.
TEST(Presets, BitRateText) {
    EXPECT_EQ(TVideoPresets::BitRateText(500), QStringLiteral("500KBs"));
    EXPECT_EQ(TVideoPresets::BitRateText(999), QStringLiteral("999KBs"));
    EXPECT_EQ(TVideoPresets::BitRateText(1000), QStringLiteral("1MBs"));
    EXPECT_EQ(TVideoPresets::BitRateText(1500), QStringLiteral("1MBs"));
    EXPECT_EQ(TVideoPresets::BitRateText(2000), QStringLiteral("2MBs"));
    EXPECT_EQ(TVideoPresets::At(-1).Width, 640);
    EXPECT_EQ(TVideoPresets::At(6).Width, 640);
}

}  // namespace
