#include "kit/FTPListing.h"

#include "kit/ListingParser.h"
#include "kit/LongListing.h"
#include "kit/Parallel.h"

#include <QHash>
#include <QTimeZone>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace FTPListing {

namespace {

// Cuts a reply into its lines piece by piece, nothing trimmed, giving each
// line that is not empty. Breaks at LF, CR and CR LF; a reply whose lines
// end in CR LF breaks there only: a bare LF or CR in it belongs to a name.
// A line longer than longestLine is no entry: it is dropped, and only its
// end is looked for.
class LineCutter {
public:
    explicit LineCutter(bool crlf)
        : m_crlf(crlf)
    {
    }

    template <typename Give>
    void piece(QByteArrayView rest, Give&& give)
    {
        if (m_crlf && m_endsInCr && rest.startsWith('\n')) {
            if (!m_overlong)
                m_carry.chop(1);
            endLine(give);
            rest = rest.sliced(1);
        }
        for (;;) {
            qsizetype cut = -1;
            qsizetype width = 1;
            if (m_crlf) {
                cut = rest.indexOf(QByteArrayView("\r\n"));
                width = 2;
            } else {
                for (qsizetype i = 0; i < rest.size() && cut < 0; ++i)
                    if (rest[i] == '\n' || rest[i] == '\r')
                        cut = i;
            }
            if (cut < 0)
                break;
            if (m_carry.isEmpty() && !m_overlong) {
                if (cut > 0 && cut <= longestLine)
                    give(rest.first(cut));
            } else {
                take(rest.first(cut));
                endLine(give);
            }
            rest = rest.sliced(cut + width);
        }
        take(rest);
    }

    template <typename Give>
    void end(Give&& give)
    {
        endLine(give);
    }

private:
    void take(QByteArrayView bytes)
    {
        if (bytes.isEmpty())
            return;
        m_endsInCr = bytes.back() == '\r';
        if (m_overlong)
            return;
        // One byte more: the CR of a CR LF split between pieces.
        if (m_carry.size() + bytes.size() > longestLine + 1) {
            m_overlong = true;
            m_carry = QByteArray();
            return;
        }
        m_carry += bytes;
    }

    template <typename Give>
    void endLine(Give& give)
    {
        if (!m_overlong && !m_carry.isEmpty() && m_carry.size() <= longestLine)
            give(QByteArrayView(m_carry));
        m_carry.clear();
        m_overlong = false;
        m_endsInCr = false;
    }

    bool m_crlf;
    // The line under way, unless it is already too long for one.
    QByteArray m_carry;
    bool m_overlong = false;
    bool m_endsInCr = false;
};

using LineParse = std::function<std::optional<FileEntry>(const QString&)>;

// Lines of a reply, one after the other in `bytes`, and the entries they
// make, sorted.
struct Batch {
    QByteArray bytes;
    std::vector<std::pair<qsizetype, qsizetype>> lines;
    QList<FileEntry> entries;
    std::exception_ptr failed;

    void add(QByteArrayView line)
    {
        lines.emplace_back(bytes.size(), line.size());
        bytes += line;
    }

    // Each line decoded by itself. Its name is what the server wrote unless
    // the line fell back and the name holds a byte it replaced.
    void read(const LineParse& parse)
    {
        try {
            entries.reserve(qsizetype(lines.size()));
            for (const auto& [at, size] : lines) {
                bool exact = true;
                std::optional<FileEntry> entry = parse(ListingParser::text(QByteArrayView(bytes).sliced(at, size), &exact));
                if (!entry)
                    continue;
                entry->addressable = exact || !entry->name.contains(QChar(QChar::ReplacementCharacter));
                entries.append(std::move(*entry));
            }
            // Sorted here too, on this thread: the reader only merges.
            entries = FileEntry::sorted(std::move(entries));
        } catch (...) {
            failed = std::current_exception();
        }
        bytes = QByteArray();
        lines = {};
    }
};

// Lines a batch holds: few, as each thread holds a sort key for each of its
// batch's entries. A reply of fewer is read on the calling thread.
constexpr size_t batchLines = 2048;

std::optional<FileEntry> mlsdLine(QStringView line, const QString& folder);
std::optional<FileEntry> listLine(const QString& line, const QString& folder, const QDateTime& now);

} // namespace

