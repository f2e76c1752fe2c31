#pragma once

#include "ui/AboutWindow.h"

#include <QObject>
#include <QPointer>

class AppModel;

// The windows beside the main window: one of each, made on first use, shown
// and raised when asked again.
class AppWindows : public QObject {
    Q_OBJECT
public:
    struct Setup {
        AboutWindow::Info about;
    };

    // The windows belong to `owner` (the main window) and close with it.
    AppWindows(AppModel* model, QWidget* owner, Setup setup);

    AboutWindow* showAbout();
    AboutWindow* about() const { return m_about; }

private:
    AppModel* m_model;
    QWidget* m_owner;
    Setup m_setup;
    QPointer<AboutWindow> m_about;
};
