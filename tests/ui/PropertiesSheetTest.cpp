/*
 * Checks the permissions sheet by reading its nine boxes back as one octal number and comparing
 * that with the octal field. Most tests build the sheet from a made-up entry, so the mode they
 * start from is known exactly; the last takes its entry from a server and waits for the change to
 * arrive there. The kind of site is settled by the model's connection, so a test that needs one
 * connects before it makes the sheet.
 */
#include "ui/PropertiesSheet.h"

#include "UiFixture.h"
#include "support/QtPrinters.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using Who = Permissions::Who;
using Access = Permissions::Access;

namespace {

class PropertiesSheetTest : public UiFixture {
protected:
    // Makes and shows a sheet that the caller owns. A mode of nullopt stands for an entry without
    // known permissions. Showing it matters, as isVisible() is false for any child of a window
    // that isn't shown.
    std::unique_ptr<PropertiesSheet> sheet(FileEntry::Kind kind, std::optional<quint32> mode)
    {
        FileEntry entry;
        entry.name = QStringLiteral("item");
        entry.path = QStringLiteral("/home/user/item");
        entry.kind = kind;
        entry.permissions = mode;
        auto made = std::make_unique<PropertiesSheet>(model.get(), PropertiesRequest::make(entry));
        made->show();
        return made;
    }

    // The nine boxes as an octal number.
    static quint32 ticked(const PropertiesSheet& sheet)
    {
        quint32 mode = 0;
        for (Who who : Permissions::allWho) {
            for (Access access : Permissions::allAccess) {
                // The shift counts on owner, group, others and read, write, execute being numbered
                // 0 to 2 in that order. Owner read gives 2 * 3 + 2 = 8, which is 0400; group write
                // gives 1 * 3 + 1 = 4, which is 020.
                if (sheet.checkbox(who, access)->isChecked())
                    mode |= 1u << ((2 - int(who)) * 3 + (2 - int(access)));
            }
        }
        return mode;
    }
};

} // namespace

TEST_F(PropertiesSheetTest, SeedsFromTheEntry)
{
    auto plain = sheet(FileEntry::Kind::file, std::nullopt);
    // Without known permissions the sheet starts from 0644 and can still be applied.
    EXPECT_EQ(ticked(*plain), 0644u);
    EXPECT_EQ(plain->octalField()->text(), QStringLiteral("644"));
    EXPECT_FALSE(plain->octalHint()->isVisible());
    EXPECT_TRUE(plain->applyButton()->isEnabled());
    EXPECT_FALSE(plain->recursiveSwitch());
    EXPECT_FALSE(plain->octalField()->hasFocus());
    EXPECT_EQ(plain->width(), 440);

    auto folder = sheet(FileEntry::Kind::directory, 04755);
    // The leading 4 has no box of its own, so the grid reads 0755 while the field shows all four
    // digits.
    EXPECT_EQ(ticked(*folder), 0755u);
    EXPECT_EQ(folder->octalField()->text(), QStringLiteral("4755"));
    ASSERT_TRUE(folder->recursiveSwitch());
    EXPECT_EQ(folder->recursiveSwitch()->text(), QStringLiteral("Apply to enclosed items"));
    // Unchecking a box keeps the special bits.
    folder->checkbox(Who::others, Access::execute)->click();
    EXPECT_EQ(folder->octalField()->text(), QStringLiteral("4754"));

    auto link = sheet(FileEntry::Kind::symlink, 0777);
    EXPECT_FALSE(link->recursiveSwitch());
    EXPECT_EQ(link->findChild<QLabel*>(QStringLiteral("icon"))->property("symbol").toString(), QStringLiteral("doc"));
    EXPECT_EQ(folder->findChild<QLabel*>(QStringLiteral("icon"))->property("symbol").toString(), QStringLiteral("folder"));
}

TEST_F(PropertiesSheetTest, GridAndOctalFieldFollowEachOther)
{
    auto s = sheet(FileEntry::Kind::file, 0600);
    s->octalField()->setText(QStringLiteral("0644"));
    EXPECT_EQ(ticked(*s), 0644u);
    // Typed text is left as it was written, leading zero included. A click on a box rewrites it in
    // the short form: 0644 with group write (020) added becomes "664".
    EXPECT_EQ(s->octalField()->text(), QStringLiteral("0644"));
    s->checkbox(Who::group, Access::write)->click();
    EXPECT_EQ(s->octalField()->text(), QStringLiteral("664"));

    s->octalField()->setText(QStringLiteral(" 755\t"));
    EXPECT_EQ(ticked(*s), 0755u);
    EXPECT_TRUE(s->applyButton()->isEnabled());

    // Too short, a digit above 7, five digits, empty and no digits at all. None of them touches
    // the grid, which keeps the last valid mode, 0755.
    for (const char* invalid : { "64", "648", "07755", "", "abc" }) {
        s->octalField()->setText(QString::fromLatin1(invalid));
        EXPECT_EQ(ticked(*s), 0755u) << invalid;
        EXPECT_TRUE(s->octalHint()->isVisible()) << invalid;
        EXPECT_FALSE(s->applyButton()->isEnabled()) << invalid;
    }
    EXPECT_EQ(s->octalHint()->text(), QStringLiteral("Use three or four digits from 0 to 7, like 640."));
    // A click on a box while the text is invalid writes the box's mode.
    s->checkbox(Who::owner, Access::write)->click();
    // The click works on the grid's mode, not on the invalid text: 0755 without owner write (0200)
    // is 0555.
    EXPECT_EQ(s->octalField()->text(), QStringLiteral("555"));
    EXPECT_FALSE(s->octalHint()->isVisible());
}

TEST_F(PropertiesSheetTest, WebDAVSitesShowANoticeInstead)
{
    connectTo(addSite(QStringLiteral("Dav"), QStringLiteral("webdavs")), fixture::makeServer());
    auto s = sheet(FileEntry::Kind::directory, 0755);
    EXPECT_TRUE(s->isWebDAV());
    ASSERT_TRUE(s->webDAVNotice());
    EXPECT_EQ(s->webDAVNotice()->text(),
        QStringLiteral("WebDAV servers don’t have Unix permissions, so there’s nothing to change here."));
    // The field, the boxes and the switch aren't made for such a site, so their accessors return
    // null. Only the Apply button remains, disabled.
    EXPECT_FALSE(s->octalField());
    EXPECT_FALSE(s->checkbox(Who::owner, Access::read));
    EXPECT_FALSE(s->recursiveSwitch());
    EXPECT_FALSE(s->applyButton()->isEnabled());
}

TEST_F(PropertiesSheetTest, ApplyClosesAndChangesThePermissions)
{
    auto server = fixture::makeServer();
    connectTo(addSite(QStringLiteral("Server")), server);
    FileEntry entry = *server->stat(QStringLiteral("/home/user/a.txt"));
    PropertiesSheet s(model.get(), PropertiesRequest::make(entry));
    s.show();
    s.octalField()->setText(QStringLiteral("0600"));
    s.applyButton()->click();
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(s.result(), QDialog::Accepted);
    // The sheet closes as accepted right after the click, before the server is known to have the
    // new mode, so the change is awaited separately.
    ASSERT_TRUE(waitUntil([&] { return server->stat(QStringLiteral("/home/user/a.txt"))->permissions == 0600u; }));
}
