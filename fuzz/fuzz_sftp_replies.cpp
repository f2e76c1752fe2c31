#include "FuzzInput.h"
#include "kit/ListingParser.h"
#include "net/SFTPClient.h"
#include "net/SFTPFileSystem.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include <stdlib.h>

// The SFTP client and file system against a stand-in server inside the
// process, which answers through a stand-in channel as the input says: odd
// listings, sizes and limits, short reads, refused writes, unknown replies.
// The server is honest about one thing, the bytes of its one file, so:
// a listing holds only plain child names and sizes of at least 0, and a
// download or upload that reports success leaves exactly the other side's
// bytes.
namespace {

enum : quint8 {
    INIT = 1, VERSION = 2, OPEN = 3, CLOSE = 4, READ = 5, WRITE = 6, LSTAT = 7, FSTAT = 8, SETSTAT = 9,
    FSETSTAT = 10, OPENDIR = 11, READDIR = 12, REALPATH = 16, STAT = 17, STATUS = 101, HANDLE = 102,
    DATA = 103, NAME = 104, ATTRS = 105, EXTENDED = 200, EXTENDED_REPLY = 201,
};
constexpr quint32 truncateFlag = 0x10;

class Out {
public:
    Out& u8(quint8 v) { m_bytes.append(char(v)); return *this; }
    Out& u32(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        m_bytes.append(b, 4);
        return *this;
    }
    Out& u64(quint64 v)
    {
        char b[8];
        qToBigEndian(v, b);
        m_bytes.append(b, 8);
        return *this;
    }
    Out& string(QByteArrayView v) { u32(quint32(v.size())); m_bytes.append(v); return *this; }
    Out& raw(QByteArrayView v) { m_bytes.append(v); return *this; }
    QByteArray packet() const
    {
        Out framed;
        framed.u32(quint32(m_bytes.size())).raw(m_bytes);
        return framed.m_bytes;
    }

private:
    QByteArray m_bytes;
};

class In {
public:
    explicit In(QByteArrayView bytes) : m_bytes(bytes) {}
    quint8 u8() { return m_at < m_bytes.size() ? quint8(m_bytes[m_at++]) : 0; }
    quint32 u32()
    {
        if (m_bytes.size() - m_at < 4)
            return 0;
        const quint32 v = qFromBigEndian<quint32>(m_bytes.data() + m_at);
        m_at += 4;
        return v;
    }
    quint64 u64() { const quint64 high = u32(); return high << 32 | u32(); }
    QByteArray string()
    {
        const quint32 n = std::min<qsizetype>(u32(), m_bytes.size() - m_at);
        const QByteArray v = m_bytes.sliced(m_at, n).toByteArray();
        m_at += n;
        return v;
    }
    QByteArrayView rest() const { return m_bytes.sliced(m_at); }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

class StandIn {
public:
    StandIn(FuzzedDataProvider& input, QByteArray file)
        : file(std::move(file))
        , m_in(input)
    {
    }

    // Every packet the client sends, answered at once.
    void received(QByteArray bytes)
    {
        In in(QByteArrayView(bytes).sliced(4));
        const quint8 type = in.u8();
        if (type == INIT) {
            Out version;
            version.u8(VERSION).u32(m_in.ConsumeBool() ? 3 : m_in.ConsumeIntegral<quint32>());
            if (m_in.ConsumeBool())
                version.string("limits@openssh.com").string("1");
            return answer(version);
        }
        const quint32 id = in.u32();
        // Now and then a reply to no request comes first (the next id is not
        // asked for yet; an answered one is asked for no more).
        if (m_in.ConsumeProbability<float>() < 0.05f)
            answer(Out().u8(m_in.ConsumeIntegral<quint8>()).u32(m_in.ConsumeBool() ? id + 1 : id - 1).raw(bytesOf(16)));
        switch (type) {
        case EXTENDED: {
            Out limits;
            limits.u8(EXTENDED_REPLY).u32(id).u64(m_in.ConsumeIntegral<quint64>());
            limits.u64(m_in.ConsumeIntegralInRange<quint64>(0, 70000)).u64(m_in.ConsumeIntegralInRange<quint64>(0, 70000));
            return answer(limits.u64(m_in.ConsumeIntegral<quint64>()));
        }
        case OPENDIR:
            m_listed = false;
            return answer(Out().u8(HANDLE).u32(id).string("dir"));
        case READDIR:
            if (m_listed)
                return status(id, 1);
            m_listed = true;
            return answer(listing(id));
        case OPEN: {
            in.string();
            const quint32 flags = in.u32();
            if (m_in.ConsumeProbability<float>() < 0.05f)
                return status(id, 4);
            if (flags & truncateFlag)
                file.clear();
            return answer(Out().u8(HANDLE).u32(id).string("file"));
        }
        case READ: {
            in.string();
            const quint64 offset = in.u64();
            const quint32 length = in.u32();
            if (offset >= quint64(file.size()) || length == 0)
                return status(id, 1);
            const qint64 left = std::min<qint64>(length, file.size() - qint64(offset));
            // Short reads as real servers give them.
            const qint64 n = m_in.ConsumeBool() ? left : m_in.ConsumeIntegralInRange<qint64>(1, left);
            return answer(Out().u8(DATA).u32(id).string(QByteArrayView(file).sliced(qsizetype(offset), qsizetype(n))));
        }
        case WRITE: {
            in.string();
            const quint64 offset = in.u64();
            const QByteArray data = in.string();
            if (m_in.ConsumeProbability<float>() < 0.05f || offset > (1u << 20))
                return status(id, 4);
            if (quint64(file.size()) < offset + quint64(data.size()))
                file.resize(qsizetype(offset) + data.size(), '\0');
            file.replace(qsizetype(offset), data.size(), data);
            return status(id, 0);
        }
        case STAT:
        case LSTAT:
        case FSTAT: {
            Out attrs;
            attrs.u8(ATTRS).u32(id);
            return answer(attributes(attrs, m_in.ConsumeBool() ? quint64(file.size()) : m_in.ConsumeIntegral<quint64>()));
        }
        case REALPATH:
            return answer(Out().u8(NAME).u32(id).u32(1).string("/").string("/").u32(0));
        case CLOSE:
        case SETSTAT:
        case FSETSTAT:
            return status(id, 0);
        default:
            return status(id, 8);
        }
    }

