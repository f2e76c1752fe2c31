/*
 * Checks how a SyncRule keeps its SyncOptions as plain text and gives them back. setOptions writes
 * the direction, the criterion and the excludes into text fields, options() parses them on each
 * reading, and title() is put together from the folders and the direction. The last test sends a
 * rule through an ObjectStore file to show that the text form is enough to restore the options.
 */
#include "kit/ObjectStore.h"
#include "kit/SyncRule.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

TEST(SyncRule, OptionsAreTheTypedViewOfTheStoredText)
{
    const SyncRule fresh;
    EXPECT_EQ(fresh.options(), SyncOptions());
    // Both folders are empty, so only the separators and the default direction remain.
    EXPECT_EQ(fresh.title(), QStringLiteral(" ↔  · Local → Remote"));

    SyncRule rule;
    const SyncOptions written { SyncDirection::both, SyncCompare::size, true, {".git", "node_modules"} };
    rule.setOptions(written);
    EXPECT_EQ(rule.directionID, "both");
    EXPECT_EQ(rule.compareID, "size");
    EXPECT_TRUE(rule.deleteExtra);
    EXPECT_EQ(rule.excludes, ".git, node_modules");
    EXPECT_EQ(rule.options(), written);

    // A pattern holding a comma cannot survive the text form.
    rule.setOptions(SyncOptions { SyncDirection::localToRemote, SyncCompare::time, false, {"a,b"} });
    EXPECT_EQ(rule.options().excludes, (QStringList {"a", "b"}));
    rule.setOptions(SyncOptions());
    EXPECT_EQ(rule.excludes, "");

    // Unknown ids read as the defaults and stay stored as they are.
    rule.directionID = "sideways";
    // An empty id is treated like an unknown one: it falls back to comparing by time and size.
    rule.compareID = "";
    EXPECT_EQ(rule.options().direction, SyncDirection::localToRemote);
    EXPECT_EQ(rule.options().compare, SyncCompare::timeAndSize);
    EXPECT_EQ(rule.directionID, "sideways");
}

TEST(SyncRule, Title)
{
    struct Case {
        const char* local;
        const char* remote;
        SyncDirection direction;
        const char* title;
    };
    // A title uses the last segment of each folder, with a trailing slash ignored, so /data/site/
    // gives site. The root has no segment and is shown as "/", and an empty folder leaves its
    // place blank.
    const Case cases[] = {
        { "/data/site/", "/var/www", SyncDirection::both, "site ↔ www · Both" },
        { "/data/site", "/", SyncDirection::remoteToLocal, "site ↔ / · Remote → Local" },
        { "relative", "", SyncDirection::localToRemote, "relative ↔  · Local → Remote" },
    };
    for (const Case& c : cases) {
        SyncRule rule;
        rule.localFolder = QString::fromUtf8(c.local);
        rule.remoteFolder = QString::fromUtf8(c.remote);
        rule.setOptions(SyncOptions { c.direction });
        EXPECT_EQ(rule.title(), QString::fromUtf8(c.title));
    }
    SyncRule odd;
    odd.directionID = "sideways";
    EXPECT_TRUE(odd.title().endsWith(" · Local → Remote"));
}

TEST(SyncRule, OptionsSurviveTheStore)
{
    TempDir dir;
    const QUuid site = QUuid::createUuid();
    const SyncOptions options { SyncDirection::remoteToLocal, SyncCompare::time, true, {"*.tmp", ".git"} };
    {
        // The inner scope lets go of the first store before the file is opened again, so the rule
        // read below has to come from the file.
        auto store = ObjectStore::open(dir.file("rules.store"));
        SyncRule rule;
        rule.siteUID = site;
        rule.localFolder = "/data/site";
        rule.remoteFolder = "/var/www";
        rule.setOptions(options);
        store->save(rule);
    }
    auto store = ObjectStore::open(dir.file("rules.store"));
    const QList<SyncRule> rules = store->syncRules(site);
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0].options(), options);
    EXPECT_EQ(rules[0].title(), "site ↔ www · Remote → Local");
}
