#pragma once

#include "support/FreshProcess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// A virtual X server on a free display, stopped by its pid.
class Xvfb {
public:
    Xvfb()
    {
        // -displayfd picks a free display and writes its number to standard output.
        m_process.start(QStringLiteral("Xvfb"), { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                    QStringLiteral("0"), QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"),
                                                    QStringLiteral("tcp"), QStringLiteral("-s"), QStringLiteral("0") });
        if (!m_process.waitForStarted(10'000))
            return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(20'000)) {
        }
        const QString number = QString::fromUtf8(m_process.readLine()).trimmed();
        if (!number.isEmpty())
            m_display = QLatin1Char(':') + number;
    }
    ~Xvfb()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5'000))
            m_process.kill();
        m_process.waitForFinished(5'000);
    }

    const QString& display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// A window manager on an X display, for as long as the object lives; none
// when the desktop has none installed.
class WindowManager {
public:
    explicit WindowManager(const QString& display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        // On a busy machine the manager now and then fails to open a display
        // that has just announced itself; another start gets it.
        for (int start = 0; start < 3 && !m_ready && clock.elapsed() < 60'000; ++start)
            manage(environment, clock);
    }
    ~WindowManager()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5'000))
            m_process.kill();
        m_process.waitForFinished(5'000);
    }

    // What the manager said, for a failure message.
    QString output() { return m_output + QString::fromLocal8Bit(m_process.readAll()); }

    // Running and managing the display.
    bool isRunning() const { return m_ready && m_process.state() == QProcess::Running; }

private:
    void manage(const QProcessEnvironment& environment, const QElapsedTimer& clock)
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
        m_output += QString::fromLocal8Bit(m_process.readAll());
        m_process.start(QStringLiteral("openbox"), {});
        if (!m_process.waitForStarted(10'000))
            return;
        // A window mapped while the manager is still taking the display over
        // can be lost and never shown: wait until it announces its desktops.
        while (m_process.state() == QProcess::Running && clock.elapsed() < 60'000) {
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start(QStringLiteral("xdotool"), { QStringLiteral("get_desktop") });
            if (probe.waitForFinished(10'000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
                m_ready = true;
                return;
            }
            m_process.waitForFinished(20);
        }
    }

    QProcess m_process;
    QString m_output;
    bool m_ready = false;
};

// In the child: true. In the parent: runs the current test in a fresh process
// on a virtual X display managed by openbox, and answers false; the test is
// skipped where Xvfb, xdotool or openbox is missing.
inline bool runUnderX()
{
    if (isFreshProcess())
        return true;
    for (const char* tool : { "Xvfb", "xdotool", "openbox" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            [] { GTEST_SKIP() << "needs Xvfb, xdotool and openbox"; }();
            return false;
        }
    }
    Xvfb server;
    EXPECT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    if (server.display().isEmpty())
        return false;
    WindowManager manager(server.display());
    EXPECT_TRUE(manager.isRunning()) << "the window manager did not take the display: " << manager.output().toStdString();
    if (!manager.isRunning())
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    runInFreshProcess(environment);
    return false;
}
