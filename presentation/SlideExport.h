#pragma once
// The slide pictures of a lesson on disk: "幻灯片<n>.bmp" in the pictures folder (the
// program's "ppt" folder). A new export is written into a private folder inside it first and
// the pictures move in only when every slide was rendered, so a failed import leaves the
// previous lesson's pictures as they were. Only files named as the export names its pictures
// are replaced or removed (a shorter lesson leaves none of a longer one behind); everything
// else in the folder stays, and a link in it is replaced itself, never followed.

#include "compat/office/Office.h"

#include <QImage>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Slides are rendered as wide as the presentation panel shows them.
inline constexpr int kSlidePictureWidth = 800;

// "幻灯片<n>.bmp".
QString SlidePictureName(int n);
// n for a name the export gives its pictures; none for any other name.
std::optional<int> SlidePictureNumber(const QString &fileName);

// The title a slide is listed with: the text without leading and trailing control characters
// and blanks, "无标题" when the slide has no title or it is empty.
QString SlideDisplayTitle(bool hasTitle, const QString &text);

struct TExportedSlides {
    int count = 0;
    // The slides whose picture could not be written into the folder, by number; the lesson
    // keeps them in memory instead.
    QMap<int, QImage> unsaved;
    QStringList errors;  // why, one line for each of them
};

// Called after each picture is rendered and written (or kept, see TExportedSlides::unsaved),
// on the calling thread.
using TExportedSlideHandler = std::function<void(int n, const QImage &picture)>;

// Exports every slide of `presentation` into `folder`. Raises office::EOfficeError naming
// the step and file when a slide cannot be rendered or the folder cannot be written at all;
// `folder` is then untouched.
TExportedSlides ExportSlidePictures(office::IPresentation &presentation, const QString &folder,
                                    const TExportedSlideHandler &onSlide, const office::TCancelFlag *cancel);
