// tests/support/xvfb_run.h
// Runs tests that need a real X server: the test command runs offscreen, so a test there starts an Xvfb server and
// runs its own executable again on it with the xcb platform, limited to the tests that need the server.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

namespace korvex::testing {

struct XvfbRun {
    QString skipped;  // why nothing ran (no Xvfb here), else empty
    QString failed;   // what went wrong with the server or the run, else empty
    QString output;   // the run's own output, errors included
    int exit_code = -1;
};

// This executable again with `filter`, under a fresh Xvfb server; `env` adds to or replaces the environment.
// The limit only guards a hang.
inline XvfbRun run_under_xvfb(const QString& filter, const QProcessEnvironment& env = {}, int limit_ms = 240000)
{
    XvfbRun run;
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) {
        run.skipped = "Xvfb is not installed";
        return run;
    }
    // The server picks a free display itself and names it on its output: no race with other test runs.
    QProcess server;
    server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (!server.waitForStarted(30000)) {
        run.failed = "Xvfb did not start";
        return run;
    }
    QByteArray display;
    while (!display.contains('\n') && server.waitForReadyRead(30000))
        display += server.readAllStandardOutput();
    if (display.trimmed().isEmpty()) {
        run.failed = "Xvfb named no display: " + QString::fromUtf8(server.readAllStandardError());
        server.kill();
        server.waitForFinished(30000);
        return run;
    }

    QProcessEnvironment child_env = QProcessEnvironment::systemEnvironment();
    child_env.insert("DISPLAY", ":" + QString::fromLatin1(display.trimmed()));
    child_env.insert("QT_QPA_PLATFORM", "xcb");
    child_env.remove("XAUTHORITY");  // the server was started without access control
    for (const QString& key : env.keys())
        child_env.insert(key, env.value(key));
    QProcess child;
    child.setProcessEnvironment(child_env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter, "--gtest_brief=1"});
    const bool finished = child.waitForFinished(limit_ms);
    if (!finished) {
        child.kill();
        child.waitForFinished(30000);
    }
    run.output = QString::fromUtf8(child.readAll());
    server.terminate();
    if (!server.waitForFinished(30000)) {
        server.kill();
        server.waitForFinished(30000);
    }
    if (!finished)
        run.failed = "the run under Xvfb did not end";
    else if (child.exitStatus() != QProcess::NormalExit)
        run.failed = "the run under Xvfb crashed";
    run.exit_code = child.exitCode();
    return run;
}

}  // namespace korvex::testing
