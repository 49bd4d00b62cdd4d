#pragma once

#include <QString>

// Whether a running process has this executable: its file name or its whole path equals
// `name`, without regard to case.
bool IsProcessRunning(const QString &name);
