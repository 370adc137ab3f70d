// The body of a window test program's main: one QApplication, on the
// offscreen platform when nothing else is set, with fades and delays scaled
// to nothing and English loaded; the leak check once the application and
// its threads are gone.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>

#include "UIPlatform/Texts.h"
#include "UIPlatform/Timing.h"
#include "support/TestSupport.h"

namespace velmora::test {

inline int RunOffscreenWindowTests(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        velmora::ui::SetDurationScale(0);
        velmora::ui::texts::LoadLanguage("en");
        result = RUN_ALL_TESTS();
        QThreadPool::globalInstance()->waitForDone();
    }
    CheckLeaksOnceThreadsSettle();
    return result;
}

}  // namespace velmora::test
