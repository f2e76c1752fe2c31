/*
 * Judges a server's first bytes one at a time, keeping its place between calls, so lines may
 * arrive split anywhere. Once settled, the verdict stays and later bytes are ignored.
 */
#include "net/SSHGreeting.h"

#include <cstring>

SSHGreeting::Verdict SSHGreeting::add(const char* data, size_t size)
{
    if (size > 0)
        m_heard = true;
    for (size_t i = 0; i < size && m_verdict == Verdict::pending; ++i) {
        if (m_lineLength < 4)
            m_start[m_lineLength] = data[i];
        ++m_lineLength;
        // Compared only at a line's fourth byte, so “SSH-” further along doesn't count.
        if (m_lineLength == 4 && std::memcmp(m_start, "SSH-", 4) == 0) {
            m_verdict = Verdict::ssh;
        } else if (data[i] == '\n') {
            m_lineLength = 0;
            ++m_lines;
        }
        if (m_lines >= mostLines || m_lineLength > longestLine)
            m_verdict = Verdict::other;
    }
    return m_verdict;
}

bool SSHGreeting::answeredOtherwise() const
{
    const Verdict verdict = m_verdict;
    return verdict == Verdict::other || (verdict == Verdict::pending && m_heard);
}