struct Reader::State {
    explicit State(LineParse parse)
        : parse(std::move(parse))
    {
    }

    void add(QByteArrayView piece)
    {
        if (piece.isEmpty())
            return;
        if (cutter) {
            cut(piece);
            return;
        }
        // Until a line ends in CR LF, how the reply breaks is not known: a
        // bare LF may yet turn out to belong to a name. Past the longest
        // line without one, the first line is no entry either way.
        const bool crlf = piece.contains(QByteArrayView("\r\n")) || (heldEndsInCr && piece.startsWith('\n'));
        held.append(piece.toByteArray());
        heldBytes += piece.size();
        heldEndsInCr = piece.endsWith('\r');
        if (crlf || heldBytes > longestLine + 1)
            release(crlf);
    }

    QList<FileEntry> entries()
    {
        if (!cutter)
            release(false);
        cutter->end([this](QByteArrayView line) { take(line); });
        // The last batch is read here while the others finish.
        const std::unique_ptr<Batch> last = std::move(filling);
        if (last)
            last->read(parse);
        while (!reading.empty())
            collectOldest();
        if (last)
            collect(*last);
        if (failed)
            std::rethrow_exception(failed);
        return FileEntry::mergedRuns(std::move(collected), runStarts);
    }

private:
    // A batch being read, and the thread reading it, if any.
    struct Reading {
        std::unique_ptr<Batch> batch;
        // Declared after the batch, so the thread is joined before its batch goes.
        std::optional<std::jthread> thread;
    };

    void release(bool crlf)
    {
        cutter.emplace(crlf);
        QList<QByteArray> pieces = std::move(held);
        held = {};
        for (QByteArray& piece : pieces) {
            cut(piece);
            piece = QByteArray();
        }
    }

    void cut(QByteArrayView piece)
    {
        cutter->piece(piece, [this](QByteArrayView line) { take(line); });
    }

    void take(QByteArrayView line)
    {
        if (!filling)
            filling = std::make_unique<Batch>();
        filling->add(line);
        if (filling->lines.size() == batchLines)
            start(std::move(filling));
    }

    void start(std::unique_ptr<Batch> batch)
    {
        // As many batches at once as Parallel runs: a reader that has them
        // waits for the oldest before it starts another.
        if (int(reading.size()) >= Parallel::threads())
            collectOldest();
        Reading& next = reading.emplace_back(Reading {std::move(batch), {}});
        try {
            next.thread.emplace([batch = next.batch.get(), parse = parse] { batch->read(parse); });
        } catch (const std::system_error&) {
            // No thread to be had: the batch is read here.
            next.batch->read(parse);
        }
    }

    void collectOldest()
    {
        Reading oldest = std::move(reading.front());
        reading.pop_front();
        if (oldest.thread)
            oldest.thread->join();
        collect(*oldest.batch);
    }

    // Batches come in the order of their lines; each is a run of sorted entries.
    void collect(Batch& batch)
    {
        if (batch.failed && !failed)
            failed = batch.failed;
        runStarts.append(collected.size());
        for (FileEntry& entry : batch.entries)
            collected.append(std::move(entry));
        batch.entries = {};
    }

    LineParse parse;
    QList<QByteArray> held;
    qsizetype heldBytes = 0;
    bool heldEndsInCr = false;
    std::optional<LineCutter> cutter;
    std::unique_ptr<Batch> filling;
    std::deque<Reading> reading;
    QList<FileEntry> collected;
    QList<qsizetype> runStarts;
    std::exception_ptr failed;
};

Reader Reader::list(const QString& folder, const QDateTime& now)
{
    return Reader([folder, now](const QString& line) { return listLine(line, folder, now); });
}

Reader Reader::mlsd(const QString& folder)
{
    return Reader([folder](const QString& line) { return mlsdLine(line, folder); });
}

Reader::Reader(std::function<std::optional<FileEntry>(const QString&)> parse)
    : m_state(std::make_unique<State>(std::move(parse)))
{
}

Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

void Reader::add(QByteArrayView piece)
{
    m_state->add(piece);
}

QList<FileEntry> Reader::entries()
{
    return m_state->entries();
}

