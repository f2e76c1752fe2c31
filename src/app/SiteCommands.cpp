/*
 * Changes sites, their folders, tags and bookmarks in the object store, and hands questions,
 * errors and the selection to the app model. Most edits fetch the current record by its uid,
 * change that copy and save it whole; if the record has gone, the command ends quietly. Deleting a
 * site or folder and naming a folder take two steps: one puts a question in the model, and the
 * coroutine stored with it does the work once answered. Writes made here go through storeChange,
 * while saveSite lets the draft write and returns the failure's text.
 */
#include "app/SiteCommands.h"

#include "app/AppModel.h"
#include "app/SiteTimes.h"
#include "app/Tasks.h"
#include "kit/FileEntry.h"
#include "kit/FileSystemError.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"

#include <QCollator>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

// Runs one change of the catalogue; false when the store refused it.
template <typename Change>
bool storeChange(Change change)
{
    // Only a StoreError becomes false; another exception passes on to the caller.
    try {
        change();
        return true;
    } catch (const StoreError&) {
        // The catalogue stays as it was, and the sidebar keeps showing that.
        return false;
    }
}

} // namespace

// The model is held by reference, so it must outlive this object.
SiteCommands::SiteCommands(AppModel& model, ObjectStore* store)
    : m_model(model)
    , m_store(store)
{
}

void SiteCommands::editSite(std::optional<QUuid> id)
{
    // Without an id the selected site is edited; an id that matches no site opens nothing.
    const std::optional<QUuid> target = id ? id : m_model.selectedSite();
    if (!target || !m_model.site(target))
        return;
    m_model.setEditor(SiteEditorRequest::make(target));
}

void SiteCommands::duplicateSite(const QUuid& id)
{
    const std::optional<Site> source = m_model.site(id);
    if (!source)
        return;
    // Everything the site says, under a record identity of its own.
    Site copy = *source;
    // A newly made Site supplies the id, uid and creation time, so the copy is stored beside its
    // source and not over it.
    const Site fresh;
    copy.id = fresh.id;
    copy.uid = fresh.uid;
    copy.createdAt = fresh.createdAt;
    // “Web” becomes “Web copy”, while a site without a name stays without one.
    copy.name = source->name.isEmpty() ? QString() : tr("%1 copy").arg(source->name);
    if (!storeChange([&] { m_store->save(copy); }))
        return;
    // Secrets are filed under the site's uid, so copying the record alone would leave them behind.
    // This comes after the save, so a refused copy leaves no secrets under a uid that no site has.
    if (const std::shared_ptr<SecretStore>& secrets = m_model.secrets()) {
        const std::pair<QString, QString> accounts[] = {
            { SecretAccount::password(id), SecretAccount::password(copy.uid) },
            { SecretAccount::passphrase(id), SecretAccount::passphrase(copy.uid) },
        };
        // Each account has its own try, so a password that fails doesn't keep the passphrase from
        // being copied.
        for (const auto& [from, to] : accounts) {
            try {
                secrets->set(secrets->get(from), to);
            } catch (const DescribedError& error) {
                // The copy stands without that secret; the keyring's sentence says why.
                m_model.setErrorMessage(error.description());
            }
        }
    }
    m_model.setSelectedSite(copy.uid);
}

void SiteCommands::deleteSite(const QUuid& id)
{
    const std::optional<Site> found = m_model.site(id);
    if (!found)
        return;
    // The action gets this copy of the record and needs no second lookup when the user accepts.
    const Site record = *found;
    m_model.setConfirmation(Confirmation::make(tr("Delete “%1”?").arg(record.title()),
        tr("Its saved password is removed from the keyring too."), tr("Delete"), true,
        [this, id, record] { return deleteSiteAction(id, record); }));
}

QCoro::Task<void> SiteCommands::deleteSiteAction(QUuid id, Site site)
{
    if (m_model.connectedSite() == id) {
        // The model may be destroyed while the disconnect is awaited. The QPointer is then null,
        // and the rest, which uses the model, is skipped.
        QPointer<AppModel> self(&m_model);
        co_await m_model.disconnect();
        if (!self)
            co_return;
    }
    if (const std::shared_ptr<SecretStore>& secrets = m_model.secrets()) {
        const QStringList accounts { SecretAccount::password(id), SecretAccount::passphrase(id) };
        for (const QString& account : accounts) {
            try {
                secrets->set(std::nullopt, account);
            } catch (const DescribedError& error) {
                // The question promised the password goes too: say that it stayed.
                m_model.setErrorMessage(error.description());
            }
        }
    }
    const bool removed = storeChange([&] {
        // The site goes in one transaction with its rules and bookmarks. An exception on the way
        // skips the commit, so a refusal halfway doesn't leave a site stripped of its bookmarks.
        ObjectStore::Transaction transaction(*m_store);
        for (const SyncRule& rule : syncRules(id))
            m_store->remove(rule);
        for (const Bookmark& bookmark : bookmarks(id))
            m_store->remove(bookmark);
        m_store->remove(site);
        transaction.commit();
    });
    if (m_model.selectedSite() == id)
        m_model.setSelectedSite(std::nullopt);
    // The site's recorded times are dropped only when the site itself has gone; after a refused
    // removal they are still needed.
    if (removed)
        co_await m_model.siteTimes()->forget(id);
}

