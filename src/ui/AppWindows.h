#pragma once

#include "ui/AboutWindow.h"
#include "ui/GeneralSettings.h"
#include "ui/SettingsWindow.h"

#include <QObject>
#include <QPointer>

class AppModel;

// The settings and About windows beside the main window: one of each, made
// on first use, shown and raised when asked again.
class AppWindows : public QObject {
    Q_OBJECT
public:
    struct Setup {
        AboutWindow::Info about;
        GeneralSettings::Hooks general;
    };

    // Both windows belong to `owner` (the main window) and close with it.
    AppWindows(AppModel* model, QWidget* owner, Setup setup);

    SettingsWindow* showSettings();
    AboutWindow* showAbout();
    SettingsWindow* settings() const { return m_settings; }
    AboutWindow* about() const { return m_about; }

private:
    AppModel* m_model;
    QWidget* m_owner;
    Setup m_setup;
    QPointer<SettingsWindow> m_settings;
    QPointer<AboutWindow> m_about;
};
