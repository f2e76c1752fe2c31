// A deliberately awkward SFTP version 3 server for the client's tests, run by
// sshd as the "sftp" subsystem: it answers every third read with half the
// bytes asked for and sends the replies of each batch of requests in reverse
// order. It serves reads, writes, opens, closes, stat, realpath and folder
// listings only.
//
// "--plain" drops the oddities (full reads, replies in order); "--delay-ms N"
// makes it a slow server that spends N ms on each request before answering it,
// one request after another, as a server on a slow disk does. "--log FILE"
// appends "read OFFSET LENGTH" for every read asked for, "open NAME" and
// "close NAME" for every file opened and closed, "opendir PATH" and
// "closedir PATH" for every folder, "mkdir PATH" for every folder made, and
// "answered" after each batch of requests it answered together.
//
// "--control FILE" names a file of words, read again before every request,
// that switch on more habits of real servers:
//   sequential-writes  a handle writes only where its last write ended
//                      ("Illegal seek" otherwise), as servers that stream
//                      files do; reads go anywhere
//   zero-fill-resume   a file opened for writing without truncation loses its
//                      content, so a resumed upload leaves zeros before it
//   stall              no request is read or answered while the word stands
//   refuse-writes      every write fails, as on a full disk
//   few-handles        at most 16 files and folders open at once; an open
//                      beyond fails ("too many open handles")
//   four-handles       the same with at most 4
//   huge-sizes         files named "huge-63…" are said to hold 2^63 bytes,
//                      "huge-signed…" 2^63 - 1, other files named "huge…"
//                      2^64 - 1 bytes
//   gather             before answering, waits 20 ms for more requests, so
//                      requests sent together are answered together even
//                      when a busy machine delivers them apart
//   writes-first       an open for writing that neither creates nor cuts
//                      the file (another handle onto a file being written)
//                      waits up to 10 s for the file to hold bytes, and is
//                      logged "open-before-writes NAME" where none came
//   writes-wait-for-handles
//                      a write to a file named "shared…" waits up to 10 s
//                      for the log to show a second handle onto the file
//   listing-ends-ok    a folder's listing ends with status OK, not its end
//                      of file
//   listing-miscounts  a reply of names counts one more than it holds
//   drip               each request is answered alone, 200 ms late, a read
//                      with one byte, a folder's listing a name a reply
//   endless            a file named "endless…" reads on past its end, as
//                      'x' bytes without end, while its size stays as it is
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::string;

void put32(Bytes& b, uint32_t v)
{
    const uint32_t n = htonl(v);
    b.append(reinterpret_cast<const char*>(&n), 4);
}
void put64(Bytes& b, uint64_t v)
{
    put32(b, uint32_t(v >> 32));
    put32(b, uint32_t(v));
}
void putString(Bytes& b, const Bytes& s)
{
    put32(b, uint32_t(s.size()));
    b += s;
}

struct Reader {
    const Bytes& b;
    size_t pos = 0;
    uint32_t u32()
    {
        uint32_t n = 0;
        if (pos + 4 <= b.size())
            std::memcpy(&n, b.data() + pos, 4);
        pos += 4;
        return ntohl(n);
    }
    uint64_t u64()
    {
        const uint64_t hi = u32();
        return (hi << 32) | u32();
    }
    Bytes string()
    {
        const uint32_t n = u32();
        Bytes s = pos + n <= b.size() ? b.substr(pos, n) : Bytes();
        pos += n;
        return s;
    }
};

bool readAll(char* into, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(0, into, n);
        if (r <= 0)
            return false;
        into += r;
        n -= size_t(r);
    }
    return true;
}

void writeAll(const Bytes& b)
{
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t w = ::write(1, b.data() + done, b.size() - done);
        if (w <= 0)
            std::exit(1);
        done += size_t(w);
    }
}

Bytes packet(uint8_t type, uint32_t id, const Bytes& body)
{
    Bytes b;
    put32(b, uint32_t(body.size() + 5));
    b += char(type);
    put32(b, id);
    return b + body;
}

