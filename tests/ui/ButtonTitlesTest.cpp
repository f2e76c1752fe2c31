/*
 * Checks that push buttons, check boxes and radio buttons are wide enough for their titles, in
 * English and in German. Both tests run the same walk: it opens the windows the fixture offers at
 * three text sizes and measures the buttons in each. The German test differs only in holding a
 * guard object that swaps the translators and the default locale for the length of the walk.
 */
#include "UiFixture.h"
#include "app/AppLanguage.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLibraryInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTranslator>

namespace {

// German for as long as it lives.
class German {
public:
    German()
    {
        // A QLocale built without arguments copies the current default, so it must be taken before
        // the next line replaces that default.
        m_locale = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        if (m_ours.load(QStringLiteral(":/i18n/velmora_de.qm")))
            QCoreApplication::installTranslator(&m_ours);
        // Qt's own catalogue is optional here: loaded() looks at the application's catalogue
        // alone.
        if (m_qt.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&m_qt);
    }
    ~German()
    {
        QCoreApplication::removeTranslator(&m_ours);
        QCoreApplication::removeTranslator(&m_qt);
        QLocale::setDefault(m_locale);
    }
    bool loaded() const { return !m_ours.isEmpty(); }

private:
    QLocale m_locale;
    QTranslator m_ours;
    QTranslator m_qt;
};

class ButtonTitles : public UiFixture {
protected:
    // Every shown button of `window` as wide as its title needs and inside
    // the window, unless a scroll area shows only part of it.
    void measure(QWidget* window, const QString& name)
    {
        ASSERT_TRUE(window) << name.toStdString();
        QApplication::processEvents();
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(window) || button->text().isEmpty()
                || !(qobject_cast<QPushButton*>(button) || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)))
                continue;
            ++measured;
            const std::string where = (name + QStringLiteral(" “") + ui_test::shown(button->text()) + QStringLiteral("” at ") + size).toStdString();
            EXPECT_GE(button->width(), button->sizeHint().width()) << where;
            bool scrolled = false;
            // Climbs from the button to the window; one scroll area on the way is enough to excuse
            // it from the position check, though not from the width check.
            for (QWidget* up = button->parentWidget(); up && up != window; up = up->parentWidget())
                scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(up);
            if (!scrolled) {
                const QRect inWindow(button->mapTo(window, QPoint()), button->size());
                EXPECT_TRUE(window->rect().contains(inWindow)) << where;
            }
        }
    }

    void walk()
    {
        const Site site = addSite(QStringLiteral("Production"));
        showWindow();
        // Kept because setFont below changes the font of the whole application, which later tests
        // share.
        const QFont desktop = QApplication::font();
        // The lists' text size and the desktop's font, small to large together.
        const QList<std::pair<QString, qreal>> sizes { { QStringLiteral("small"), 9 }, { QStringLiteral("medium"), 11 },
            { QStringLiteral("large"), 14 } };
        for (const auto& [textSize, points] : sizes) {
            size = textSize + QLatin1Char(' ') + QString::number(points) + QStringLiteral(" pt");
            UserDefaults::shared().setValue(QStringLiteral("appearance.textSize"), textSize);
            QFont font = desktop;
            font.setPointSizeF(points);
            QApplication::setFont(font);
            eachWindow(site, [&](QWidget* window, const QString& name) { measure(window, name); });
        }
        QApplication::setFont(desktop);
        // The loop in measure() passes silently when it finds no buttons, so this count over all
        // three sizes proves that the walk really measured some.
        EXPECT_GT(measured, 100);
    }

    QString size;
    int measured = 0;
};

}

TEST_F(ButtonTitles, EveryButtonShowsItsWholeTitleInEnglish)
{
    walk();
}

TEST_F(ButtonTitles, EveryButtonShowsItsWholeTitleInGerman)
{
    const German german;
    ASSERT_TRUE(german.loaded());
    walk();
}
