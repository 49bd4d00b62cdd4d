#pragma once
// Small presentations the tests make themselves: a flat ODP written here (coloured slides,
// each with a title placeholder or without one), converted by the real LibreOffice into the
// format a test needs.

#include <QColor>
#include <QString>

#include <vector>

struct TDeckSlide {
    QColor background;
    QString title;         // the title placeholder's text
    bool hasTitle = true;  // false: only a plain text box, no title placeholder
};

// The five-slide lesson: Latin and Chinese titles, one slide without a title placeholder,
// one whose title is blanks.
std::vector<TDeckSlide> StandardDeck();
// `count` slides in turning colours, titled "Slide page n" (LibreOffice renames such titles
// in its own slide names, the file keeps them).
std::vector<TDeckSlide> NumberedDeck(int count);

// Writes the flat ODP of `slides` (16:9, or 4:3 when `fourByThree`) to `path`.
void WriteFlatOdp(const QString &path, const std::vector<TDeckSlide> &slides, bool fourByThree = false);

// Converts `source` with LibreOffice into `format` ("pptx", "odp", "ppt") in `outDir`, with
// the private `profileDir`; returns the new file's path. Raises office::EOfficeError.
QString ConvertDeck(const QString &source, const QString &format, const QString &outDir, const QString &profileDir);

// How many running processes name `needle` (a profile or work folder) on their command line.
int ProcessesMentioning(const QString &needle);
