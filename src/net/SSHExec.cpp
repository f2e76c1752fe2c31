/*
 * Passes a command's output from the session's I/O thread to a reader through a bounded queue.
 * ExecOutput is the queue: the session fills it through the sink calls and the reader empties it
 * through next(). SSHExec works on the reader's side, where it holds back each stream's text up to
 * the marker and wakes the channel once a full queue has drained.
 */
#include "net/SSHExec.h"

#include "kit/Cancellation.h"

#include <condition_variable>
#include <deque>
#include <mutex>

// m_mutex guards the queue, the byte count and the flags, since the sink calls and next() run on
// different threads.
class ExecOutput : public SSHChannelSink {
public:
    explicit ExecOutput(std::shared_ptr<const SSHActivity> activity)
        : m_activity(std::move(activity))
    {
    }

    size_t received(const char* data, size_t size, bool isStderr) override
    {
        std::lock_guard lock(m_mutex);
        // Tested before adding, so a piece is taken whole or not at all and the queue may pass the
        // limit by one piece. Returning 0 while paused makes the session keep the data until
        // resumeReading().
        if (m_buffered >= SSHExec::bufferLimit) {
            m_paused = true;
            return 0;
        }
        m_chunks.push_back({QByteArray(data, qsizetype(size)), isStderr});
        m_buffered += size;
        m_changed.notify_all();
        return size;
    }

    bool paused() const override
    {
        std::lock_guard lock(m_mutex);
        return m_paused;
    }

    void ended(std::exception_ptr error) override
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_error = error;
        m_changed.notify_all();
    }

    // The next chunk; resume is set when the reader should wake the server again.
    std::optional<SSHExec::Chunk> next(std::stop_token stop, bool& resume)
    {
        std::unique_lock lock(m_mutex);
        m_activity->wait(m_changed, lock, stop, [this] { return !m_chunks.empty() || m_ended; });
        // Queued chunks go out before an end, an error or a stop is reported, so output that
        // arrived ahead of a failure is not lost.
        if (!m_chunks.empty()) {
            SSHExec::Chunk chunk = std::move(m_chunks.front());
            m_chunks.pop_front();
            m_buffered -= size_t(chunk.data.size());
            // Resuming only below half, 2 of 4 MiB, avoids waking the I/O thread for each chunk
            // read from a full queue.
            if (m_paused && m_buffered < SSHExec::bufferLimit / 2) {
                m_paused = false;
                resume = true;
            }
            return chunk;
        }
        // The wait ended with neither a chunk nor an end, which leaves the stop request.
        if (!m_ended)
            throw CancellationError();
        if (m_error)
            std::rethrow_exception(m_error);
        return std::nullopt;
    }

private:
    const std::shared_ptr<const SSHActivity> m_activity;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<SSHExec::Chunk> m_chunks;
    size_t m_buffered = 0;
    bool m_paused = false;
    bool m_ended = false;
    std::exception_ptr m_error;
};

// The added newline makes the marker match only at the end of a line. m_output must be declared
// before m_channel, because opening the channel hands it over as the sink.
SSHExec::SSHExec(SSHSession& session, const QString& command, std::stop_token stop, QByteArray marker)
    : m_marker(marker.isEmpty() ? QByteArray() : marker + '\n')
    , m_output(std::make_shared<ExecOutput>(session.activity()))
    , m_channel(session.openExec(command.toUtf8(), m_output, stop, SSHSession::WhenRefused::wait))
{
}

SSHExec::~SSHExec()
{
    m_channel->close();
}

std::optional<SSHExec::Chunk> SSHExec::next(std::stop_token stop)
{
    // Loops because a chunk may lie wholly before the marker and leave nothing to return.
    for (;;) {
        bool resume = false;
        auto chunk = m_output->next(stop, resume);
        if (resume)
            m_channel->resumeReading();
        if (!chunk || m_marker.isEmpty() || m_seen[chunk->isStderr ? 1 : 0])
            return chunk;
        if (auto rest = afterMarker(std::move(*chunk)))
            return rest;
    }
}

std::optional<SSHExec::Chunk> SSHExec::afterMarker(Chunk chunk)
{
    const int stream = chunk.isStderr ? 1 : 0;
    QByteArray& held = m_held[stream];
    // The marker may be split between chunks, so the search steps back by its length less one.
    // With 10 bytes held and a marker of 6 it starts at 5, letting the last 5 old bytes join the
    // new ones.
    const qsizetype searchFrom = std::max<qsizetype>(0, held.size() - m_marker.size() + 1);
    held += chunk.data;
    const qsizetype at = held.indexOf(m_marker, searchFrom);
    if (at < 0) {
        // The text shown keeps its start; beyond that only what may begin the marker.
        if (held.size() > longestText + m_marker.size())
            held.remove(longestText, held.size() - longestText - m_marker.size());
        return std::nullopt;
    }
    m_seen[stream] = true;
    chunk.data = held.mid(at + m_marker.size());
    held.truncate(std::min(at, longestText));
    // Here nothing means “read on”, not the end: the marker was the last thing in the chunk.
    if (chunk.data.isEmpty())
        return std::nullopt;
    return chunk;
}

// Until the marker is found, the held text may exceed longestText by the marker's length, so it is
// cut here.
QByteArray SSHExec::before() const
{
    return m_held[0].left(longestText) + m_held[1].left(longestText);
}

void SSHExec::write(QByteArray data, std::stop_token stop)
{
    m_channel->sendAndWait(std::move(data), stop, writeQueueLimit);
}

void SSHExec::sendEof()
{
    m_channel->sendEof();
}
