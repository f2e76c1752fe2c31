/*
 * Makes, fetches and digests the data of the live checks and turns what can go wrong into values
 * the checks can print. The random-file and digest functions block, so coroutine twins run them on
 * the worker pool. The coroutines that drive the model start an action and then poll with short
 * sleeps, which lets the main thread serve the model meanwhile. Remote calls run on a worker, and
 * an exception there comes back as an empty digest or as error text. A run makes its work folder
 * first, records its sites as it saves them, and lets the destructor of its cleanup object take
 * both away.
 */
#include "diagnostics/LiveInstruments.h"

#include "app/AppModel.h"
#include "diagnostics/PrivateFolder.h"
#include "diagnostics/SelfTest.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/FileSystemError.h"
#include "kit/TransferQueue.h"
#include "kit/UnicodeText.h"
#include "kit/Worker.h"

#include <QElapsedTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <sys/stat.h>

namespace {

// Lets the context be owned by a unique_ptr, so the early returns below free it without a line of
// their own.
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// A null result covers both a failed allocation and a failed SHA-256 start, so callers need one
// test.
Digest startDigest()
{
    Digest context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        context.reset();
    return context;
}

// OpenSSL writes into a buffer sized for its longest digest and reports the length used; for
// SHA-256 that is 32 bytes, and the rest is cut off. It ends the context: no more data may be
// added afterwards.
std::optional<QByteArray> finishDigest(EVP_MD_CTX* context)
{
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1)
        return std::nullopt;
    digest.truncate(int(length));
    return digest;
}

// Durations and deadlines on the monotonic clock: the wall clock can step,
// and callers time the same spans with QElapsedTimer.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The digest is taken from the buffer, not read back from the disk, so it stands for the bytes
// that were meant to be written. A failure part way leaves the partial file behind. A size of 0 or
// less gives an empty file and the digest of no bytes.
std::optional<QByteArray> LiveTest::writeRandom(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    const Digest context = startDigest();
    if (!context)
        return std::nullopt;
    // The buffer never exceeds one chunk, so the casts to int fit. For 10,000,000 bytes it holds
    // 4,194,304, and the loop takes 4,194,304, 4,194,304 and 1,611,392.
    QByteArray buffer(int(std::min(std::max<qint64>(size, 0), chunkSize)), '\0');
    for (qint64 left = size; left > 0;) {
        const int n = int(std::min(left, chunkSize));
        auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
        // The order matters: the buffer is filled, then digested, then written, and the first
        // failure stops the rest. A short write counts as a failure, since the digest would
        // already cover the lost bytes.
        if (RAND_bytes(bytes, n) != 1 || EVP_DigestUpdate(context.get(), bytes, size_t(n)) != 1
            || file.write(buffer.constData(), n) != n)
            return std::nullopt;
        left -= n;
    }
    // QFile buffers its writes, so a full disk may show only here. Without the flush a digest
    // could be returned for a file that lacks its end.
    if (!file.flush())
        return std::nullopt;
    return finishDigest(context.get());
}

std::optional<QByteArray> LiveTest::sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const Digest context = startDigest();
    if (!context)
        return std::nullopt;
    QByteArray buffer(int(chunkSize), '\0');
    for (;;) {
        const qint64 n = file.read(buffer.data(), chunkSize);
        // read gives 0 at the end and -1 on an error; both end the loop. An empty file therefore
        // has a digest, that of no bytes, while a missing one has none.
        if (n <= 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.constData(), size_t(n));
    }
    return finishDigest(context.get());
}

QCoro::Task<std::optional<QByteArray>> LiveTest::writeRandomOnWorker(QString path, qint64 size)
{
    // The worker gets its own copies of the path and size, so it depends on nothing in the
    // coroutine frame.
    auto work = [path, size] { return writeRandom(path, size); };
    co_return co_await onWorker(std::move(work));
}

QCoro::Task<std::optional<QByteArray>> LiveTest::sha256OnWorker(QString path)
{
    auto work = [path] { return sha256(path); };
    co_return co_await onWorker(std::move(work));
}

