/*
 * Checks two decisions behind editing a remote file in a local copy: where that working copy
 * lives, and what a save of it leads to.
 */
#include "kit/EditRules.h"

#include <gtest/gtest.h>

namespace {

TEST(EditRules, WorkingCopyLocation)
{
    const QUuid site(QStringLiteral("{0f8e6a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b}"));
    const QString folder = QStringLiteral("/r/0F8E6A2C-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
    struct Case {
        const char* remote;
        QString local;
    };
    // Empty, . and .. parts are dropped, not resolved, so /a//b/./c/../d keeps its c and gives
    // a/b/c/d. That also keeps /../../etc/passwd below the site's folder, and a path with no part
    // of its own gives that folder itself.
    const Case cases[] = {
        {"/a//b/./c/../d", folder + QStringLiteral("/a/b/c/d")},
        {"a/b", folder + QStringLiteral("/a/b")},
        {"/a/b/", folder + QStringLiteral("/a/b")},
        {"/../../etc/passwd", folder + QStringLiteral("/etc/passwd")},
        {"/", folder},
        {"/./..//", folder},
        {"/home/Über uns.txt", folder + QStringLiteral("/home/Über uns.txt")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditRules::localURL(QStringLiteral("/r"), site, QString::fromUtf8(c.remote)), c.local) << c.remote;
    EXPECT_EQ(EditRules::localURL(QStringLiteral("/r/"), site, QStringLiteral("/x")), folder + QStringLiteral("/x"));
}

TEST(EditRules, DecideOnASave)
{
    const FileStamp copy(3, std::nullopt);
    const FileStamp changed(4, std::nullopt);
    const FileStamp server(10, FileStamp::Time(std::chrono::seconds(100)));
    const FileStamp serverMoved(10, FileStamp::Time(std::chrono::seconds(101)));
    struct Case {
        const char* what;
        std::optional<FileStamp> local;
        std::optional<FileStamp> remoteNow;
        std::optional<FileStamp> remoteKnown;
        EditAction result;
    };
    // The first three rows end in nothing, even with a moved or unknown server file, because the
    // copy is unreadable or equals its stamp. Once it has changed, a server file that is gone or
    // as last seen leads to an upload, and one that moved or was never seen to a question first.
    const Case cases[] = {
        {"copy unreadable", std::nullopt, serverMoved, server, EditAction::nothing},
        {"copy unchanged", copy, serverMoved, server, EditAction::nothing},
        {"copy unchanged, server unknown", copy, std::nullopt, std::nullopt, EditAction::nothing},
        {"server file gone", changed, std::nullopt, server, EditAction::upload},
        {"server file never seen", changed, server, std::nullopt, EditAction::askThenUpload},
        {"server as last seen", changed, server, server, EditAction::upload},
        {"server date moved", changed, serverMoved, server, EditAction::askThenUpload},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditRules::decide(c.local, copy, c.remoteNow, c.remoteKnown), c.result) << c.what;
}

} // namespace
