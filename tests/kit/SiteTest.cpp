#include "kit/Bookmark.h"
#include "kit/Site.h"
#include "kit/SiteFilter.h"
#include "kit/SyncRule.h"

#include <gtest/gtest.h>

namespace {

SiteTag tag(const char* name, qint64 msecs)
{
    SiteTag t;
    t.name = QString::fromUtf8(name);
    t.createdAt = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    return t;
}

QStringList names(const QList<SiteTag>& tags)
{
    QStringList out;
    for (const SiteTag& t : tags)
        out << t.name;
    return out;
}

} // namespace

TEST(SiteProtocol, CasesRawValuesPortsAndFlags)
{
    struct Row {
        SiteProtocol protocol;
        const char* raw;
        int port;
        const char* title;
        bool ssh, ftp, webdav, tls;
    };
    const Row rows[] = {
        {SiteProtocol::sftp, "sftp", 22, "SFTP", true, false, false, false},
        {SiteProtocol::scp, "scp", 22, "SCP", true, false, false, false},
        {SiteProtocol::ftp, "ftp", 21, "FTP", false, true, false, false},
        {SiteProtocol::ftpsExplicit, "ftps", 21, "FTPS (explicit)", false, true, false, true},
        {SiteProtocol::ftpsImplicit, "ftpsImplicit", 990, "FTPS (implicit)", false, true, false, true},
        {SiteProtocol::webdavs, "webdavs", 443, "WebDAV (HTTPS)", false, false, true, true},
        {SiteProtocol::webdav, "webdav", 80, "WebDAV (HTTP)", false, false, true, false},
    };
    ASSERT_EQ(SiteProtocol::allCases().size(), 7);
    for (int i = 0; i < 7; ++i) {
        const Row& row = rows[i];
        const SiteProtocol p = SiteProtocol::allCases().at(i);
        EXPECT_EQ(p, row.protocol) << i;
        EXPECT_EQ(p.rawValue(), QLatin1String(row.raw));
        EXPECT_EQ(SiteProtocol::fromRawValue(QLatin1String(row.raw)), row.protocol);
        EXPECT_EQ(p.defaultPort(), row.port) << row.raw;
        EXPECT_EQ(p.title(), QString::fromUtf8(row.title));
        EXPECT_EQ(p.isSSH(), row.ssh) << row.raw;
        EXPECT_EQ(p.isFTP(), row.ftp) << row.raw;
        EXPECT_EQ(p.isWebDAV(), row.webdav) << row.raw;
        EXPECT_EQ(p.usesTLS(), row.tls) << row.raw;
    }
    EXPECT_FALSE(SiteProtocol::fromRawValue(QStringLiteral("ftpsExplicit")));
    EXPECT_FALSE(SiteProtocol::fromRawValue(QStringLiteral("SFTP")));
}

TEST(SiteAuthAndTagColor, CasesAndRawValues)
{
    ASSERT_EQ(SiteAuth::allCases().size(), 2);
    EXPECT_EQ(SiteAuth::allCases().at(0).rawValue(), QStringLiteral("password"));
    EXPECT_EQ(SiteAuth::allCases().at(1).rawValue(), QStringLiteral("key"));
    EXPECT_EQ(SiteAuth(SiteAuth::key).title(), QStringLiteral("Key File"));
    EXPECT_EQ(SiteAuth(SiteAuth::password).title(), QStringLiteral("Password"));

    QStringList raws;
    for (const TagColor c : TagColor::allCases())
        raws << c.rawValue();
    EXPECT_EQ(raws.join(u','), QStringLiteral("red,orange,yellow,green,blue,purple,gray"));
}

TEST(SiteRecords, NewRecordsStartWithTheirDefaults)
{
    const Site site;
    EXPECT_EQ(site.siteProtocol(), SiteProtocol::sftp);
    EXPECT_EQ(site.port, 22);
    EXPECT_EQ(site.auth(), SiteAuth::password);
    EXPECT_TRUE(site.passiveMode);
    EXPECT_TRUE(site.name.isEmpty() && site.host.isEmpty() && site.user.isEmpty() && site.keyPath.isEmpty()
        && site.localFolder.isEmpty() && site.remoteFolder.isEmpty() && site.basePath.isEmpty());
    EXPECT_FALSE(site.folder);
    EXPECT_TRUE(site.tags.isEmpty());
    EXPECT_EQ(site.title(), QStringLiteral("@"));
    EXPECT_FALSE(site.uid.isNull());
    EXPECT_NE(site.uid, Site().uid);

    EXPECT_EQ(SiteTag().color(), TagColor::blue);
    EXPECT_EQ(SiteFolder().order, 0);
    EXPECT_TRUE(SiteFolder().isExpanded);

    const SyncRule rule;
    EXPECT_EQ(rule.directionID, QStringLiteral("localToRemote"));
    EXPECT_EQ(rule.compareID, QStringLiteral("timeAndSize"));
    EXPECT_FALSE(rule.deleteExtra);
    EXPECT_TRUE(rule.excludes.isEmpty());
    EXPECT_NE(rule.siteUID, rule.uid);
}

