#pragma once

// The six pictures a lesson can record. The number is also the switcher's layout for it: 1 to 3
// show one input, 4 and 5 put camera 1 over a full picture, 6 shows the pen board.
enum class SourceId : int {
    None = -1,
    Camera1 = 1,
    Camera2 = 2,
    Presentation = 3,
    PresentationWithCamera = 4,
    DocumentWithCamera = 5,
    PenBoard = 6,
};

inline constexpr SourceId kFirstSource = SourceId::Camera1;
inline constexpr SourceId kLastSource = SourceId::PenBoard;
