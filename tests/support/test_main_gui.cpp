#include "private_temp.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Widgets tests never need a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const korvex::testing::PrivateTemp temp;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Quit as the program does, so aboutToQuit stops background threads (preview workers still making thumbnails
    // of a test's views) before the application and the statics they use go away.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return result;
}
