#pragma once

#include "app/Requests.h"

#include <QCoreApplication>
#include <QUuid>

#include <functional>
#include <optional>

class AppModel;

// Disconnecting, connecting a site (which disconnects first) and quitting
// end the files being edited and the transfers under way: while there are
// such, the user is asked first, with what would stop named. Main thread
// only, owned by the model.
class Leaving {
    Q_DECLARE_TR_FUNCTIONS(Leaving)
public:
    explicit Leaving(AppModel& model);

    void disconnect();
    // The selected site when none is given.
    void connect(std::optional<QUuid> id);
    // Answers true when nothing would stop, so the caller quits at once;
    // otherwise asks, calls `quit` if the user agrees, and answers false.
    bool quit(std::function<void()> quit);

    // What would stop, as the question says it; none when nothing would.
    // `site`: only that site's edits end; none: every site's.
    std::optional<QString> whatStops(const std::optional<QUuid>& site) const;

private:
    // Runs `leave` at once, or after the user agrees to the question.
    void ask(const QString& title, const QString& actionTitle, const std::optional<QUuid>& site,
        Confirmation::Action leave);

    AppModel& m_model;
};
