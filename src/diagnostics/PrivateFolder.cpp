/*
 * Empties, recreates and removes folders given by absolute path, walking the path one component at
 * a time on directory descriptors. Both entry points split the path, have openParent hold the
 * parent folder open, and pass the last name to removeLast, which checks it before removeTree
 * empties it. Each step names an entry relative to a descriptor already open, so a folder renamed
 * higher up does not redirect the later steps. Walk and Removal keep a missing item apart from a
 * refusal.
 */
#include "diagnostics/PrivateFolder.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Swaps rather than closes: the old descriptor moves into `other` and is closed when that
    // object dies. In openParent this releases the upper folder once the next one is held.
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

enum class Walk { opened, missing, refused };

int openFolder(int parent, const QByteArray& name)
{
    return ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool ownedByUs(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Opens the folder that holds the last component, never through a link. The
// folders on the way must be ours or root's; missing ones are made (0700) when
// `create` is set.
Walk openParent(const QList<QByteArray>& components, bool create, Descriptor& result)
{
    Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        return Walk::refused;
    // Stops one short of the end: for /tmp/a/b it opens tmp and a and leaves b to the caller. With
    // a single component the loop does not run and the result is the root folder.
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        Descriptor next(openFolder(folder.get(), components[i]));
        if (!next.isOpen() && errno == ENOENT) {
            if (!create)
                return Walk::missing;
            // EEXIST is accepted because another process may have made the folder since the open
            // failed; the reopened descriptor still has to pass the owner check below.
            if (::mkdirat(folder.get(), components[i].constData(), 0700) != 0 && errno != EEXIST)
                return Walk::refused;
            next = Descriptor(openFolder(folder.get(), components[i]));
        }
        // Asks the open descriptor, not the name, so the folder judged is the very one the next
        // step starts from.
        struct stat st {};
        if (!next.isOpen() || ::fstat(next.get(), &st) != 0)
            return Walk::refused;
        if (!ownedByUs(st) && st.st_uid != 0)
            return Walk::refused;
        folder = std::move(next);
    }
    result = std::move(folder);
    return Walk::opened;
}

// Removes the folder `name` inside `parent` with everything in it; links are
// removed as links, never followed.
bool removeTree(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // On success the stream owns fd and closedir closes it; only after a failure here must it be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray child(entry->d_name);
        if (child == "." || child == "..")
            continue;
        struct stat st {};
        if (::fstatat(fd, child.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        // The recursive call stands before `ok`, so an earlier failure does not short-circuit it
        // and the remaining entries are still removed.
        if (S_ISDIR(st.st_mode))
            ok = removeTree(fd, child.constData()) && ok;
        else if (::unlinkat(fd, child.constData(), 0) != 0)
            ok = false;
    }
    ::closedir(dir);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

QList<QByteArray> componentsOf(const QString& path)
{
    QList<QByteArray> components;
    if (!path.startsWith(QLatin1Char('/')))
        return components;
    // Empty parts are skipped, so "/tmp//x/" gives tmp and x, while "/" gives an empty list, which
    // both callers turn down.
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Only plain names: ".." would climb out of a checked folder.
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return {};
        components.append(QFile::encodeName(part));
    }
    return components;
}

enum class Removal { gone, refused };

// Removes the last component when it is a real folder of ours.
Removal removeLast(int parent, const QByteArray& name)
{
    struct stat st {};
    // A name that does not exist counts as gone, which lets recreate make a folder for the first
    // time. A link is examined as itself, so it fails the folder test and is refused.
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Removal::gone : Removal::refused;
    if (!ownedByUs(st))
        return Removal::refused;
    return removeTree(parent, name.constData()) ? Removal::gone : Removal::refused;
}

} // namespace

bool PrivateFolder::recreate(const QString& path)
{
    const QList<QByteArray> components = componentsOf(path);
    if (components.isEmpty())
        return false;
    Descriptor parent;
    if (openParent(components, true, parent) != Walk::opened)
        return false;
    if (removeLast(parent.get(), components.last()) != Removal::gone)
        return false;
    // Fails when something has taken the name since the removal, so true means this call made the
    // folder.
    return ::mkdirat(parent.get(), components.last().constData(), 0700) == 0;
}

bool PrivateFolder::remove(const QString& path)
{
    const QList<QByteArray> components = componentsOf(path);
    if (components.isEmpty())
        return false;
    Descriptor parent;
    switch (openParent(components, false, parent)) {
    // Without a parent folder there can be nothing at the path.
    case Walk::missing:
        return true;
    case Walk::refused:
        return false;
    case Walk::opened:
        break;
    }
    return removeLast(parent.get(), components.last()) == Removal::gone;
}
