#pragma once
// The slide pictures of a lesson on disk: "幻灯片<n>.bmp" in the pictures folder (the
// program's "ppt" folder). A new export is written beside the folder and replaces it whole
// only when every slide was written, so a failed import leaves the previous lesson's pictures
// as they were and a shorter lesson leaves none of a longer one behind.

#include "compat/office/Office.h"

#include <QImage>
#include <QString>

#include <functional>

// Slides are rendered as wide as the presentation panel shows them.
inline constexpr int kSlidePictureWidth = 800;

// "幻灯片<n>.bmp".
QString SlidePictureName(int n);

// The title a slide is listed with: the text without leading and trailing control characters
// and blanks, "无标题" when the slide has no title or it is empty.
QString SlideDisplayTitle(bool hasTitle, const QString &text);

// Exports every slide of `presentation` into `folder`, calling `onSlide` after each picture
// is written (on the calling thread). Raises office::EOfficeError naming the step and file;
// `folder` is then untouched.
void ExportSlidePictures(office::IPresentation &presentation, const QString &folder,
                         const office::IPresentation::TSlideHandler &onSlide, const office::TCancelFlag *cancel);
