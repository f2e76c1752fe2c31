#include "kit/FolderListings.h"

#include "kit/Cancellation.h"
#include "kit/FileSystem.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Threads take folders in the order started and keep what each listed; the
// first failure stops the others, and a stop ends next() at once.
class ThreadListings final : public FolderListings {
public:
    ThreadListings(FileBrowsing& fileSystem, int threads, std::stop_token stop)
        : m_fileSystem(fileSystem)
        , m_threads(threads)
        , m_stop(std::move(stop))
        , m_stopLink(m_stop, [this] { stopAll(); })
    {
    }

    ~ThreadListings() override
    {
        stopAll();
        m_helpers.clear();
    }

    int capacity() const override { return m_threads; }

    void start(quint64 tag, const QString& path) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_waiting.emplace_back(tag, path);
        }
        // A thread each, up to the limit, only as folders come.
        if (int(m_helpers.size()) < m_threads)
            m_helpers.emplace_back([this] { work(); });
        m_changed.notify_all();
    }

    Listed next() override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_failure || !m_listed.empty() || m_stopped; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (m_listed.empty())
            throw CancellationError();
        Listed listed = std::move(m_listed.front());
        m_listed.pop_front();
        return listed;
    }

private:
    void stopAll()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_ending.request_stop();
        m_changed.notify_all();
    }

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopped || m_failure || !m_waiting.empty(); });
            if (m_stopped || m_failure)
                return;
            auto [tag, path] = std::move(m_waiting.front());
            m_waiting.pop_front();
            lock.unlock();
            Listed listed {tag, {}};
            std::exception_ptr failure;
            try {
                listed.entries = m_fileSystem.list(path, m_ending.get_token());
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) {
                // Only a failure or the caller's stop stops the others, so
                // the first one kept is the cause.
                if (!m_failure && !m_stopped)
                    m_failure = failure;
                lock.unlock();
                m_ending.request_stop();
                lock.lock();
            } else {
                m_listed.push_back(std::move(listed));
            }
            m_changed.notify_all();
        }
    }

    FileBrowsing& m_fileSystem;
    const int m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<quint64, QString>> m_waiting;
    std::deque<Listed> m_listed;
    std::exception_ptr m_failure;
    bool m_stopped = false;
    // What the listings in progress hear: the caller's stop or the first failure.
    std::stop_source m_ending;
    std::stop_token m_stop;
    std::stop_callback<std::function<void()>> m_stopLink;
    // Last, so they end before anything they use.
    std::vector<std::jthread> m_helpers;
};

} // namespace

std::unique_ptr<FolderListings> FolderListings::onThreads(FileBrowsing& fileSystem, int threads, std::stop_token stop)
{
    return std::make_unique<ThreadListings>(fileSystem, std::max(1, threads), std::move(stop));
}
