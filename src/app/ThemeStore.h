#pragma once

#include "app/Theme.h"

#include <QObject>
#include <QString>

// The one store of the chosen accent theme. Main thread only.
class ThemeStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString themeID READ themeID WRITE setThemeID NOTIFY themeIDChanged)
    Q_PROPERTY(bool macIsMulticolor READ macIsMulticolor NOTIFY macIsMulticolorChanged)

public:
    // Created on first use; lives as long as the application object.
    static ThemeStore& shared();

    // Starts from APP_ACCENT when the environment holds it (the empty value
    // too), else from "appearance.accent", else "system"; writes nothing.
    ThemeStore();
    ~ThemeStore() override;

    const QString& themeID() const { return m_themeID; }
    // Notifies on a change only, but writes "appearance.accent" on every assignment.
    void setThemeID(const QString& id);
    // True while the read-only key "AppleAccentColor" holds nothing.
    bool macIsMulticolor() const { return m_macIsMulticolor; }
    // The theme of themeID; the system theme for an id not in the table.
    const Theme& theme() const { return Theme::find(m_themeID); }

    // Reads "AppleAccentColor" again; the key changed or the desktop's colours did.
    void refreshMulticolor();

Q_SIGNALS:
    void themeIDChanged();
    void macIsMulticolorChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool readMulticolor();

    QString m_themeID;
    bool m_macIsMulticolor = true;
};