namespace {

// Each piece let go once read.
QList<FileEntry> parsed(QList<QByteArray>& reply, Reader reader)
{
    for (QByteArray& piece : reply) {
        reader.add(piece);
        piece = QByteArray();
    }
    return reader.entries();
}

std::optional<QDateTime> compose(int year, int month, int day, int hour, int minute, int second)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

// A size as the listings write it: plain decimal digits; one that no file
// can have (negative, beyond 64 bits) is unknown.
std::optional<qint64> sizeValue(QStringView text)
{
    if (!LongListing::allDigits(text))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// The pieces of `text` cut at `separator` that read as decimal integers.
QList<int> numbers(QStringView text, QChar separator)
{
    QList<int> result;
    for (QStringView piece : text.split(separator, Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = piece.toInt(&ok, 10);
        if (ok)
            result.append(value);
    }
    return result;
}

// A name that can stand for a child of the listed folder (no "/", NUL, "." or
// ".."), and that an FTP command line can carry (no CR or LF).
bool isChildName(const QString& name)
{
    return ListingParser::isPlainChildName(name) && !name.contains(QLatin1Char('\r'))
        && !name.contains(QLatin1Char('\n'));
}

std::optional<FileEntry> mlsdLine(QStringView line, const QString& folder)
{
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    if (space < 0)
        return std::nullopt;
    const QString name = line.mid(space + 1).toString();
    QHash<QString, QStringView> facts;
    for (QStringView piece : line.left(space).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        while (piece.startsWith(QLatin1Char('=')))
            piece = piece.mid(1);
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QStringView value = piece.mid(eq + 1);
        if (value.isEmpty())
            continue;
        facts.insert(piece.left(eq).toString().toLower(), value);
    }
    const QString type = facts.contains(QStringLiteral("type")) ? facts.value(QStringLiteral("type")).toString().toLower()
                                                                : QStringLiteral("file");
    if (type == QLatin1String("cdir") || type == QLatin1String("pdir") || !isChildName(name))
        return std::nullopt;

    FileEntry entry;
    entry.name = name;
    entry.placeIn(folder);
    if (type == QLatin1String("dir"))
        entry.kind = FileEntry::Kind::directory;
    else if (type.startsWith(QLatin1String("os.unix=slink")) || type.startsWith(QLatin1String("os.unix=symlink")))
        entry.kind = FileEntry::Kind::symlink;
    else
        entry.kind = FileEntry::Kind::file;
    if (entry.kind == FileEntry::Kind::file) {
        if (auto size = facts.find(QStringLiteral("size")); size != facts.end())
            entry.size = sizeValue(*size);
    }
    if (auto modify = facts.find(QStringLiteral("modify")); modify != facts.end())
        entry.modified = timeval(modify->toString());
    if (auto mode = facts.find(QStringLiteral("unix.mode")); mode != facts.end()) {
        bool ok = false;
        const uint bits = mode->toUInt(&ok, 8);
        if (ok)
            entry.permissions = bits;
    }
    return entry;
}

} // namespace

std::optional<QDateTime> timeval(const QString& text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const QStringView digits = dot < 0 ? QStringView(text) : QStringView(text).left(dot);
    if (digits.size() != 14 || !LongListing::allDigits(digits))
        return std::nullopt;
    auto field = [&](int from, int length) { return digits.mid(from, length).toInt(); };
    return compose(field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), field(12, 2));
}

std::optional<FileEntry> mlst(const QString& line, const QString& path)
{
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    const QString name = RemotePath::name(path);
    if (space < 0 || !isChildName(name))
        return std::nullopt;
    // A folder asked about may call itself the current one.
    QStringList facts = line.left(space).split(QLatin1Char(';'));
    for (QString& fact : facts) {
        if (fact.compare(QLatin1String("type=cdir"), Qt::CaseInsensitive) == 0)
            fact = QStringLiteral("type=dir");
    }
    auto entry = mlsdLine(QString(facts.join(QLatin1Char(';')) + QLatin1Char(' ') + name), RemotePath::parent(path));
    if (entry)
        entry->path = path;
    return entry;
}

QList<FileEntry> mlsd(QList<QByteArray> reply, const QString& folder)
{
    return parsed(reply, Reader::mlsd(folder));
}

QList<FileEntry> mlsd(const QString& text, const QString& folder)
{
    return mlsd(QList<QByteArray> {text.toUtf8()}, folder);
}

std::optional<FileEntry> iis(const QString& line, const QString& folder)
{
    const QStringView view(line);
    qsizetype cursor = 0;
    auto token = [&]() -> std::optional<QStringView> {
        while (cursor < view.size() && view[cursor] == QLatin1Char(' '))
            ++cursor;
        if (cursor >= view.size())
            return std::nullopt;
        const qsizetype start = cursor;
        while (cursor < view.size() && view[cursor] != QLatin1Char(' '))
            ++cursor;
        return view.mid(start, cursor - start);
    };
    const auto dateToken = token();
    const auto timeToken = token();
    const qsizetype timeEnd = cursor;
    const auto sizeToken = token();
    if (!dateToken || !timeToken || !sizeToken)
        return std::nullopt;

    const QList<int> date = numbers(*dateToken, QLatin1Char('-'));
    if (date.size() != 3)
        return std::nullopt;

    QString time = timeToken->toString().toUpper();
    enum class Half { none, am, pm } half = Half::none;
    if (time.endsWith(QLatin1String("PM"))) {
        half = Half::pm;
        time.chop(2);
    } else if (time.endsWith(QLatin1String("AM"))) {
        half = Half::am;
        time.chop(2);
    }
    const QList<int> clock = numbers(time, QLatin1Char(':'));
    if (clock.size() != 2)
        return std::nullopt;
    // Fields outside their ranges make a line of garbage, not an entry.
    const int highestHour = half == Half::none ? 23 : 12;
    if (date[0] < 1 || date[0] > 12 || date[1] < 1 || date[1] > 31 || date[2] < 0 || clock[0] < 0
        || clock[0] > highestHour || clock[1] < 0 || clock[1] > 59)
        return std::nullopt;

    FileEntry entry;
    if (*sizeToken == QLatin1String("<DIR>")) {
        entry.kind = FileEntry::Kind::directory;
    } else {
        const QStringView digits = sizeToken->startsWith(QLatin1Char('-')) ? sizeToken->mid(1) : *sizeToken;
        if (!LongListing::allDigits(digits))
            return std::nullopt;
        entry.kind = FileEntry::Kind::file;
        entry.size = sizeValue(*sizeToken);
    }

    // IIS writes the name from a fixed column, 22 after the time's end, with
    // the size right-aligned before it: on such a line, spaces the name
    // begins with are its own. A line laid out otherwise starts it after them.
    const qsizetype nameColumn = timeEnd + 22;
    const qsizetype sizeEnd = entry.kind == FileEntry::Kind::directory ? nameColumn - 10 : nameColumn - 1;
    qsizetype start = cursor;
    while (start < view.size() && view[start] == QLatin1Char(' '))
        ++start;
    if (cursor == sizeEnd && start > nameColumn && start < view.size())
        start = nameColumn;
    entry.name = view.mid(start).toString();
    if (!isChildName(entry.name))
        return std::nullopt;
    entry.placeIn(folder);

    int year = date[2];
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    int hour = clock[0];
    if (half == Half::pm)
        hour = hour % 12 + 12;
    else if (half == Half::am)
        hour %= 12;
    entry.modified = compose(year, date[0], date[1], hour, clock[1], 0);
    if (entry.modified)
        entry.modifiedPrecision = FileEntry::Precision::minute;
    return entry;
}

QList<FileEntry> list(QList<QByteArray> reply, const QString& folder, const QDateTime& now)
{
    return parsed(reply, Reader::list(folder, now));
}

QList<FileEntry> list(const QString& text, const QString& folder, const QDateTime& now)
{
    return list(QList<QByteArray> {text.toUtf8()}, folder, now);
}

namespace {

std::optional<FileEntry> listLine(const QString& line, const QString& folder, const QDateTime& now)
{
    std::optional<FileEntry> entry;
    if (auto item = LongListing::item(line, now))
        entry = ListingParser::entry(folder, *item);
    else
        entry = iis(line, folder);
    if (!entry || !isChildName(entry->name))
        return std::nullopt;
    return entry;
}

} // namespace

} // namespace FTPListing
