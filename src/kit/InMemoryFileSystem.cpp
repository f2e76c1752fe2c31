#include "kit/InMemoryFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/ListingParser.h"
#include "kit/LocalFile.h"

#include <QFile>

#include <cerrno>

namespace {

QString childPrefix(const QString& path)
{
    return path == QLatin1String("/") ? path : path + QLatin1Char('/');
}

} // namespace

InMemoryFileSystem::InMemoryFileSystem(QString home, int chunkSize)
    : m_home(std::move(home))
    , m_chunkSize(chunkSize > 0 ? chunkSize : 65536)
{
    const QDateTime fixed(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    m_nodes[QStringLiteral("/")] = Node {true, {}, fixed, 0755, std::nullopt};
    QString prefix;
    for (const QString& piece : m_home.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + piece;
        m_nodes[prefix] = Node {true, {}, fixed, 0755, std::nullopt};
    }
}

const InMemoryFileSystem::Node* InMemoryFileSystem::find(const QString& path) const
{
    auto it = m_nodes.find(path);
    return it == m_nodes.end() ? nullptr : &it->second;
}

bool InMemoryFileSystem::hasDescendant(const QString& path) const
{
    const QString prefix = path + QLatin1Char('/');
    auto it = m_nodes.lower_bound(prefix);
    return it != m_nodes.end() && it->first.startsWith(prefix);
}

void InMemoryFileSystem::addDirectory(const QString& path, const QDateTime& modified, quint32 mode)
{
    std::lock_guard lock(m_mutex);
    m_nodes[path] = Node {true, {}, modified, mode, std::nullopt};
}

void InMemoryFileSystem::addFile(const QString& path, const QByteArray& data, const QDateTime& modified, quint32 mode)
{
    std::lock_guard lock(m_mutex);
    m_nodes[path] = Node {false, data, modified, mode, std::nullopt};
}

void InMemoryFileSystem::addLink(const QString& path, const QString& target, const QDateTime& modified)
{
    std::lock_guard lock(m_mutex);
    m_nodes[path] = Node {false, {}, modified, 0777, target};
}

std::optional<QByteArray> InMemoryFileSystem::contents(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    const Node* node = find(path);
    if (!node || node->isDirectory)
        return std::nullopt;
    return node->data;
}

bool InMemoryFileSystem::exists(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    return find(path) != nullptr;
}

QString InMemoryFileSystem::homeDirectory(std::stop_token)
{
    return m_home;
}

QList<FileEntry> InMemoryFileSystem::list(const QString& path, std::stop_token)
{
    std::lock_guard lock(m_mutex);
    const Node* node = find(path);
    if (!node || !node->isDirectory)
        throw FileSystemError::notFound(path);
    const QString prefix = childPrefix(path);
    QList<RawListingItem> items;
    for (auto it = m_nodes.lower_bound(prefix); it != m_nodes.end() && it->first.startsWith(prefix); ++it) {
        if (it->first == path)
            continue;
        const QString rest = it->first.mid(prefix.size());
        if (rest.contains(QLatin1Char('/')))
            continue;
        const Node& child = it->second;
        const quint32 type = child.linkTarget ? 0xA000u : child.isDirectory ? 0x4000u : 0x8000u;
        items.append(RawListingItem {rest, QString(), child.mode | type, quint64(child.data.size()), child.modified});
    }
    return ListingParser::entries(path, items);
}

std::optional<FileEntry> InMemoryFileSystem::stat(const QString& path, std::stop_token)
{
    std::lock_guard lock(m_mutex);
    const Node* node = find(path);
    if (!node)
        return std::nullopt;
    if (node->linkTarget) {
        // One level only: a link to a link reports the second link as a file.
        node = find(*node->linkTarget);
        if (!node)
            return std::nullopt;
    }
    FileEntry e;
    e.name = RemotePath::name(path);
    e.path = path;
    e.kind = node->isDirectory ? FileEntry::Kind::directory : FileEntry::Kind::file;
    if (!node->isDirectory)
        e.size = node->data.size();
    e.modified = node->modified;
    e.permissions = node->mode;
    return e;
}

void InMemoryFileSystem::rename(const QString& from, const QString& to, std::stop_token)
{
    std::lock_guard lock(m_mutex);
    if (!find(from))
        throw FileSystemError::notFound(from);
    if (find(to))
        throw FileSystemError::exists(to);
    const QString prefix = from + QLatin1Char('/');
    std::vector<std::pair<QString, Node>> moved;
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (it->first == from || it->first.startsWith(prefix)) {
            moved.emplace_back(to + it->first.mid(from.size()), std::move(it->second));
            it = m_nodes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [key, node] : moved)
        m_nodes[key] = std::move(node);
}

void InMemoryFileSystem::makeDirectory(const QString& path, std::stop_token)
{
    std::lock_guard lock(m_mutex);
    if (find(path))
        throw FileSystemError::exists(path);
    const Node* parent = find(RemotePath::parent(path));
    if (!parent || !parent->isDirectory)
        throw FileSystemError::notFound(path);
    m_nodes[path] = Node {true, {}, QDateTime::currentDateTimeUtc(), 0755, std::nullopt};
}

void InMemoryFileSystem::removeFile(const QString& path, std::stop_token)
{
    std::lock_guard lock(m_mutex);
    const Node* node = find(path);
    if (!node || node->isDirectory)
        throw FileSystemError::notFound(path);
    m_nodes.erase(path);
}

void InMemoryFileSystem::removeDirectory(const QString& path, std::stop_token)
{
    std::lock_guard lock(m_mutex);
    const Node* node = find(path);
    if (!node || !node->isDirectory)
        throw FileSystemError::notFound(path);
    if (hasDescendant(path))
        throw FileSystemError(FileSystemError::tr("“%1” isn’t empty.").arg(RemotePath::name(path)));
    m_nodes.erase(path);
}

void InMemoryFileSystem::download(const QString& remotePath, const QString& localPath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    if (offset < 0)
        offset = 0;
    std::lock_guard lock(m_mutex);
    const Node* node = find(remotePath);
    if (!node || node->isDirectory)
        throw FileSystemError::notFound(remotePath);
    if (offset > 0 && !LocalFile::sizeAt(localPath))
        throw LocalFileError(ENOENT, LocalFileError::Operation::Open, localPath);
    LocalFile file(localPath, offset == 0 ? LocalFile::Mode::replace : LocalFile::Mode::write);
    file.truncate(offset);
    file.seek(offset);
    const QByteArray& data = node->data;
    for (qint64 p = offset; p < data.size();) {
        checkCancelled(stop);
        const qint64 n = std::min<qint64>(m_chunkSize, data.size() - p);
        file.write(data.constData() + p, n);
        if (progress)
            progress(n);
        p += n;
    }
}

void InMemoryFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    if (offset < 0)
        offset = 0;
    std::lock_guard lock(m_mutex);
    const Node* parent = find(RemotePath::parent(remotePath));
    if (!parent || !parent->isDirectory)
        throw FileSystemError::notFound(remotePath);
    LocalFile file(localPath, LocalFile::Mode::read);
    file.seek(offset);
    const Node* existing = find(remotePath);
    QByteArray contents;
    if (offset > 0 && existing)
        contents = existing->data.left(offset);
    QByteArray chunk(m_chunkSize, Qt::Uninitialized);
    for (;;) {
        const qsizetype n = file.read(chunk.data(), chunk.size());
        if (n == 0)
            break;
        checkCancelled(stop);
        contents.append(chunk.constData(), n);
        if (progress)
            progress(n);
    }
    const quint32 mode = existing ? existing->mode : 0644;
    m_nodes[remotePath] = Node {false, std::move(contents), QDateTime::currentDateTimeUtc(), mode, std::nullopt};
}

void InMemoryFileSystem::setPermissions(const QString& path, quint32 mode, std::stop_token)
{
    std::lock_guard lock(m_mutex);
    auto it = m_nodes.find(path);
    if (it == m_nodes.end())
        throw FileSystemError::notFound(path);
    it->second.mode = mode & 07777u;
}

bool InMemoryFileSystem::setModificationTime(const QString& path, const QDateTime& time, std::stop_token)
{
    std::lock_guard lock(m_mutex);
    auto it = m_nodes.find(path);
    if (it == m_nodes.end() || it->second.linkTarget)
        return false;
    it->second.modified = time;
    return true;
}

void InMemoryFileSystem::close() { }