void SiteCommands::addBookmark()
{
    const std::optional<QUuid> site = m_model.connectedSite();
    PaneModel* remote = m_model.remote();
    // A bookmark joins a site to a remote path, so it takes a connected site and a ready pane that
    // shows a folder.
    if (!site || !remote->isReady() || remote->path().isEmpty() || !m_store)
        return;
    const QString path = remote->path();
    // A path is bookmarked once for each site. Paths are compared as exact text, so “/www” and
    // “/www/” count as two.
    for (const Bookmark& bookmark : bookmarks(*site)) {
        if (bookmark.path == path)
            return;
    }
    Bookmark bookmark;
    bookmark.siteUID = *site;
    bookmark.path = path;
    storeChange([&] { m_store->save(bookmark); });
}

void SiteCommands::removeBookmark(const Bookmark& bookmark)
{
    if (!m_store)
        return;
    storeChange([&] { m_store->remove(bookmark); });
}

void SiteCommands::open(const Bookmark& bookmark)
{
    // The navigation isn't awaited, so this doesn't wait for the folder to open.
    startDetached(m_model.navigate(m_model.remote(), bookmark.path));
}

QList<SyncRule> SiteCommands::syncRules(const QUuid& site) const
{
    // Without a store the list is empty, so callers can loop over it without a check.
    return m_store ? m_store->syncRules(site) : QList<SyncRule>();
}

QList<Bookmark> SiteCommands::bookmarks(const QUuid& site) const
{
    return m_store ? m_store->bookmarks(site) : QList<Bookmark>();
}

void SiteCommands::newSiteFolder(std::optional<QUuid> moving)
{
    // The site to move is only remembered here, since its folder doesn't exist until a name has
    // been given.
    m_model.setNameRequest(NameRequest::make(tr("New Site Folder"), QString(), tr("Create"), [this, moving](QString name) {
        return newSiteFolderAction(std::move(name), moving);
    }));
}

QCoro::Task<void> SiteCommands::newSiteFolderAction(QString name, std::optional<QUuid> moving)
{
    if (name.isEmpty() || !m_store)
        co_return;
    const SiteFolder folder = addSiteFolder(name);
    // addSiteFolder returns a folder even when the store refused it, so isStored is checked before
    // a site is moved into it.
    if (moving && folder.isStored())
        moveSite(*moving, folder.uid);
}

void SiteCommands::renameSiteFolder(const QUuid& uid)
{
    const std::optional<SiteFolder> folder = siteFolder(uid);
    if (!folder)
        return;
    m_model.setNameRequest(NameRequest::make(tr("Rename Folder"), folder->name, tr("Rename"), [this, uid](QString name) {
        return renameSiteFolderAction(uid, std::move(name));
    }));
}

QCoro::Task<void> SiteCommands::renameSiteFolderAction(QUuid uid, QString name)
{
    // Looked up again, because the folder may have been changed or deleted while the name was
    // being typed.
    std::optional<SiteFolder> folder = siteFolder(uid);
    if (name.isEmpty() || !folder)
        co_return;
    folder->name = name;
    storeChange([&] { m_store->save(*folder); });
}

void SiteCommands::deleteSiteFolder(const QUuid& uid)
{
    const std::optional<SiteFolder> folder = siteFolder(uid);
    if (!folder)
        return;
    m_model.setConfirmation(Confirmation::make(tr("Delete the folder “%1”?").arg(folder->name),
        tr("Its servers move to the top level."), tr("Delete"), true, [this, uid] { return deleteSiteFolderAction(uid); }));
}

QCoro::Task<void> SiteCommands::deleteSiteFolderAction(QUuid uid)
{
    // Only the uid was kept with the question, so a folder deleted in the meantime ends this
    // without a write.
    const std::optional<SiteFolder> folder = siteFolder(uid);
    if (!folder)
        co_return;
    // The store moves the folder's sites to the top level.
    storeChange([&] { m_store->remove(*folder); });
}

void SiteCommands::setSiteFolderExpanded(const QUuid& uid, bool expanded)
{
    std::optional<SiteFolder> folder = siteFolder(uid);
    // A state that is already stored isn't written again.
    if (!folder || folder->isExpanded == expanded)
        return;
    folder->isExpanded = expanded;
    storeChange([&] { m_store->save(*folder); });
}

std::optional<SiteFolder> SiteCommands::siteFolder(const std::optional<QUuid>& uid) const
{
    if (!uid || !m_store)
        return std::nullopt;
    return m_store->siteFolder(*uid);
}

void SiteCommands::moveSite(const QUuid& uid, const std::optional<QUuid>& folder)
{
    std::optional<Site> found = m_model.site(uid);
    if (!found)
        return;
    // No folder uid gives no folder here, which is how a site is moved to the top level.
    found->folder = siteFolder(folder);
    storeChange([&] { m_store->save(*found); });
}

