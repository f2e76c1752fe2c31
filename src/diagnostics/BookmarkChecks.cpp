/*
 * Drives the bookmark feature end to end through the model: it saves a folder, leaves it, jumps
 * back, looks for the bookmark in the store and removes it. The steps build on each other, so
 * their order matters.
 */
#include "diagnostics/BookmarkChecks.h"

#include "app/AppModel.h"
#include "diagnostics/SelfTest.h"
#include "kit/ObjectStore.h"

namespace {

const QString www = QStringLiteral("/home/ulvo/www");

QStringList pathsOf(const QList<Bookmark>& bookmarks)
{
    QStringList paths;
    for (const Bookmark& bookmark : bookmarks)
        paths.append(bookmark.path);
    return paths;
}

} // namespace

QCoro::Task<void> SelfTest::bookmarks(AppModel* model)
{
    const std::optional<QUuid> site = model->connectedSite();
    if (!site) {
        check(QStringLiteral("S-052 a server is connected"), false);
        co_return;
    }
    PaneModel* remote = model->remote();
    co_await model->navigate(remote, www);
    // Called twice on the same folder, so the comparison below passes only if the second call adds
    // no duplicate.
    model->addBookmark();
    model->addBookmark();
    check(QStringLiteral("S-052 Add Bookmark saves the folder once"), pathsOf(model->bookmarks(*site)) == QStringList { www });

    // Leaves the bookmarked folder first; otherwise the path check after the jump would pass
    // without any jump.
    co_await model->navigate(remote, QStringLiteral("/home/ulvo"));
    const QList<Bookmark> saved = model->bookmarks(*site);
    if (!saved.isEmpty())
        model->open(saved.first());
    co_await wait([remote] { return remote->path() == www; });
    check(QStringLiteral("S-052 a bookmark jumps to its folder"), remote->path() == www);

    // A second connection to the store file sees only what was written to it.
    bool stored = false;
    try {
        const std::unique_ptr<ObjectStore> second = ObjectStore::open(model->container()->path());
        stored = pathsOf(second->bookmarks(*site)).contains(www);
    } catch (...) {
        // A store that cannot be opened twice holds nothing this check can see.
    }
    check(QStringLiteral("S-052 the bookmark is in the store"), stored);

    // The bookmarks menu's Remove Bookmark.
    const QList<Bookmark> current = model->bookmarks(*site);
    if (!current.isEmpty())
        model->removeBookmark(current.first());
    // Passes only when the site has no bookmark left, so the list must have held nothing but this
    // one.
    check(QStringLiteral("S-052 Remove Bookmark deletes it"), model->bookmarks(*site).isEmpty());
}
