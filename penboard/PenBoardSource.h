#pragma once
// The pen board as the main window's picture source.

#include "FramePenDraw.h"

#include "capture/SourcePanels.h"

#include <memory>

// The board panel (902 × 582) on `parent`. takePhoto opens the photo form with the board's
// camera views (the photo button does nothing without it).
std::unique_ptr<TPenBoardSource> CreatePenBoardSource(TMainWindowHost &host, QWidget *parent,
                                                      TFramePenDraw::TPhotoTaker takePhoto = {});
