#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>

class PaneModel;
class QLabel;
class QToolButton;

// Says that a ready pane's folder is still being listed, beside a button that
// stops the listing: "Loading…" once a listing has taken a moment, and on a
// server's pane "Waiting for the server…" once it has taken as long as a
// transfer row waits before saying so. Hidden while nothing is listed, and
// for a listing that comes at once. Main thread only.
class LoadingNote : public QWidget {
    Q_OBJECT
public:
    LoadingNote(PaneModel* pane, QWidget* parent = nullptr);

    // How long a listing runs before the note shows, and before it says that
    // it waits for the server.
    void setTimes(std::chrono::milliseconds shown, std::chrono::milliseconds waiting);
    QString text() const;
    QToolButton* stopButton() const { return m_stop; }

private:
    void follow();
    void waiting();

    PaneModel* m_pane;
    QLabel* m_text;
    QToolButton* m_stop;
    QTimer m_shown;
    QTimer m_waiting;
};
