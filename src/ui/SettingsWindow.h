#pragma once

#include "app/SettingsTab.h"
#include "ui/GeneralSettings.h"

#include <QWidget>

class AppModel;
class AppearanceSettings;
class FitsContent;
class QTabWidget;
class ThemeStore;

// The settings window: General, Servers and Appearance on tabs. The shown tab
// is the model's settingsTab, so it reopens where the user left it; the
// window is as tall as the shown page and titled like its tab. Every choice
// applies at once, so Escape only closes it.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    SettingsWindow(AppModel* model, GeneralSettings::Hooks hooks, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    QWidget* page(SettingsTab tab) const;
    // The scrolling frame of a page, as tall as its content up to a cap.
    FitsContent* fits(SettingsTab tab) const;
    GeneralSettings* general() const { return m_general; }
    AppearanceSettings* appearance() const { return m_appearance; }

    static QString title(SettingsTab tab);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showTab();
    void fitToPage();

    AppModel* m_model;
    QTabWidget* m_tabs;
    GeneralSettings* m_general;
    AppearanceSettings* m_appearance;
    QList<QWidget*> m_pages;
    QList<FitsContent*> m_fits;
};
