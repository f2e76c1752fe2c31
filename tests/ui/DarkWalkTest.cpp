#include "UiFixture.h"
#include "ui/Appearance.h"

#include <QHash>
#include <QImage>

namespace {

// The colour most of a rendered window shows: its background.
QColor dominant(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

class DarkWalk : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        Appearance::start();
        Appearance::apply(AppearanceMode::dark);
    }

    void TearDown() override
    {
        Appearance::apply(AppearanceMode::light);
        UiFixture::TearDown();
    }

    // A window shows the palette of the appearance: its ground is the
    // window colour, or the base of the list or text that fills it, or a
    // form's box; opened in dark, switched to light and back.
    void check(QWidget* window, const QString& name)
    {
        ASSERT_TRUE(window) << name.toStdString();
        for (const AppearanceMode mode : { AppearanceMode::dark, AppearanceMode::light, AppearanceMode::dark }) {
            Appearance::apply(mode);
            QApplication::processEvents();
            const QPalette palette = QApplication::palette();
            const QColor window_ = palette.color(QPalette::Window);
            const QStringList grounds { window_.name(), palette.color(QPalette::Base).name(),
                (Appearance::isDark(palette) ? window_.lighter(125) : palette.color(QPalette::Base)).name() };
            const QString ground = dominant(window->grab().toImage()).name();
            EXPECT_TRUE(grounds.contains(ground)) << name.toStdString() << (mode == AppearanceMode::dark ? " dark: " : " light: ")
                                                  << ground.toStdString() << " is none of " << grounds.join(' ').toStdString();
        }
        ++walked;
    }

    int walked = 0;
};

}

TEST_F(DarkWalk, EverySheetAndWindowFollowsTheAppearance)
{
    showWindow();
    check(window.get(), QStringLiteral("main window"));
    eachWindow(addSite(QStringLiteral("Production")), [&](QWidget* window, const QString& name) { check(window, name); });
    EXPECT_EQ(walked, 24);
}
