/*
 * Keeps the chosen theme id and whether the system accent key is unset, and signals when either
 * changes. The id is written through to the user defaults; the flag is only read from there, again
 * after a change of its key or a theme change event.
 */
#include "app/ThemeStore.h"

#include "app/UserDefaults.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
const QString accentKey = QStringLiteral("appearance.accent");
const QString systemAccentKey = QStringLiteral("AppleAccentColor");
}

ThemeStore& ThemeStore::shared()
{
    static ThemeStore* instance = [] {
        auto* store = new ThemeStore;
        store->setParent(QCoreApplication::instance());
        return store;
    }();
    return *instance;
}

ThemeStore::ThemeStore()
    : m_macIsMulticolor(readMulticolor())
{
    if (qEnvironmentVariableIsSet("APP_ACCENT"))
        m_themeID = qEnvironmentVariable("APP_ACCENT");
    else
        m_themeID = UserDefaults::shared().string(accentKey).value_or(QStringLiteral("system"));
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key == systemAccentKey)
            refreshMulticolor();
    });
    // The desktop announces new colours to every window as a theme change.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

ThemeStore::~ThemeStore()
{
    // The instance is already null when the store is deleted as a child of the application being
    // destroyed.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void ThemeStore::setThemeID(const QString& id)
{
    const bool changed = id != m_themeID;
    m_themeID = id;
    // The member is set before this write, which notifies at once, so a listener to the defaults
    // already sees the new id here.
    UserDefaults::shared().setValue(accentKey, id);
    if (changed)
        Q_EMIT themeIDChanged();
}

void ThemeStore::refreshMulticolor()
{
    const bool multicolor = readMulticolor();
    // One desktop change can arrive once per window; this lets just the first that finds a
    // difference notify.
    if (multicolor == m_macIsMulticolor)
        return;
    m_macIsMulticolor = multicolor;
    Q_EMIT macIsMulticolorChanged();
}

bool ThemeStore::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ThemeChange)
        refreshMulticolor();
    // The base returns false, so the watched object still gets the event.
    return QObject::eventFilter(watched, event);
}

bool ThemeStore::readMulticolor()
{
    return !UserDefaults::shared().value(systemAccentKey).isValid();
}
