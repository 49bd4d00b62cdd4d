/*
 * Builds the normal, hot and pressed picture paths of a board button in that order, and pins a
 * chosen button to its pressed picture.
 */
#include "penboard/BoardPictures.h"

#include "app/ImageButton.h"

QStringList BoardPictures(const QString &name, const QString &folder) {
    QStringList pictures;
    for (const char *state : {"normal", "hot", "pressed"})
        pictures << folder + name + QLatin1Char('_') + QLatin1String(state) + QStringLiteral(".svg");
    return pictures;
}

void SetSelectedLook(TImageButton *button, bool selected) {
    if (selected) button->SetPictureIndices(2, 2, 2);
    else button->SetPictureIndices(0, 1, 2);
}
