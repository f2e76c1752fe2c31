#include "app/Leaving.h"

#include "app/AppModel.h"
#include "app/Tasks.h"
#include "kit/EditSessions.h"
#include "kit/TransferQueue.h"

#include <QPointer>

#include <algorithm>

namespace {

QCoro::Task<void> call(std::function<void()> quit)
{
    quit();
    co_return;
}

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
}

std::optional<QString> Leaving::whatStops(const std::optional<QUuid>& site) const
{
    const qsizetype edited = m_model.edits()->workingCopies(site).size();
    const QList<TransferRecord>& records = m_model.queue()->records();
    // A queued row would have run; it stops with the rest.
    const qsizetype transfers = std::count_if(records.cbegin(), records.cend(), [](const TransferRecord& record) {
        return record.state == TransferRecord::State::queued || record.state == TransferRecord::State::running
            || record.state == TransferRecord::State::paused;
    });
    QStringList sentences;
    if (edited == 1)
        sentences.append(tr("1 file is being edited. Its later saves won’t be uploaded."));
    else if (edited > 1)
        sentences.append(tr("%1 files are being edited. Their later saves won’t be uploaded.").arg(edited));
    if (transfers == 1)
        sentences.append(tr("1 transfer will stop."));
    else if (transfers > 1)
        sentences.append(tr("%1 transfers will stop.").arg(transfers));
    if (sentences.isEmpty())
        return std::nullopt;
    return sentences.join(QLatin1Char(' '));
}

void Leaving::ask(const QString& title, const QString& actionTitle, const std::optional<QUuid>& site,
    Confirmation::Action leave)
{
    const std::optional<QString> stops = whatStops(site);
    if (!stops) {
        startDetached(leave());
        return;
    }
    m_model.setConfirmation(Confirmation::make(title, *stops, actionTitle, true, std::move(leave)));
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
    Confirmation::Action connecting = [model = QPointer<AppModel>(&m_model), uid = site->uid] {
        return connectTo(model, uid);
    };
    // Nothing is connected, so nothing of the user's ends.
    if (!connected) {
        startDetached(connecting());
        return;
    }
    ask(tr("Connect to “%1”?").arg(site->title()), tr("Connect"), connected, std::move(connecting));
}

bool Leaving::quit(std::function<void()> quit)
{
    const std::optional<QString> stops = whatStops(std::nullopt);
    if (!stops)
        return true;
    m_model.setConfirmation(Confirmation::make(tr("Quit Velmora?"), *stops, tr("Quit"), true,
        [quit = std::move(quit)] { return call(quit); }));
    return false;
}
