#include "private_temp.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Widgets tests never need a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const korvex::testing::PrivateTemp temp;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
