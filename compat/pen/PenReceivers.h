#pragma once
// The receiver record names its window by a 32-bit handle; these are handed out for the
// program's own objects. The layer posts the receiver's message as a QEvent of that type.

#include <QObject>

#include <cstdint>

namespace pen {

// The handle of the object (a new one at the first call); it stops naming the object when
// the object is destroyed.
uint32_t WindowHandleOf(QObject *object);

}  // namespace pen