// Adds two lines of the status file: with RssAnon 12345 kB and VmSwap 100 kB the result is 12,445
// * 1024 = 12,743,680 bytes. Swap is counted because pages moved out would otherwise look like
// memory given back.
qint64 LiveTest::footprint()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    qint64 kilobytes = 0;
    bool found = false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("RssAnon:") && !line.startsWith("VmSwap:"))
            continue;
        // "RssAnon:	   12345 kB"
        const QList<QByteArray> fields = line.simplified().split(' ');
        // simplified() turns the tab and the run of spaces into single spaces, so the number is
        // field 1. A missing field reads as an empty text, fails the conversion and is skipped.
        bool ok = false;
        const qint64 value = fields.value(1).toLongLong(&ok);
        if (ok) {
            kilobytes += value;
            found = true;
        }
    }
    return found ? kilobytes * 1024 : 0;
}

// The clock starts before the selection is copied, so the seconds include the preparation and the
// confirmation. Growth is measured against the footprint at the start and begins at 0, so a
// shrinking process reports 0. The result says nothing of success: callers look at the queue row
// for that.
QCoro::Task<std::pair<double, qint64>> LiveTest::copyTimed(AppModel* model, bool move)
{
    const qint64 before = footprint();
    const qint64 start = monotonicMs();
    model->copySelection(move);
    co_await model->confirm();
    qint64 peak = 0;
    // A queue that is already idle after the confirmation gives no sample, and the peak stays 0.
    while (!model->queue()->isIdle()) {
        peak = std::max(peak, footprint() - before);
        co_await SelfTest::sleep(std::chrono::milliseconds(50));
    }
    co_return std::pair<double, qint64>(double(monotonicMs() - start) / 1000.0, peak);
}

LiveTest::Snapshot LiveTest::snapshot(const QString& folder)
{
    Snapshot items;
    // A trailing slash has to go, since the keys are cut by the root's length: with "/tmp/a/"
    // cleaned to "/tmp/a", the path "/tmp/a/b/c.txt" gives the key "b/c.txt".
    const QString root = QDir::cleanPath(folder);
    if (!QFileInfo(root).isDir())
        return items;
    // Hidden and system entries are asked for too, so a stray dot file or a broken link in one of
    // two trees makes their snapshots differ. Linked folders are not descended into.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString key = UnicodeText::composed(path.mid(root.size() + 1));
        const QFileInfo info = it.fileInfo();
        // isDir follows links, hence the second test: a link is handled as a file below. A file
        // that can't be opened gets no bytes, which is the same value as a folder's.
        if (info.isDir() && !info.isSymLink()) {
            items.insert(key, std::nullopt);
            continue;
        }
        QFile file(path);
        items.insert(key, file.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(file.readAll()) : std::nullopt);
    }
    return items;
}

// The condition is tested before the clock, so one that already holds returns at once, and 0
// seconds still tests it once. The caller isn't told which of the two ended the wait and has to
// test the condition again.
QCoro::Task<void> LiveTest::waitFor(double seconds, std::function<bool()> condition)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = qint64(seconds * 1e9);
    while (!condition() && clock.nsecsElapsed() < limit)
        co_await SelfTest::sleep(std::chrono::milliseconds(20));
}

QString LiveTest::throughputLine(const QString& title, const QString& direction, double megabytes, double seconds, qint64 peak)
{
    // QString::asprintf formats numbers in the C locale; printf would follow
    // LC_NUMERIC, which QApplication sets from the user's environment.
    const QString head = title.isEmpty() ? QStringLiteral("INFO ") : QStringLiteral("INFO ") + title + QLatin1Char(' ');
    // Megabytes are decimal here, as the peak's division shows. 209,715,200 bytes passed as
    // 209.7152 print as "210 MB", and over 1.2 seconds as "174.8 MB/s". The seconds must be above
    // 0 for the rate to mean anything.
    return head + direction
        + QString::asprintf(" %.0f MB in %.1f s = %.1f MB/s, peak memory +%.0f MB", megabytes, seconds, megabytes / seconds,
            double(peak) / 1'000'000.0);
}

