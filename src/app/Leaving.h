#pragma once

#include "app/Requests.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUuid>

#include <functional>
#include <optional>

class AppModel;

// Disconnecting, connecting a site (which disconnects first) and quitting
// end the files being edited and the transfers under way: while there are
// such, the user is asked first, with what would stop named, as it stands
// until the question is answered. Main thread only, owned by the model.
class Leaving {
    Q_DECLARE_TR_FUNCTIONS(Leaving)
public:
    explicit Leaving(AppModel& model);
    ~Leaving();
    Leaving(const Leaving&) = delete;
    Leaving& operator=(const Leaving&) = delete;

    void disconnect();
    // The selected site when none is given.
    void connect(std::optional<QUuid> id);
    // Answers true when nothing would stop, so the caller quits at once;
    // otherwise asks, calls `quit` if the user agrees, and answers false.
    bool quit(std::function<void()> quit);

    // What would stop, as the question says it; none when nothing would.
    // `site`: only that site's edits end; none: every site's, as the
    // application quits, which also names the copies with unsent changes and
    // what running uploads leave on the server.
    std::optional<QString> whatStops(const std::optional<QUuid>& site) const;

private:
    // Runs `leave` at once, or after the user agrees to the question.
    void ask(const QString& title, const QString& actionTitle, const std::optional<QUuid>& site,
        Confirmation::Action leave);
    // Asks `question`, whose message follows what would stop while it is open.
    void ask(Confirmation question, const std::optional<QUuid>& site);
    void follow();

    AppModel& m_model;
    // The open question of ours and whose edits it names.
    struct Asking {
        QUuid id;
        std::optional<QUuid> site;
    };
    std::optional<Asking> m_asking;
    QMetaObject::Connection m_queueChanged;
};