    std::shared_ptr<SSHChannelSink> sink;
    QByteArray file;

private:
    void answer(const Out& reply)
    {
        const QByteArray bytes = reply.packet();
        // Split where the input says: the client must join the pieces.
        const qsizetype cut = m_in.ConsumeBool() ? bytes.size() : m_in.ConsumeIntegralInRange<qsizetype>(0, bytes.size());
        m_pending.append(bytes.first(cut));
        deliver();
        m_pending.append(bytes.sliced(cut));
        deliver();
    }

    void deliver()
    {
        const size_t used = sink->received(m_pending.constData(), size_t(m_pending.size()), false);
        m_pending.remove(0, qsizetype(used));
    }

    void status(quint32 id, quint32 code)
    {
        answer(Out().u8(STATUS).u32(id).u32(code).string(bytesOf(12)).string("en"));
    }

    QByteArray bytesOf(size_t most)
    {
        const std::string s = m_in.ConsumeRandomLengthString(most);
        return QByteArray(s.data(), qsizetype(s.size()));
    }

    Out& attributes(Out& out, quint64 size)
    {
        const quint32 flags = m_in.ConsumeIntegral<quint32>() & 0x0f;
        out.u32(flags);
        if (flags & 0x1)
            out.u64(size);
        if (flags & 0x2)
            out.u32(m_in.ConsumeIntegral<quint32>()).u32(m_in.ConsumeIntegral<quint32>());
        if (flags & 0x4)
            out.u32(m_in.ConsumeIntegral<quint32>());
        if (flags & 0x8)
            out.u32(m_in.ConsumeIntegral<quint32>()).u32(m_in.ConsumeIntegral<quint32>());
        return out;
    }

    Out listing(quint32 id)
    {
        Out out;
        out.u8(NAME).u32(id);
        // Sometimes bytes that only look like a listing.
        if (m_in.ConsumeProbability<float>() < 0.1f)
            return out.raw(bytesOf(256));
        const quint32 count = m_in.ConsumeIntegralInRange<quint32>(0, 8);
        out.u32(count);
        for (quint32 i = 0; i < count; ++i) {
            out.string(bytesOf(24)).string(bytesOf(60));
            attributes(out, m_in.ConsumeIntegral<quint64>());
        }
        return out;
    }

    FuzzedDataProvider& m_in;
    QByteArray m_pending;
    bool m_listed = false;
};

const QString& folder()
{
    static const QString path = [] {
        char name[] = "/tmp/fuzz_sftp_XXXXXX";
        return QString::fromLocal8Bit(::mkdtemp(name));
    }();
    return path;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string served = input.ConsumeRandomLengthString(9000);
    StandIn server(input, QByteArray(served.data(), qsizetype(served.size())));
    std::unique_ptr<SFTPClient> client;
    try {
        client = SFTPClient::openOver([&server](QByteArray bytes) { server.received(std::move(bytes)); }, server.sink, {});
    } catch (...) {
        return 0;
    }
    SFTPFileSystem fileSystem(nullptr, std::move(client), QStringLiteral("h"), QStringLiteral("u"));
    const auto nothing = [](qint64) { };

    try {
        for (const FileEntry& entry : fileSystem.list(QStringLiteral("/d"), {})) {
            if (!ListingParser::isPlainChildName(entry.name) || (entry.size && *entry.size < 0))
                std::abort();
        }
    } catch (...) {
        // A listing the client refuses is no fault; a wrong one is.
    }

    const QString local = folder() + QStringLiteral("/f");
    QFile::remove(local);
    try {
        const QByteArray before = server.file;
        fileSystem.download(QStringLiteral("/f"), local, 0, nothing, {});
        if (contents(local) != before)
            std::abort();
    } catch (...) {
        // Failed downloads may leave anything locally.
    }

    const std::string sent = input.ConsumeRandomLengthString(9000);
    QFile source(local);
    if (source.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        source.write(sent.data(), qint64(sent.size()));
        source.close();
        try {
            fileSystem.upload(local, QStringLiteral("/f"), 0, nothing, {});
            if (server.file != QByteArray(sent.data(), qsizetype(sent.size())))
                std::abort();
        } catch (...) {
            // Refused writes end in an error, never in success.
        }
    }
    fileSystem.close();
    return 0;
}
