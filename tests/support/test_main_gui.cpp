#include "private_temp.h"

#include <QApplication>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler qt_default_handler = nullptr;

// A themed glyph the code asks for but the icon set lacks shows as an empty icon and only a warning; make it a
// failure of the test that built the widget.
void fail_on_missing_glyph(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QStringLiteral("Cannot open file")) && message.contains(QStringLiteral("/icons/color/")))
        ADD_FAILURE() << "missing glyph: " << message.toStdString();
    if (qt_default_handler != nullptr)
        qt_default_handler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv)
{
    // Widgets tests never need a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const korvex::testing::PrivateTemp temp;
    QApplication app(argc, argv);
    qt_default_handler = qInstallMessageHandler(fail_on_missing_glyph);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Quit as the program does, so aboutToQuit stops background threads (preview workers still making thumbnails
    // of a test's views) before the application and the statics they use go away.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return result;
}