// An empty file and a missing one both give 0.
qint64 LiveTest::fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// The row is returned as a copy, which stays as it was while the queue moves on; ask again for a
// newer state. An unknown id gives nothing.
std::optional<TransferRecord> LiveTest::record(AppModel* model, const QUuid& id)
{
    for (const TransferRecord& row : model->queue()->records()) {
        if (row.id == id)
            return row;
    }
    return std::nullopt;
}

QCoro::Task<LiveTest::TrustWatch> LiveTest::connectAnswering(AppModel* model, QUuid site, bool answer, double window)
{
    const qint64 start = monotonicMs();
    // The task is started and held, not awaited: awaiting it here would leave nobody to answer a
    // question the connect is waiting on.
    QCoro::Task<void> connecting = model->connect(site);
    TrustWatch seen;
    // Every question is answered, also a late one, so a connect never waits
    // for a reply that nobody gives.
    while (!connecting.isReady()) {
        if (const std::optional<HostKeyQuestion> question = model->trustQuestion()) {
            // The test of `asked` comes before it is set, so just the first question can be kept.
            // With a window of 20, a first question seen after 21,000 ms sets `asked` but leaves
            // `first` empty, and a second one doesn't fill it either.
            if (!seen.asked && monotonicMs() - start <= qint64(window * 1000))
                seen.first = question;
            seen.asked = true;
            model->answerTrust(answer);
        }
        co_await SelfTest::sleep(std::chrono::milliseconds(20));
    }
    // The task has ended by now; awaiting it passes on an exception that the connect may have
    // thrown.
    co_await std::move(connecting);
    co_return seen;
}

QCoro::Task<bool> LiveTest::connectWatchingTrust(AppModel* model, QUuid site, bool answer)
{
    // A question after the window still counts as asked, so a slow server can't pass for one that
    // didn't ask.
    const TrustWatch seen = co_await connectAnswering(model, site, answer);
    co_return seen.asked;
}

