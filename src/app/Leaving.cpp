/*
 * Puts a question before the actions that end edits or transfers, and keeps its text current while
 * it is open. whatStops builds the text from the model's edit sessions and transfer queue; when it
 * returns none, ask starts the action at once, otherwise it hands text and action to the model as
 * a confirmation. m_asking holds that question's id and site, and when the queue's records change,
 * follow builds the text again and swaps it in under the same id.
 */
#include "app/Leaving.h"

#include "app/AppModel.h"
#include "app/EditCommands.h"
#include "app/Tasks.h"
#include "kit/EditSessions.h"
#include "kit/TransferQueue.h"

#include <QPointer>

#include <algorithm>

namespace {

// The parameter is a copy in the coroutine's frame, so it does not depend on the lambda that
// passed it. The co_return makes this a task, as the other two actions are.
QCoro::Task<void> call(std::function<void()> quit)
{
    quit();
    co_return;
}

// Pointer and id are taken by value because the lambda that passes them may be gone when the
// coroutine resumes. If the model is deleted before the user answers, the pointer is null and
// nothing happens.
QCoro::Task<void> connectTo(QPointer<AppModel> model, QUuid site)
{
    if (model)
        co_await model->connect(site);
}

QCoro::Task<void> disconnectFrom(QPointer<AppModel> model)
{
    if (model)
        co_await model->disconnect();
}

} // namespace

Leaving::Leaving(AppModel& model)
    : m_model(model)
{
    // A transfer that ends, or an upload that sends an edit, while the question is open.
    m_queueChanged = QObject::connect(m_model.queue(), &TransferQueue::recordsChanged, [this] { follow(); });
}

Leaving::~Leaving()
{
    // The connected lambda captures this and has no context object, so Qt would go on calling it
    // after this object is gone.
    QObject::disconnect(m_queueChanged);
}

std::optional<QString> Leaving::whatStops(const std::optional<QUuid>& site) const
{
    const EditSessions* edits = m_model.edits();
    const qsizetype edited = edits->workingCopies(site).size();
    const QList<TransferRecord>& records = m_model.queue()->records();
    // A queued row would have run; it stops with the rest.
    const auto underWay = [](const TransferRecord& record) {
        return record.state == TransferRecord::State::queued || record.state == TransferRecord::State::running
            || record.state == TransferRecord::State::paused;
    };
    const qsizetype transfers = std::count_if(records.cbegin(), records.cend(), underWay);
    // What a started upload sent stays, under the file's own name, where the server keeps a part.
    const bool keepsParts = m_model.server() && m_model.server()->canResumeUploads();
    // With one running upload, one queued upload and one paused download on a server that can
    // resume, transfers is 3 but parted is 1, as the queued upload has not started.
    const qsizetype parted = !keepsParts ? 0 : std::count_if(records.cbegin(), records.cend(), [](const TransferRecord& record) {
        return record.job.direction == TransferDirection::upload
            && (record.state == TransferRecord::State::running || record.state == TransferRecord::State::paused);
    });
    const QString unsentFolder = edits->unsentFolder();
    QStringList sentences;
    if (edited == 1)
        sentences.append(
            tr("1 file is being edited. Its later saves won’t be uploaded; Velmora keeps them in “%1” when it next starts.")
                .arg(unsentFolder));
    else if (edited > 1)
        sentences.append(tr("%1 files are being edited. Their later saves won’t be uploaded; Velmora keeps them in “%2” "
                            "when it next starts.")
                             .arg(edited)
                             .arg(unsentFolder));
    if (transfers == 1)
        sentences.append(tr("1 transfer will stop."));
    else if (transfers > 1)
        sentences.append(tr("%1 transfers will stop.").arg(transfers));
    if (site) {
        // Disconnecting: the notice that follows names what it kept.
    } else if (parted == 1) {
        sentences.append(tr("Part of the running upload stays on the server under its name."));
    } else if (parted > 1) {
        sentences.append(tr("Parts of the running uploads stay on the server under their names."));
    }
    // A partial upload also counts in transfers, so its sentence never stands alone. Unsent copies
    // are looked up after this return and raise no question by themselves.
    if (sentences.isEmpty())
        return std::nullopt;
    QString message = sentences.join(QLatin1Char(' '));
    const QStringList unsent = site ? QStringList() : edits->unsentCopies();
    if (!unsent.isEmpty())
        message += QStringLiteral("\n\n")
            + tr("These edited files have changes that weren’t uploaded. They’ll be kept in “%1”:").arg(unsentFolder)
            + QLatin1Char('\n') + EditCommands::named(m_model, edits->folder(), unsent).join(QLatin1Char('\n'));
    return message;
}

void Leaving::ask(const QString& title, const QString& actionTitle, const std::optional<QUuid>& site,
    Confirmation::Action leave)
{
    const std::optional<QString> stops = whatStops(site);
    if (!stops) {
        startDetached(leave());
        return;
    }
    ask(Confirmation::make(title, *stops, actionTitle, true, std::move(leave)), site);
}

void Leaving::ask(Confirmation question, const std::optional<QUuid>& site)
{
    // The id is read before the question is moved away. A new question overwrites the record of an
    // earlier one, so follow tracks the latest.
    m_asking = Asking {question.id, site};
    m_model.setConfirmation(std::move(question));
}

void Leaving::follow()
{
    const std::optional<Confirmation>& open = m_model.confirmation();
    // Answered, or replaced by another question: forgetting ours keeps later queue changes from
    // rewriting a text that belongs to someone else.
    if (!m_asking || !open || open->id != m_asking->id) {
        m_asking.reset();
        return;
    }
    const QString message = whatStops(m_asking->site).value_or(tr("Nothing is under way any more."));
    if (message == open->message)
        return;
    // The copy keeps the id, so the next queue change still finds it. When one of two transfers
    // ends, “2 transfers will stop.” becomes “1 transfer will stop.”
    Confirmation updated = *open;
    updated.message = message;
    m_model.setConfirmation(updated);
}
void Leaving::disconnect()
{
    const std::optional<QUuid> connected = m_model.connectedSite();
    if (!connected)
        return;
    const std::optional<Site> site = m_model.site(connected);
    ask(site ? tr("Disconnect from “%1”?").arg(site->title()) : tr("Disconnect?"), tr("Disconnect"), connected,
        [model = QPointer<AppModel>(&m_model)] { return disconnectFrom(model); });
}

void Leaving::connect(std::optional<QUuid> id)
{
    const std::optional<Site> site = m_model.site(id ? id : m_model.selectedSite());
    if (!site)
        return;
    const std::optional<QUuid> connected = m_model.connectedSite();
    // The target is fixed here, so selecting another site while the question is open does not
    // change where it connects.
    Confirmation::Action connecting = [model = QPointer<AppModel>(&m_model), uid = site->uid] {
        return connectTo(model, uid);
    };
    // Nothing is connected, so nothing of the user's ends.
    if (!connected) {
        startDetached(connecting());
        return;
    }
    // The scope is the site being left, not the one being opened, since its edits are the ones
    // that end.
    ask(tr("Connect to “%1”?").arg(site->title()), tr("Connect"), connected, std::move(connecting));
}

bool Leaving::quit(std::function<void()> quit)
{
    const std::optional<QString> stops = whatStops(std::nullopt);
    if (!stops)
        return true;
    // The other overload would start the action itself when nothing stops; here the caller has to
    // quit then. Passing no site makes follow count every site's edits too.
    ask(Confirmation::make(tr("Quit Velmora?"), *stops, tr("Quit"), true, [quit = std::move(quit)] { return call(quit); }),
        std::nullopt);
    return false;
}
