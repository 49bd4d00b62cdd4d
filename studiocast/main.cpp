/*
 * Starts the program in a fixed order. The crash reporter comes before the application object. The
 * data module must start before the windows, or the program exits with 0. A failure while creating
 * windows is reported and returns 1. The windows are destroyed before the data module.
 */
#include "app/Application.h"
#include "studiocast/ApplicationWindows.h"
#include "app/CrashReport.h"
#include "app/DataModule.h"
#include "app/ErrorHandler.h"
#include "app/Termination.h"
#include "platform/login/Teacher.h"

#include <memory>

int main(int argc, char *argv[]) {
    InstallCrashReporter();
    TApplication application(argc, argv);
    InstallTerminationHandler();

    auto dataModule = std::make_unique<TRDM>(DataFolder(ExecutableFolder()), RuntimeFolder());
    if (!dataModule->Started) {
        dataModule.reset();
        return 0;
    }

    // The signed-in teacher: empty until a sign-in, read by the windows that show the teacher.
    TTeacher teacher;
    try {
        CreateApplicationWindows(*dataModule, teacher);
    } catch (...) {
        ReportCurrentException();
        DestroyApplicationWindows();
        return 1;
    }
    // A termination requested during start-up skips the event loop but still tears down in order.
    const int result = TerminationRequested() ? 0 : TApplication::exec();
    DestroyApplicationWindows();
    dataModule.reset();
    return result;
}