QCoro::Task<std::optional<QByteArray>> LiveTest::remoteSHA(RemoteFileSystemPtr fileSystem, QString path, QString localFolder)
{
    // The fresh UUID keeps two fetches in the same folder from writing to one file.
    const QString scratch = localFolder + QStringLiteral("/check-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QStringLiteral(".bin");
    std::optional<QByteArray> digest;
    if (!fileSystem)
        co_return digest;
    // Download and digest are one job, so neither blocks the main thread.
    auto work = [fileSystem, path, scratch] {
        fileSystem->download(path, scratch, 0, [](qint64) {});
        return sha256(scratch);
    };
    try {
        digest = co_await onWorker(std::move(work));
    } catch (...) {
        // A download that fails gives no digest, which the caller's check reports.
    }
    // Stands after the try block, so a partly fetched file is removed as well.
    QFile::remove(scratch);
    co_return digest;
}

QCoro::Task<LiveTest::Found> LiveTest::statRemote(std::shared_ptr<FileBrowsing> fileSystem, QString path)
{
    Found found;
    // A missing connection is given an error text on purpose: with neither entry nor error the
    // result would read as proof that the path is absent.
    if (!fileSystem) {
        found.error = QStringLiteral("no connection");
        co_return found;
    }
    auto work = [fileSystem, path] { return fileSystem->stat(path); };
    try {
        found.entry = co_await onWorker(std::move(work));
    } catch (...) {
        found.error = DescribedError::textOf(std::current_exception());
    }
    co_return found;
}

// An empty list means an empty folder only when `error` is empty too, so callers test the error
// first.
QCoro::Task<LiveTest::Listed> LiveTest::listRemote(std::shared_ptr<FileBrowsing> fileSystem, QString path)
{
    Listed listed;
    if (!fileSystem) {
        listed.error = QStringLiteral("no connection");
        co_return listed;
    }
    auto work = [fileSystem, path] { return fileSystem->list(path); };
    try {
        listed.entries = co_await onWorker(std::move(work));
    } catch (...) {
        listed.error = DescribedError::textOf(std::current_exception());
    }
    co_return listed;
}

// For calls whose result doesn't matter. Whatever the work throws is caught here, so the caller
// can go on to its next step.
QCoro::Task<std::optional<QString>> LiveTest::attempt(std::function<void()> work)
{
    try {
        co_await onWorker(std::move(work));
    } catch (...) {
        co_return DescribedError::textOf(std::current_exception());
    }
    co_return std::nullopt;
}

QStringList LiveTest::sortedNames(const QList<FileEntry>& entries)
{
    QStringList names;
    for (const FileEntry& entry : entries)
        names.append(entry.name);
    return sortedText(names);
}

QStringList LiveTest::sortedText(QStringList texts)
{
    // Composing comes before sorting because it changes the order: a "ü" written as "u" plus a
    // combining mark would sort before "z", but as U+00FC it sorts after it. Duplicates are kept.
    for (QString& text : texts)
        text = UnicodeText::composed(text);
    std::sort(texts.begin(), texts.end(),
        [](const QString& a, const QString& b) { return UnicodeText::compareCodePoints(a, b) < 0; });
    return texts;
}

bool LiveTest::sameText(const QString& a, const QString& b)
{
    return UnicodeText::composed(a) == UnicodeText::composed(b);
}

bool LiveTest::containsName(const QStringList& names, const QString& name)
{
    // Compares composed forms, since a server may list a name in another spelling than the one it
    // was given.
    return std::any_of(names.begin(), names.end(), [&name](const QString& listed) { return sameText(listed, name); });
}

QString LiveTest::Names::operator()(const QString& subject) const
{
    return m_title.isEmpty() ? QStringLiteral("LIVE ") + subject : QStringLiteral("LIVE ") + m_title + QStringLiteral(": ") + subject;
}

void LiveTest::MadeSites::save(ObjectStore& store, Site& site)
{
    try {
        store.save(site);
    } catch (...) {
        // A site the store refused fails to connect, which the checks report.
    }
    // The site is remembered even when the save failed, so its password is still cleared. The copy
    // is taken after the save because removeAll asks this copy whether it is stored.
    m_sites.append(site);
}

// Password and site are removed in separate try blocks, so a failure with one doesn't keep the
// other. A null `secrets` skips the passwords, and a second call finds the list empty and does
// nothing.
void LiveTest::MadeSites::removeAll(ObjectStore& store, SecretStore* secrets)
{
    for (const Site& site : std::as_const(m_sites)) {
        try {
            if (secrets)
                secrets->set(std::nullopt, SecretAccount::password(site.uid));
        } catch (...) {
            // Clean-up goes on with the next item; the test store is private.
        }
        try {
            if (site.isStored())
                store.remove(site);
        } catch (...) {
            // As above.
        }
    }
    m_sites.clear();
}

std::optional<LiveTest::WorkFolder> LiveTest::makeWorkFolder()
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        WorkFolder folder;
        folder.id = runID();
        folder.path = QStringLiteral("/tmp/velmora-live-local-") + folder.id;
        // A path that is already there, of anyone, is never ours: draw again.
        if (::mkdir(QFile::encodeName(folder.path).constData(), 0700) != 0) {
            // mkdir tests and creates in one step, so no other process can slip in between. errno
            // is read before any other call can change it. Only a taken path is worth another
            // draw, up to 16 in all; other errors would come again.
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        ::chmod(QFile::encodeName(folder.path).constData(), 0700);
        for (const QString& sub : { folder.up(), folder.down(), folder.moved() })
            QDir().mkdir(sub);
        return folder;
    }
    return std::nullopt;
}

void LiveTest::removeWorkFolder(const WorkFolder& folder)
{
    PrivateFolder::remove(folder.path);
}

// Runs at the end of the scope, early returns included. The model, the store and the site list are
// held by pointer or reference and must outlive this object.
LiveTest::RunCleanup::~RunCleanup()
{
    removeWorkFolder(folder);
    made.removeAll(store, model->secrets().get());
}

QString LiveTest::runID()
{
    // The braces are left out because one would take up the first of the 8 characters.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
}

bool LiveTest::writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // QSaveFile remembers a failed write and then refuses the commit, so the commit's result
    // covers this line too. Until it succeeds the old file stays in place.
    file.write(text.toUtf8());
    return file.commit();
}

QString LiveTest::readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
