#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Ends the program on SIGTERM and SIGHUP (a logout, a kill) the way Quit does,
// so edit sessions and transfers stop in order. The handler only writes to a
// pipe; `quit` runs on the main thread. One per process; the default handlers
// come back when it goes.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> m_quit;
    QSocketNotifier* m_notifier = nullptr;
};