TEST(SiteRecords, TypedAccessorsFallBackWithoutRewritingStoredText)
{
    struct Case {
        const char* stored;
        SiteProtocol expected;
    };
    const Case protocols[] = {{"ftps", SiteProtocol::ftpsExplicit}, {"ftpsExplicit", SiteProtocol::sftp},
        {"SFTP", SiteProtocol::sftp}, {"webdavs", SiteProtocol::webdavs}, {"", SiteProtocol::sftp}};
    for (const Case& c : protocols) {
        Site site;
        site.protocolID = QString::fromUtf8(c.stored);
        EXPECT_EQ(site.siteProtocol(), c.expected) << c.stored;
        EXPECT_EQ(site.protocolID, QString::fromUtf8(c.stored));
    }

    for (const char* stored : {"", "Key", "KEY", "password", "keyfile"}) {
        Site site;
        site.authID = QString::fromUtf8(stored);
        EXPECT_EQ(site.auth(), SiteAuth::password) << stored;
    }
    Site keyed;
    keyed.authID = QStringLiteral("key");
    EXPECT_EQ(keyed.auth(), SiteAuth::key);

    for (const char* stored : {"", "Red", "grey", "GRAY"}) {
        SiteTag t;
        t.colorID = QString::fromUtf8(stored);
        EXPECT_EQ(t.color(), TagColor::gray) << stored;
        EXPECT_EQ(t.colorID, QString::fromUtf8(stored));
    }

    Site site;
    site.setSiteProtocol(SiteProtocol::ftpsExplicit);
    EXPECT_EQ(site.protocolID, QStringLiteral("ftps"));
    site.setAuth(SiteAuth::key);
    EXPECT_EQ(site.authID, QStringLiteral("key"));
    SiteTag t;
    t.setColor(TagColor::purple);
    EXPECT_EQ(t.colorID, QStringLiteral("purple"));
}

TEST(SiteRecords, Title)
{
    Site site;
    site.user = QStringLiteral("ulvo");
    site.host = QStringLiteral("example.org");
    EXPECT_EQ(site.title(), QStringLiteral("ulvo@example.org"));
    site.name = QStringLiteral("Production");
    EXPECT_EQ(site.title(), QStringLiteral("Production"));
    site.name = QStringLiteral(" ");
    EXPECT_EQ(site.title(), QStringLiteral(" "));
}

TEST(SiteRecords, IdentityIsTheStoredRow)
{
    Site a;
    a.id = 7;
    Site b = a;
    b.name = QStringLiteral("changed");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));

    Site c = a;
    c.id = 8;
    EXPECT_NE(a, c);

    // Unstored values are distinct unless they are copies of one record.
    const Site fresh1, fresh2;
    EXPECT_NE(fresh1, fresh2);
    const Site copy = fresh1;
    EXPECT_EQ(fresh1, copy);
}

TEST(TagOrder, SortedTagsByCreationThenPlainName)
{
    Site site;
    EXPECT_TRUE(site.sortedTags().isEmpty());
    site.tags = {tag("alpha", 1000), tag("Zeta", 1000), tag("late-but-first", 500), tag("beta", 2000)};
    EXPECT_EQ(names(site.sortedTags()), (QStringList {"late-but-first", "Zeta", "alpha", "beta"}));

    // Equal in both keys: the stored order stays.
    SiteTag first = tag("same", 1000);
    SiteTag second = tag("same", 1000);
    site.tags = {first, second};
    const auto sorted = site.sortedTags();
    EXPECT_EQ(sorted.at(0).uid, first.uid);
    EXPECT_EQ(sorted.at(1).uid, second.uid);
}

TEST(TagFilter, FiltersByTagUidInTheGivenOrder)
{
    const SiteTag red = tag("red", 1), blue = tag("blue", 2);
    Site a, b, c;
    a.name = QStringLiteral("a");
    b.name = QStringLiteral("b");
    c.name = QStringLiteral("c");
    a.tags = {red};
    b.tags = {blue, red};
    const QList<Site> all {c, b, a};

    EXPECT_TRUE(a.hasTag(red.uid));
    EXPECT_FALSE(c.hasTag(red.uid));
    // Names play no part: another tag named "red" is another tag.
    EXPECT_FALSE(a.hasTag(tag("red", 1).uid));

    const QList<Site> unfiltered = SiteFilter::sites(all, std::nullopt);
    ASSERT_EQ(unfiltered.size(), 3);
    EXPECT_EQ(unfiltered.at(0).name, QStringLiteral("c"));

    const QList<Site> reds = SiteFilter::sites(all, red.uid);
    ASSERT_EQ(reds.size(), 2);
    EXPECT_EQ(reds.at(0).name, QStringLiteral("b"));
    EXPECT_EQ(reds.at(1).name, QStringLiteral("a"));

    EXPECT_TRUE(SiteFilter::sites(all, QUuid::createUuid()).isEmpty());
    EXPECT_TRUE(SiteFilter::sites({}, red.uid).isEmpty());
}

TEST(Bookmark, Title)
{
    const struct {
        const char* path;
        const char* title;
    } cases[] = {{"/", "/"}, {"/var/www", "www"}, {"/var/www/", "www"}, {"docs", "docs"}};
    for (const auto& c : cases) {
        Bookmark b;
        b.path = QString::fromUtf8(c.path);
        EXPECT_EQ(b.title(), QString::fromUtf8(c.title)) << c.path;
    }
}