Bytes status(uint32_t id, uint32_t code, const char* message)
{
    Bytes body;
    put32(body, code);
    putString(body, message);
    putString(body, "");
    return packet(101, id, body);
}

Bytes controls;

bool habit(const Bytes& words, const char* word)
{
    return words.find(word) != Bytes::npos;
}

// The size the server states for a file of that name.
uint64_t statedSize(const struct stat& st, const Bytes& name)
{
    if (!S_ISREG(st.st_mode) || !habit(controls, "huge-sizes") || name.rfind("huge", 0) != 0)
        return uint64_t(st.st_size);
    if (name.rfind("huge-signed", 0) == 0)
        return uint64_t(INT64_MAX);
    return name.rfind("huge-63", 0) == 0 ? uint64_t(1) << 63 : UINT64_MAX;
}

Bytes attributes(const struct stat& st, const Bytes& name = {})
{
    Bytes b;
    put32(b, 0x1 | 0x4 | 0x8);
    put64(b, statedSize(st, name));
    put32(b, st.st_mode);
    put32(b, uint32_t(st.st_atime));
    put32(b, uint32_t(st.st_mtime));
    return b;
}

struct Handle {
    int fd = -1;
    // Where the next write must go with sequential-writes.
    uint64_t end = 0;
    Bytes name;
};
std::map<Bytes, Handle> handles;
std::map<Bytes, DIR*> folders;
std::map<Bytes, Bytes> folderPaths;
int nextHandle = 1;
bool plain = false;
long delayMs = 0;
FILE* readLog = nullptr;
const char* logPath = nullptr;
const char* controlPath = nullptr;

