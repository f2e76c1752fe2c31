/*
 * Checks how the appearance mode, the text size and the folder tree position are read back from
 * stored settings, and how the tree toggle moves between "off" and the last position. Values are
 * written through the shared UserDefaults and checked through the typed readers or a fresh
 * QSettings, so the raw keys and texts are part of what is tested.
 */
#include "app/AppearanceMode.h"
#include "app/FileTextSize.h"
#include "app/FolderTreePosition.h"
#include "app/UserDefaults.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Settings outlive a test, so they are cleared before it, against leftovers, and after it, for
// whatever runs next.
class DisplayPrefsTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        QSettings settings;
        settings.clear();
    }
    static void put(const char* key, const QVariant& value) { UserDefaults::shared().setValue(QString::fromUtf8(key), value); }
};

// A missing, empty, wrongly cased or unknown text, or a value of another
// type, reads as the default; only exact raw values count.
TEST_F(DisplayPrefsTest, UnrecognisedStoredTextsReadAsTheDefaults)
{
    // In order: an invalid value, an empty text, a wrong case, an unknown word and a number.
    const QList<QVariant> unknown { QVariant(), QString(), QStringLiteral("Dark"), QStringLiteral("huge"), 3 };
    for (const QVariant& value : unknown) {
        put("appearance.mode", value);
        put("appearance.textSize", value);
        put("folderTree.position", value);
        EXPECT_EQ(AppearanceModes::stored(), AppearanceMode::system) << value.toString().toStdString();
        EXPECT_EQ(FileTextSizes::stored(), FileTextSize::medium);
        EXPECT_EQ(FolderTreePositions::current(), FolderTreePosition::beside);
    }
    put("appearance.mode", QStringLiteral("dark"));
    put("appearance.textSize", QStringLiteral("small"));
    put("folderTree.position", QStringLiteral("below"));
    EXPECT_EQ(AppearanceModes::stored(), AppearanceMode::dark);
    EXPECT_EQ(FileTextSizes::stored(), FileTextSize::small);
    EXPECT_EQ(FolderTreePositions::current(), FolderTreePosition::below);
}

TEST_F(DisplayPrefsTest, FolderTreeToggleRemembersTheResolvedPosition)
{
    struct Case {
        const char* stored;
        const char* remembered;
    };
    // For "sideways", the first toggle resolves the text to "beside", stores "off" and remembers
    // "beside"; the second restores "beside". The unknown text itself is never remembered.
    for (const Case& c : { Case { nullptr, "beside" }, Case { "below", "below" }, Case { "sideways", "beside" } }) {
        clear();
        // With null the key stays absent, which is a different case from an empty text.
        if (c.stored)
            put("folderTree.position", QString::fromUtf8(c.stored));
        FolderTreePositions::toggle();
        EXPECT_EQ(QSettings().value("folderTree.position").toString(), "off");
        EXPECT_EQ(QSettings().value("folderTree.last").toString(), c.remembered);
        FolderTreePositions::toggle();
        EXPECT_EQ(QSettings().value("folderTree.position").toString(), c.remembered);
    }
    // Off with nothing remembered shows the tree beside.
    clear();
    put("folderTree.position", QStringLiteral("off"));
    FolderTreePositions::toggle();
    EXPECT_EQ(FolderTreePositions::current(), FolderTreePosition::beside);
}

} // namespace
