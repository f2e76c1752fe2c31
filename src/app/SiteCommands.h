#pragma once

#include "kit/Bookmark.h"
#include "kit/Site.h"
#include "kit/SiteDraft.h"
#include "kit/SyncRule.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

class AppModel;
class ObjectStore;

// The sidebar's commands on sites, site folders and tags, and the bookmarks of
// the connected site. Main thread only, owned by the model. A change the store
// refuses is dropped without a word (the sidebar shows the catalogue as it
// stayed); a keyring refusal shows the keyring's sentence.
class SiteCommands {
    Q_DECLARE_TR_FUNCTIONS(SiteCommands)
public:
    // The store must outlive the commands.
    SiteCommands(AppModel& model, ObjectStore* store);

    void editSite(std::optional<QUuid> id);
    // Copies the site and its secrets under a new uid and selects the copy.
    void duplicateSite(const QUuid& id);
    // Asks first; then disconnects it when connected and removes it with its
    // secrets, sync rules and bookmarks.
    void deleteSite(const QUuid& id);

    // Bookmarks the remote pane's folder once per path.
    void addBookmark();
    void removeBookmark(const Bookmark& bookmark);
    void open(const Bookmark& bookmark);
    QList<SyncRule> syncRules(const QUuid& site) const;
    QList<Bookmark> bookmarks(const QUuid& site) const;

    // Asks for a name, then makes a folder after every other one and, when
    // given, moves that site into it.
    void newSiteFolder(std::optional<QUuid> moving);
    void renameSiteFolder(const QUuid& folder);
    // Asks first; the folder's sites move to the top level.
    void deleteSiteFolder(const QUuid& folder);
    void setSiteFolderExpanded(const QUuid& folder, bool expanded);
    std::optional<SiteFolder> siteFolder(const std::optional<QUuid>& folder) const;
    // No folder, or one that does not exist, is the top level.
    void moveSite(const QUuid& site, const std::optional<QUuid>& folder);
    void toggleTag(const SiteTag& tag, const Site& site);

    // Makes a folder with that name (as given) after every other one; returns
    // it also when the store refused it.
    SiteFolder addSiteFolder(const QString& name);
    // Folders by order, then by name as the file browser sorts; tags oldest first.
    QList<SiteFolder> siteFolders() const;
    QList<SiteTag> siteTags() const;
    // The tag with that name (spaces and tabs trimmed, letter case ignored), or
    // a new one in the next colour of the rotation; none for a blank name.
    std::optional<SiteTag> addTag(const QString& name);
    // Clears the sidebar's filter when it is this tag; the tag leaves every site.
    void deleteTag(const SiteTag& tag);
    // Edits a tag in place, as typed: no trimming, no check.
    void renameTag(const QUuid& tag, const QString& name);
    void setTagColor(const QUuid& tag, TagColor color);
    // Sets the stored site's folder and tags in one step; uids that name no
    // folder or tag are dropped.
    void organize(const Site& site, const std::optional<QUuid>& folder, const QSet<QUuid>& tags);
    // The site editor's Save: writes the draft into the site (a new one when
    // none is given or it is gone) with its secrets in one step, then files it
    // into the folder and tags and selects it. On failure nothing is written
    // and the failure's sentence comes back.
    std::optional<QString> saveSite(const SiteDraft& draft, const std::optional<QUuid>& site,
        const std::optional<QUuid>& folder, const QSet<QUuid>& tags);

private:
    QCoro::Task<void> deleteSiteAction(QUuid id, Site site);
    QCoro::Task<void> newSiteFolderAction(QString name, std::optional<QUuid> moving);
    QCoro::Task<void> renameSiteFolderAction(QUuid folder, QString name);
    QCoro::Task<void> deleteSiteFolderAction(QUuid folder);

    AppModel& m_model;
    ObjectStore* m_store;
};
