/*
 * Connects a lambda to a signal on construction and disconnects it on destruction, so a test can
 * read the emissions in between.
 */
#pragma once

#include <QObject>

#include <memory>

// Counts emissions of one signal.
class SignalCounter {
public:
    template <typename Sender, typename Signal>
    SignalCounter(const Sender* sender, Signal signal)
        : m_count(std::make_shared<int>(0))
    {
        // The lambda shares the counter rather than capturing this.
        auto count = m_count;
        m_connection = QObject::connect(sender, signal, [count] { ++*count; });
    }
    ~SignalCounter() { QObject::disconnect(m_connection); }
    SignalCounter(const SignalCounter&) = delete;
    SignalCounter& operator=(const SignalCounter&) = delete;

    int count() const { return *m_count; }

private:
    std::shared_ptr<int> m_count;
    QMetaObject::Connection m_connection;
};
