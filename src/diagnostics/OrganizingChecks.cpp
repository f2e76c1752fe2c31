#include "diagnostics/OrganizingChecks.h"

#include "app/AppModel.h"
#include "diagnostics/SelfTest.h"
#include "diagnostics/SiteChecks.h"
#include "kit/ObjectStore.h"
#include "kit/SiteDraft.h"
#include "kit/SiteFilter.h"
#include "ui/FolderTreeView.h"

#include <QApplication>

namespace {

const QString home = QStringLiteral("/home/ulvo");
const QString www = QStringLiteral("/home/ulvo/www");

SiteDraft draftFor(const QString& host)
{
    SiteDraft draft;
    draft.host = host;
    draft.user = SelfTest::testUser;
    return draft;
}

std::optional<Site> find(const QList<Site>& sites, const QUuid& uid)
{
    for (const Site& site : sites) {
        if (site.uid == uid)
            return site;
    }
    return std::nullopt;
}

QList<QUuid> uidsOf(const QList<Site>& sites)
{
    QList<QUuid> uids;
    for (const Site& site : sites)
        uids.append(site.uid);
    return uids;
}

// Selects the row of `path` in the pane's folder tree as a click does (the
// window's tree, or one made for the check where no window shows one) and
// waits for the pane to get there. Nothing when the tree has no such row.
QCoro::Task<std::optional<QString>> selectTreeRow(AppModel* model, PaneModel* pane, QString path)
{
    FolderTreeView* tree = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        for (FolderTreeView* each : window->findChildren<FolderTreeView*>()) {
            if (each->side() == pane->side())
                tree = each;
        }
    }
    std::unique_ptr<FolderTreeView> own;
    if (!tree) {
        own = std::make_unique<FolderTreeView>(model, pane->side());
        tree = own.get();
    }
    const QAbstractItemModel* rows = tree->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, 0);
        if (index.data(FolderTreeModel::pathRole).toString() != path)
            continue;
        tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        // Named before the co_await: g++ 12 destroys a temporary in its operand twice.
        auto arrived = [pane, path] { return pane->path() == path; };
        co_await SelfTest::wait(arrived);
        co_return path;
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<void> SelfTest::organizing(AppModel* model, ObjectStore& store)
{
    Site plain;
    Site tagged;
    try {
        plain = draftFor(QStringLiteral("plain.example.net")).save(std::nullopt, store, *model->secrets());
        tagged = draftFor(QStringLiteral("tagged.example.net")).save(std::nullopt, store, *model->secrets());
    } catch (...) {
        check(QStringLiteral("S-060 two sites are saved"), false);
        co_return;
    }

    const SiteFolder folder = model->addSiteFolder(QStringLiteral("Selftest"));
    model->moveSite(plain.uid, folder.uid);
    // A second connection to the store file sees only what was written to it.
    std::optional<Site> moved;
    try {
        moved = find(ObjectStore::open(store.path())->sites(), plain.uid);
    } catch (...) {
        // No second connection: the check below finds no site.
    }
    check(QStringLiteral("S-060 a site moved into a folder stays there in the store"),
        moved && moved->folder && moved->folder->uid == folder.uid);

    model->deleteSiteFolder(folder.uid);
    co_await model->confirm();
    const std::optional<Site> afterwards = model->site(plain.uid);
    check(QStringLiteral("S-060 deleting a folder moves its sites to the top level"),
        afterwards && !afterwards->folder && !model->siteFolder(folder.uid));

    if (const std::optional<SiteTag> tag = model->addTag(QStringLiteral("Selftest-tag"))) {
        model->toggleTag(*tag, tagged);
        const QList<Site> all = store.sites();
        const QList<Site> filtered = SiteFilter::sites(all, tag->uid);
        check(QStringLiteral("S-061 the tag filter returns only the tagged site"),
            uidsOf(filtered) == QList<QUuid> { tagged.uid } && SiteFilter::sites(all, std::nullopt).size() == all.size());
        model->deleteTag(*tag);
    } else {
        check(QStringLiteral("S-061 a tag is added"), false);
    }
    for (const Site& site : { plain, tagged }) {
        try {
            store.remove(site);
        } catch (...) {
            // Clean-up after the checks; a site left behind is no check of its own.
        }
    }

    PaneModel* remote = model->remote();
    co_await remote->revealInTree();
    const QList<TreeRow> rows = remote->treeRows(true);
    check(QStringLiteral("S-062 the tree shows the folders above the current one"),
        std::any_of(rows.begin(), rows.end(), [](const TreeRow& row) { return row.path == home; }));

    // From a folder below, the tree's row of the home folder is selected the
    // way a click selects it: the tree alone has to take the pane there.
    if (remote->path() != www)
        co_await model->navigate(remote, www);
    model->setActiveSide(PaneSide::local);
    const bool started = remote->path() == www;
    const std::optional<QString> chosen = co_await selectTreeRow(model, remote, home);
    check(QStringLiteral("S-062 selecting a folder in the tree changes the pane folder"),
        started && chosen && remote->path() == home && model->activeSide() == remote->side(),
        QStringLiteral("from ") + (started ? www : remote->path()) + QStringLiteral(", row ")
            + chosen.value_or(QStringLiteral("none")) + QStringLiteral(", now ") + remote->path() + QStringLiteral(", active ")
            + sideText(model->activeSide()));
    co_await model->navigate(remote, home);
}
