#include "UiFixture.h"
#include "app/AppLanguage.h"
#include "ui/AboutWindow.h"
#include "ui/EditorChooser.h"
#include "ui/LicenseWindow.h"
#include "ui/SettingsWindow.h"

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
        m_locale = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        if (m_ours.load(QStringLiteral(":/i18n/velmora_de.qm")))
            QCoreApplication::installTranslator(&m_ours);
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
            for (QWidget* up = button->parentWidget(); up && up != window; up = up->parentWidget())
                scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(up);
            if (!scrolled) {
                const QRect inWindow(button->mapTo(window, QPoint()), button->size());
                EXPECT_TRUE(window->rect().contains(inWindow)) << where;
            }
        }
    }

    // The sheet the model's request opens, measured and closed again.
    template <typename Open, typename Close>
    void sheet(const QString& name, Open open, Close close)
    {
        open();
        measure(presented(), name);
        close();
        ASSERT_TRUE(nothingPresented()) << name.toStdString();
    }

    void walk()
    {
        const Site site = addSite(QStringLiteral("Production"));
        showWindow();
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
            sheet(QStringLiteral("new site"), [&] { model->setEditor(SiteEditorRequest::make(std::nullopt)); },
                [&] { model->setEditor(std::nullopt); });
            sheet(QStringLiteral("site editor"), [&] { model->setEditor(SiteEditorRequest::make(site.uid)); },
                [&] { model->setEditor(std::nullopt); });
            if (!model->server())
                connectTo(site, fixture::makeServer());
            sheet(QStringLiteral("properties"),
                [&] {
                    model->setActiveSide(PaneSide::remote);
                    model->remote()->setSelection({ QStringLiteral("/home/user/a.txt") });
                    model->showProperties();
                },
                [&] { model->setProperties(std::nullopt); });
            sheet(QStringLiteral("sync"),
                [&] { model->setSync(SyncRequest::make(site.uid, model->local()->path(), model->remote()->path())); },
                [&] { model->setSync(std::nullopt); });
            auto nothing = []() -> QCoro::Task<void> { co_return; };
            sheet(QStringLiteral("confirmation"),
                [&] { model->setConfirmation(Confirmation::make(QStringLiteral("Delete “x”?"), QStringLiteral("Gone."), QCoreApplication::translate("FileOperations", "Delete"), true, nothing)); },
                [&] { model->setConfirmation(std::nullopt); });
            sheet(QStringLiteral("name request"),
                [&] { model->setNameRequest(NameRequest::make(QStringLiteral("New Folder"), QString(), QCoreApplication::translate("FileOperations", "Create"), [](QString) -> QCoro::Task<void> { co_return; })); },
                [&] { model->setNameRequest(std::nullopt); });
            for (const bool changed : { false, true }) {
                sheet(QStringLiteral("host key"),
                    [&] { model->askTrust({ QStringLiteral("example.org"), 22, QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:abc"), changed }, [](bool) {}); },
                    [&] { model->answerTrust(false); });
                CertificateQuestion question { QStringLiteral("ftp.example.org"), 21, {}, {}, changed };
                question.certificate.fingerprint = QStringLiteral("AB:CD");
                sheet(QStringLiteral("certificate"), [&] { model->askCertificate(question, [](bool) {}); },
                    [&] { model->answerCertificate(false); });
            }
            sheet(QStringLiteral("conflict"), [&] { startDetached(askConflict(model.get())); },
                [&] { model->answerConflict(ConflictAnswer::skip); });
            sheet(QStringLiteral("error"), [&] { model->setErrorMessage(QStringLiteral("Denied.")); },
                [&] { model->setErrorMessage(std::nullopt); });
            sheet(QStringLiteral("notice"),
                [&] { model->setNotice(Notice::make(QStringLiteral("Kept"), QStringLiteral("In /tmp."), QStringLiteral("/tmp"))); },
                [&] { model->setNotice(std::nullopt); });

            eachSettingsTab([&](SettingsWindow* settings, const QString& name) { measure(settings, name); });
            EditorChooser chooser(window.get());
            chooser.show();
            measure(&chooser, QStringLiteral("editor chooser"));
            AboutWindow about(AboutWindow::Info {});
            about.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
            measure(&about, QStringLiteral("about"));
            measure(about.openLicense(LicenseDocument::license), QStringLiteral("licence"));
        }
        QApplication::setFont(desktop);
        EXPECT_GT(measured, 100);
    }

    static QCoro::Task<void> askConflict(AppModel* model)
    {
        co_await model->askConflict(QStringLiteral("a-rather-long-file-name-2026.tar.gz"));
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
