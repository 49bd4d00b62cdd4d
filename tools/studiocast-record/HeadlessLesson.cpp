/*
 * Gives the headless view a Sleep that blocks the calling thread.
 */
#include "HeadlessLesson.h"

#include <chrono>
#include <thread>

void THeadlessLessonView::Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