void SiteCommands::toggleTag(const SiteTag& tag, const Site& site)
{
    // The stored site is changed, not the one passed in, whose other fields may be out of date and
    // would overwrite newer ones.
    std::optional<Site> stored = m_model.site(site.uid);
    if (!stored)
        return;
    // Tags are matched by uid, so a tag renamed since the site was read still counts as held and
    // is taken off.
    const auto held = std::find_if(stored->tags.begin(), stored->tags.end(),
        [&](const SiteTag& each) { return each.uid == tag.uid; });
    if (held != stored->tags.end())
        stored->tags.erase(held);
    else
        stored->tags.append(tag);
    storeChange([&] { m_store->save(*stored); });
}

SiteFolder SiteCommands::addSiteFolder(const QString& name)
{
    SiteFolder folder;
    folder.name = name;
    // Starting from -1 gives the first folder order 0. After orders 0, 1 and 4 the next is 5: gaps
    // aren't filled, so a new folder's order is above those of the others.
    qint64 last = -1;
    for (const SiteFolder& existing : siteFolders())
        last = std::max(last, existing.order);
    folder.order = last + 1;
    if (m_store)
        storeChange([&] { m_store->save(folder); });
    return folder;
}

QList<SiteFolder> SiteCommands::siteFolders() const
{
    return m_store ? m_store->siteFolders() : QList<SiteFolder>();
}

QList<SiteTag> SiteCommands::siteTags() const
{
    return m_store ? m_store->siteTags() : QList<SiteTag>();
}

std::optional<SiteTag> SiteCommands::addTag(const QString& name)
{
    const QString trimmed = RemotePath::trimmedSpaces(name);
    if (trimmed.isEmpty() || !m_store)
        return std::nullopt;
    // A collator of its own: the file names' numeric mode would make "Tag01"
    // the same tag as "Tag1".
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    const QList<SiteTag> tags = siteTags();
    // A match returns the existing tag with its own spelling and colour: asking for “work” when
    // “Work” exists adds nothing.
    for (const SiteTag& tag : tags) {
        if (collator.compare(tag.name, trimmed) == 0)
            return tag;
    }
    SiteTag tag;
    tag.name = trimmed;
    const QList<TagColor>& colors = TagColor::allCases();
    // The number of existing tags picks the colour and wraps round: with six colours, the eighth
    // tag (seven exist) would get index 1.
    tag.setColor(colors.at(int(tags.size() % colors.size())));
    tag.createdAt = QDateTime::currentDateTimeUtc();
    storeChange([&] { m_store->save(tag); });
    return tag;
}

void SiteCommands::deleteTag(const SiteTag& tag)
{
    // The filter is cleared first, or it would go on naming a tag that is being deleted.
    if (m_model.tagFilter() == tag.uid)
        m_model.setTagFilter(std::nullopt);
    if (!m_store)
        return;
    // The caller's copy may be out of date, so the stored tag is the one removed; if it has
    // already gone, nothing is written.
    const std::optional<SiteTag> stored = m_store->siteTag(tag.uid);
    if (stored)
        storeChange([&] { m_store->remove(*stored); });
}

void SiteCommands::renameTag(const QUuid& uid, const QString& name)
{
    std::optional<SiteTag> tag = m_store ? m_store->siteTag(uid) : std::nullopt;
    // An unknown tag or an unchanged name ends here without a save.
    if (!tag || tag->name == name)
        return;
    tag->name = name;
    storeChange([&] { m_store->save(*tag); });
}

void SiteCommands::setTagColor(const QUuid& uid, TagColor color)
{
    std::optional<SiteTag> tag = m_store ? m_store->siteTag(uid) : std::nullopt;
    if (!tag)
        return;
    tag->setColor(color);
    storeChange([&] { m_store->save(*tag); });
}

void SiteCommands::organize(const Site& site, const std::optional<QUuid>& folder, const QSet<QUuid>& tags)
{
    std::optional<Site> stored = m_model.site(site.uid);
    if (!stored)
        return;
    stored->folder = siteFolder(folder);
    // The given tags replace the old ones, so a tag missing from the set is taken off. Walking the
    // stored tags skips uids that no longer have a tag, and puts the site's tags in the store's
    // order.
    stored->tags.clear();
    for (const SiteTag& tag : siteTags()) {
        if (tags.contains(tag.uid))
            stored->tags.append(tag);
    }
    storeChange([&] { m_store->save(*stored); });
}

std::optional<QString> SiteCommands::saveSite(const SiteDraft& draft, const std::optional<QUuid>& site,
    const std::optional<QUuid>& folder, const QSet<QUuid>& tags)
{
    Site saved;
    try {
        saved = draft.save(m_model.site(site), *m_store, *m_model.secrets());
    } catch (const std::exception& error) {
        // On failure the caller gets the text to show, and the folder, tags and selection stay
        // untouched.
        return DescribedError::textOf(error);
    }
    // This must follow the save: organize fetches the site by its uid, and a new site can't be
    // found before it is stored.
    organize(saved, folder, tags);
    m_model.setSelectedSite(saved.uid);
    return std::nullopt;
}
