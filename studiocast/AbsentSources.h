#pragma once

// The presentation and pen board as they are where the program has no such source: their
// panels are there, they are never available, and their preview inputs stay black.

#include "capture/SourcePanels.h"

#include <memory>

std::unique_ptr<TPresentationSource> CreateAbsentPresentation(QWidget *parent);
std::unique_ptr<TPenBoardSource> CreateAbsentPenBoard(QWidget *parent);
