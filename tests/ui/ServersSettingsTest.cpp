/*
 * Works the settings page for tags through key events and button clicks, and checks the results on
 * the page, in the model and in the store. The page is built on the fixture's model and made the
 * active window, since the focus checks depend on that. Changes have to travel both ways: an edit
 * on the page is saved at once, and a tag added through the model or saved to the store gets its
 * row without the test asking for a reload.
 */
#include "ui/ServersSettings.h"

#include "UiFixture.h"
#include "support/QtPrinters.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

class ServersSettingsTest : public AppFixture {
protected:
    void SetUp() override
    {
        // The base class comes first, because the page is built on the model it provides.
        AppFixture::SetUp();
        page = std::make_unique<ServersSettings>(model.get());
        page->resize(480, 400);
        page->show();
        QApplication::setActiveWindow(page.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }

    void TearDown() override
    {
        // The page was given a plain pointer to the model, so it goes before the base class cleans
        // up.
        page.reset();
        AppFixture::TearDown();
    }

    // Name and colour of each row, as shown.
    QStringList rows() const
    {
        QStringList shown;
        for (const QUuid& uid : page->shownTags()) {
            const ServersSettings::Row row = page->row(uid);
            shown.append(row.name->text() + QLatin1Char(':') + row.color->property("colorID").toString());
        }
        return shown;
    }

    void type(const QString& text)
    {
        // Keys are sent one by one, so the field reports each change as it would for a user. They
        // add to what is in the field, so a test relies on it having been emptied before.
        page->newTagField()->setFocus();
        QTest::keyClicks(page->newTagField(), text);
    }

    std::unique_ptr<ServersSettings> page;
};

} // namespace

TEST_F(ServersSettingsTest, AddsTagsInColourRotationAndOnlyOnce)
{
    // No tags: only the row that adds one.
    EXPECT_TRUE(page->shownTags().isEmpty());
    // An id that belongs to no tag gives a row without a widget.
    EXPECT_FALSE(page->row(QUuid()).widget);
    EXPECT_FALSE(page->addButton()->isEnabled());
    type(QStringLiteral("  "));
    EXPECT_FALSE(page->addButton()->isEnabled());
    // Return on nothing but blanks adds no tag, but it still empties the field.
    QTest::keyClick(page->newTagField(), Qt::Key_Return);
    EXPECT_TRUE(store->siteTags().isEmpty());
    EXPECT_EQ(page->newTagField()->text(), QString());

    for (const QString& name : { QStringLiteral("Prod"), QStringLiteral("Test"), QStringLiteral("Web") }) {
        type(name);
        EXPECT_TRUE(page->addButton()->isEnabled());
        page->addButton()->click();
        EXPECT_EQ(page->newTagField()->text(), QString());
    }
    EXPECT_EQ(rows(), (QStringList { "Prod:red", "Test:orange", "Web:yellow" }));

    // Differs from Prod only in upper and lower case, so no fourth tag is made. It uses up no
    // colour either: the next new tag gets green, which follows yellow.
    type(QStringLiteral("pROD"));
    QTest::keyClick(page->newTagField(), Qt::Key_Return);
    EXPECT_EQ(page->newTagField()->text(), QString());
    EXPECT_EQ(store->siteTags().size(), 3);
    EXPECT_EQ(rows(), (QStringList { "Prod:red", "Test:orange", "Web:yellow" }));

    // A tag made elsewhere shows at once, last.
    model->addTag(QStringLiteral("Elsewhere"));
    EXPECT_EQ(rows().last(), QStringLiteral("Elsewhere:green"));
}

TEST_F(ServersSettingsTest, NameEditsAreSavedAsTypedAndKeepTheFocus)
{
    const SiteTag prod = *model->addTag(QStringLiteral("Prod"));
    model->addTag(QStringLiteral("Test"));
    QLineEdit* name = page->row(prod.uid).name;
    name->setFocus();
    // The cursor stands after "Pr", so typing "xy" gives "Prxyod" and leaves the cursor at 4. A
    // field built anew on each save would lose both focus and cursor.
    name->setCursorPosition(2);
    QTest::keyClicks(name, QStringLiteral("xy"));
    EXPECT_EQ(store->siteTag(prod.uid)->name, QStringLiteral("Prxyod"));
    // Every keystroke saved and the rows were fetched again; the field is the same one.
    EXPECT_EQ(page->row(prod.uid).name, name);
    EXPECT_TRUE(name->hasFocus());
    EXPECT_EQ(name->cursorPosition(), 4);

    // Neither an empty name nor another tag's name is refused.
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_EQ(store->siteTag(prod.uid)->name, QString());
    QTest::keyClicks(name, QStringLiteral("Test"));
    EXPECT_EQ(store->siteTag(prod.uid)->name, QStringLiteral("Test"));

    // A renamed tag is in the store as it is read afresh.
    auto reopened = ObjectStore::open(dir.file(QStringLiteral("test.store")));
    EXPECT_EQ(reopened->siteTag(prod.uid)->name, QStringLiteral("Test"));
}

TEST_F(ServersSettingsTest, ColourMenuAndDelete)
{
    // The tag goes straight into the store, and the page has to show it at once. Its colour is
    // none of the seven in the menu, so color() falls back to gray.
    SiteTag odd;
    odd.name = QStringLiteral("Odd");
    odd.colorID = QStringLiteral("teal");
    store->save(odd);
    const ServersSettings::Row row = page->row(odd.uid);
    ASSERT_TRUE(row.widget);
    EXPECT_EQ(row.color->toolTip(), QStringLiteral("Color"));
    QStringList titles;
    for (QAction* item : row.color->menu()->actions())
        titles.append(item->text());
    EXPECT_EQ(titles, (QStringList { "Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Gray" }));
    EXPECT_EQ(store->siteTag(odd.uid)->color(), TagColor::gray);
    // Counted from 0, entry 5 is Purple.
    row.color->menu()->actions().at(5)->trigger();
    EXPECT_EQ(store->siteTag(odd.uid)->colorID, QStringLiteral("purple"));
    EXPECT_EQ(row.color->property("colorID").toString(), QStringLiteral("purple"));

    // Deleting the tag the sidebar filters by shows all sites again.
    Site site = addSite(QStringLiteral("Web"));
    // The site carries the tag and the filter is set to it, so the deletion has to clear both.
    model->organize(site, std::nullopt, { odd.uid });
    model->setTagFilter(odd.uid);
    EXPECT_EQ(row.remove->toolTip(), QStringLiteral("Delete Tag"));
    row.remove->click();
    EXPECT_FALSE(model->tagFilter());
    EXPECT_FALSE(store->siteTag(odd.uid));
    EXPECT_TRUE(store->site(site.uid)->tags.isEmpty());
    EXPECT_TRUE(page->shownTags().isEmpty());
}
