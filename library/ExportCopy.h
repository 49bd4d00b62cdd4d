#pragma once

#include <QString>

// Whether two paths name the same file, however they are spelled (links, "./", "//"). False
// when either does not exist.
bool SameFile(const QString &first, const QString &second);

// Copies `source` over `target`: the copy is written to a temporary file beside the target
// and replaces it only when complete, so a failed copy (full disk, read-only folder) leaves
// no partial file and an existing target as it was. Empty text on success, else the reason.
// Safe on any thread.
QString CopyReplacing(const QString &source, const QString &target);