Bytes readText(const char* path)
{
    Bytes text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

Bytes control()
{
    return controlPath ? readText(controlPath) : Bytes();
}

// Looks every 10 ms until `done`, for at most 10 s; false when it never was.
template <typename Done>
bool waitUntil(Done done)
{
    for (int waited = 0; !done(); waited += 10) {
        if (waited >= 10'000)
            return false;
        ::usleep(10'000);
    }
    return true;
}

// With writes-wait-for-handles: whether the log shows a second open of the file.
bool anotherHandleOnto(const Bytes& name)
{
    const Bytes line = "\nopen " + name + "\n";
    const Bytes log = "\n" + (logPath ? readText(logPath) : Bytes());
    const size_t first = log.find(line);
    return first != Bytes::npos && log.find(line, first + 1) != Bytes::npos;
}

void waitWhileStalled()
{
    while (habit(control(), "stall"))
        ::usleep(10'000);
}

Bytes newHandle()
{
    return "h" + std::to_string(nextHandle++);
}

Bytes baseName(const Bytes& path)
{
    const size_t slash = path.rfind('/');
    return slash == Bytes::npos ? path : path.substr(slash + 1);
}

Bytes attributesOf(uint32_t id, int result, const struct stat& st, const Bytes& name = {})
{
    // A link loop is a failure of its own, as servers other than OpenSSH's say.
    if (result != 0 && errno == ELOOP)
        return status(id, 4, "Too many levels of symbolic links");
    if (result != 0)
        return status(id, 2, "No such file");
    return packet(105, id, attributes(st, name));
}

void note(const char* what, const Bytes& name)
{
    if (!readLog)
        return;
    std::fprintf(readLog, "%s %s\n", what, name.c_str());
    std::fflush(readLog);
}

bool outOfHandles()
{
    const size_t most = habit(controls, "four-handles") ? 4 : habit(controls, "few-handles") ? 16 : SIZE_MAX;
    return handles.size() + folders.size() >= most;
}

Bytes handle(const Bytes& request, uint32_t id, uint8_t type)
{
    Reader r {request, 5};
    controls = control();
    switch (type) {
    case 3: { // OPEN
        if (outOfHandles())
            return status(id, 4, "too many open handles");
        const Bytes path = r.string();
        const uint32_t flags = r.u32();
        int mode = (flags & 3) == 3 ? O_RDWR : (flags & 2) ? O_WRONLY : O_RDONLY;
        if (flags & 0x08)
            mode |= O_CREAT;
        if (flags & 0x10)
            mode |= O_TRUNC;
        if ((flags & 2) && habit(controls, "zero-fill-resume"))
            mode |= O_TRUNC;
        if ((flags & 2) && !(flags & 0x18) && habit(controls, "writes-first")) {
            const bool written = waitUntil([&] {
                struct stat st {};
                return ::stat(path.c_str(), &st) != 0 || st.st_size > 0;
            });
            if (!written)
                note("open-before-writes", baseName(path));
        }
        const int fd = ::open(path.c_str(), mode | O_CLOEXEC, 0644);
        if (fd < 0)
            return status(id, errno == ENOENT ? 2 : 4, std::strerror(errno));
        struct stat st {};
        ::fstat(fd, &st);
        const Bytes h = newHandle();
        handles[h] = Handle {fd, uint64_t(st.st_size), baseName(path)};
        note("open", baseName(path));
        Bytes body;
        putString(body, h);
        return packet(102, id, body);
    }
    case 4: { // CLOSE
        const Bytes h = r.string();
        if (const auto dir = folders.find(h); dir != folders.end()) {
            ::closedir(dir->second);
            folders.erase(dir);
            note("closedir", folderPaths[h]);
            folderPaths.erase(h);
            return status(id, 0, "OK");
        }
        const auto it = handles.find(h);
        if (it == handles.end())
            return status(id, 4, "bad handle");
        ::close(it->second.fd);
        note("close", it->second.name);
        handles.erase(it);
        return status(id, 0, "OK");
    }
    case 5: { // READ: every third one short
        static int reads = 0;
        const auto it = handles.find(r.string());
        const uint64_t offset = r.u64();
        const uint32_t length = r.u32();
        if (readLog) {
            std::fprintf(readLog, "read %llu %u\n", static_cast<unsigned long long>(offset), length);
            std::fflush(readLog);
        }
        if (it == handles.end())
            return status(id, 4, "bad handle");
        const bool shortRead = !plain && ++reads % 3 == 0;
        std::vector<char> data(habit(controls, "drip") ? 1 : shortRead ? std::max<uint32_t>(1, length / 2) : length);
        ssize_t n = ::pread(it->second.fd, data.data(), data.size(), off_t(offset));
        if (n < 0)
            return status(id, 4, std::strerror(errno));
        if (n == 0 && habit(controls, "endless") && it->second.name.rfind("endless", 0) == 0) {
            std::fill(data.begin(), data.end(), 'x');
            n = ssize_t(data.size());
        }
        if (n == 0)
            return status(id, 1, "End of file");
        Bytes body;
        putString(body, Bytes(data.data(), size_t(n)));
        return packet(103, id, body);
    }
    case 6: { // WRITE
        const auto it = handles.find(r.string());
        const uint64_t offset = r.u64();
        const Bytes data = r.string();
        if (it == handles.end())
            return status(id, 4, "bad handle");
        if (habit(controls, "refuse-writes"))
            return status(id, 4, "No space left on device");
        if (habit(controls, "writes-wait-for-handles") && it->second.name.rfind("shared", 0) == 0)
            waitUntil([&] { return anotherHandleOnto(it->second.name); });
        if (habit(controls, "sequential-writes") && offset != it->second.end)
            return status(id, 4, "Illegal seek");
        if (::pwrite(it->second.fd, data.data(), data.size(), off_t(offset)) != ssize_t(data.size()))
            return status(id, 4, std::strerror(errno));
        it->second.end = offset + data.size();
        return status(id, 0, "OK");
    }
    case 17: { // STAT
        struct stat st {};
        const Bytes path = r.string();
        return attributesOf(id, ::stat(path.c_str(), &st), st, baseName(path));
    }
    case 7: { // LSTAT
        struct stat st {};
        const Bytes path = r.string();
        return attributesOf(id, ::lstat(path.c_str(), &st), st, baseName(path));
    }
    case 8: { // FSTAT
        const auto it = handles.find(r.string());
        struct stat st {};
        return attributesOf(id, it == handles.end() ? -1 : ::fstat(it->second.fd, &st), st);
    }
    case 11: { // OPENDIR
        if (outOfHandles())
            return status(id, 4, "too many open handles");
        const Bytes path = r.string();
        DIR* dir = ::opendir(path.c_str());
        if (!dir)
            return status(id, errno == ENOENT ? 2 : errno == EACCES ? 3 : 4, std::strerror(errno));
        const Bytes h = newHandle();
        folders[h] = dir;
        folderPaths[h] = path;
        note("opendir", path);
        Bytes body;
        putString(body, h);
        return packet(102, id, body);
    }
    case 12: { // READDIR: everything in one reply, then the end
        const auto it = folders.find(r.string());
        if (it == folders.end())
            return status(id, 4, "bad handle");
        Bytes names;
        uint32_t count = 0;
        const uint32_t most = habit(controls, "drip") ? 1 : UINT32_MAX;
        while (count < most) {
            dirent* d = ::readdir(it->second);
            if (!d)
                break;
            struct stat st {};
            if (::fstatat(::dirfd(it->second), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            putString(names, d->d_name);
            putString(names, std::string(S_ISDIR(st.st_mode) ? "d" : "-") + "rw-r--r-- 1 u u 0 Jan 1 00:00 " + d->d_name);
            names += attributes(st, d->d_name);
            ++count;
        }
        if (count == 0)
            return habit(controls, "listing-ends-ok") ? status(id, 0, "OK") : status(id, 1, "End of file");
        Bytes body;
        put32(body, count + (habit(controls, "listing-miscounts") ? 1 : 0));
        return packet(104, id, body + names);
    }
    case 14: { // MKDIR
        const Bytes path = r.string();
        note("mkdir", path);
        if (::mkdir(path.c_str(), 0755) != 0)
            return status(id, 4, std::strerror(errno));
        return status(id, 0, "OK");
    }
    case 16: { // REALPATH
        char resolved[PATH_MAX];
        if (!::realpath(r.string().c_str(), resolved))
            return status(id, 2, "No such file");
        Bytes body;
        put32(body, 1);
        putString(body, resolved);
        putString(body, resolved);
        put32(body, 0);
        return packet(104, id, body);
    }
    default:
        return status(id, 8, "Operation unsupported");
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0)
            plain = true;
        else if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc)
            delayMs = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            logPath = argv[++i];
            readLog = std::fopen(logPath, "a");
        } else if (std::strcmp(argv[i], "--control") == 0 && i + 1 < argc)
            controlPath = argv[++i];
    }
    std::vector<Bytes> held;
    for (;;) {
        // Take every request already here, then answer them last first.
        do {
            waitWhileStalled();
            char header[4];
            if (!readAll(header, 4))
                return 0;
            uint32_t length = 0;
            std::memcpy(&length, header, 4);
            length = ntohl(length);
            if (length == 0 || length > 1024 * 1024)
                return 1;
            Bytes request(4 + length, '\0');
            std::memcpy(request.data(), header, 4);
            if (!readAll(request.data() + 4, length))
                return 0;
            // Also here: the word may come while the server waits in the read above.
            waitWhileStalled();
            const uint8_t type = uint8_t(request[4]);
            if (type == 1) { // INIT
                Bytes body;
                put32(body, 3);
                Bytes reply;
                put32(reply, uint32_t(body.size() + 1));
                reply += char(2);
                writeAll(reply + body);
                continue;
            }
            Reader r {request, 5};
            const uint32_t id = r.u32();
            const bool drip = habit(control(), "drip");
            const long delay = drip ? 200 : delayMs;
            if (delay > 0) {
                const timespec pause {delay / 1000, (delay % 1000) * 1000000};
                ::nanosleep(&pause, nullptr);
            }
            Bytes shifted = request.substr(0, 5) + request.substr(9);
            held.push_back(handle(shifted, id, type));
            pollfd more {0, POLLIN, 0};
            if (plain || drip || ::poll(&more, 1, habit(control(), "gather") ? 20 : 0) <= 0)
                break;
        } while (held.size() < 64);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            writeAll(*it);
        held.clear();
        note("answered", {});
    }
}
