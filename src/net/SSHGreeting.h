#pragma once

#include <atomic>
#include <cstddef>

// What a server sends before its SSH identification line, read as it
// arrives. RFC 4253 lets other lines come first; past as many as OpenSSH's
// client reads, a line longer than any identification, or text the
// connection ends or times out after, the server answered with something
// that isn't SSH.
// Read on the connection's relay thread; asked from the connecting thread.
class SSHGreeting {
public:
    enum class Verdict { pending, ssh, other };

    // Lines before the identification that OpenSSH's client reads at most.
    static constexpr int mostLines = 1024;
    // An identification holds at most 255 bytes with its CR LF; libssh reads
    // no longer line before it either.
    static constexpr int longestLine = 256;

    // The next bytes from the server; the verdict they settle, if any.
    Verdict add(const char* data, size_t size);
    // Whether what the server sent so far is not SSH: text that was no
    // identification, or past the bounds.
    bool answeredOtherwise() const;

private:
    std::atomic<Verdict> m_verdict {Verdict::pending};
    std::atomic<bool> m_heard {false};
    int m_lines = 0;
    int m_lineLength = 0;
    char m_start[4] = {};
};
