#include "app/AppLanguage.h"

#include "app/UserDefaults.h"
#include "kit/RawValue.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {
const QString languagesKey = QStringLiteral("AppleLanguages");
}

QString AppLanguages::rawValue(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system: return QStringLiteral("system");
    case AppLanguage::de: return QStringLiteral("de");
    case AppLanguage::en: return QStringLiteral("en");
    }
    return {};
}

std::optional<AppLanguage> AppLanguages::fromRaw(const QString& raw)
{
    return caseWithRawValue({ AppLanguage::system, AppLanguage::de, AppLanguage::en }, &rawValue, raw);
}

QString AppLanguages::title(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system: return QCoreApplication::translate("AppLanguage", "System");
    case AppLanguage::de: return QStringLiteral("Deutsch");
    case AppLanguage::en: return QStringLiteral("English");
    }
    return {};
}

AppLanguage AppLanguages::fromStored(const QVariant& value)
{
    QString first;
    if (value.typeId() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        if (list.isEmpty())
            return AppLanguage::system;
        first = list.front();
    } else if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        if (list.isEmpty() || list.front().typeId() != QMetaType::QString)
            return AppLanguage::system;
        first = list.front().toString();
    } else if (value.typeId() == QMetaType::QString) {
        first = value.toString();
    } else {
        return AppLanguage::system;
    }
    for (AppLanguage language : { AppLanguage::de, AppLanguage::en }) {
        if (first.startsWith(rawValue(language)))
            return language;
    }
    return AppLanguage::system;
}

AppLanguage AppLanguages::stored()
{
    return fromStored(UserDefaults::shared().value(languagesKey));
}

void AppLanguages::save(AppLanguage language)
{
    if (language == AppLanguage::system)
        UserDefaults::shared().remove(languagesKey);
    else
        UserDefaults::shared().setValue(languagesKey, QStringList { rawValue(language) });
}

AppLanguage AppLanguages::interfaceLanguage(AppLanguage chosen, const QStringList& uiLanguages)
{
    if (chosen != AppLanguage::system)
        return chosen;
    for (const QString& tag : uiLanguages) {
        const QString code = tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (code == QLatin1String("de"))
            return AppLanguage::de;
        if (code == QLatin1String("en"))
            return AppLanguage::en;
    }
    return AppLanguage::en;
}

void AppLanguages::installTranslators(QCoreApplication* app)
{
    const AppLanguage language = interfaceLanguage(stored(), QLocale::system().uiLanguages());
    // Dates, sizes and speeds follow the interface language, not a desktop
    // locale of another language; a locale of the same language keeps its ways.
    const QLocale::Language formats = QLocale().language();
    if (language == AppLanguage::de && formats != QLocale::German)
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    else if (language == AppLanguage::en && formats != QLocale::English && formats != QLocale::C)
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (language != AppLanguage::de)
        return;
    auto* ours = new QTranslator(app);
    if (ours->load(QStringLiteral(":/i18n/velmora_de.qm")))
        QCoreApplication::installTranslator(ours);
    auto* qt = new QTranslator(app);
    if (qt->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
}

void AppLanguages::restart(const Relaunch& relaunch, const std::function<void()>& quit)
{
    // Both are empty once the application object is gone.
    relaunch(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    quit();
}
