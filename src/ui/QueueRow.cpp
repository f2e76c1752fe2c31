/*
 * Turns a transfer record into the texts, symbols and buttons of one queue row, keeping no state
 * of its own. The record's state chooses the wording and the buttons, and the job's direction and
 * canResume vary them. A button made by controls() carries just its kind and its texts; pressing
 * it goes through perform(), which passes the row's id to the model and leaves the record as it
 * was.
 */
#include "ui/QueueRow.h"

#include "app/AppModel.h"
#include "kit/FileEntry.h"
#include "kit/TransferMath.h"
#include "ui/Shortcuts.h"

void QueueRow::Control::perform(AppModel* model, const QUuid& id) const
{
    // Resume and Retry end in the same model call; here they differ only in title, symbol and
    // tooltip. There is no default case, so a new kind does nothing until it gets its own.
    switch (kind) {
    case Kind::pause:
        model->pauseTransfer(id);
        break;
    case Kind::resume:
    case Kind::retry:
        model->resumeTransfer(id);
        break;
    case Kind::cancel:
        model->cancelTransfer(id);
        break;
    }
}

QString QueueRow::name(const TransferRecord& record)
{
    return RemotePath::name(record.job.source);
}

QString QueueRow::nameSymbol(const TransferRecord& record)
{
    return record.job.isDirectory ? QStringLiteral("folder") : QStringLiteral("doc");
}

QString QueueRow::directionSymbol(const TransferRecord& record)
{
    return record.job.direction == TransferDirection::upload ? QStringLiteral("arrow-up") : QStringLiteral("arrow-down");
}

QString QueueRow::directionTooltip(const TransferRecord& record)
{
    return record.job.direction == TransferDirection::upload ? tr("Upload") : tr("Download");
}

QString QueueRow::detail(const TransferRecord& record)
{
    const QString plain = plainDetail(record);
    if (record.note.isEmpty()
        || (record.state != TransferRecord::State::running && record.state != TransferRecord::State::done))
        return plain;
    // Both texts go into one arg() call, so a "%1" or "%2" inside the note is kept as written and
    // not taken for a placeholder.
    return tr("%1. %2").arg(plain, record.note);
}

// The state's own text without the note. detail() relies on it being non-empty for running and
// done records, since it puts a full stop and the note after it.
QString QueueRow::plainDetail(const TransferRecord& record)
{
    const QString towards = record.job.direction == TransferDirection::upload ? tr("to server") : tr("to this computer");
    const QString done = TransferMath::bytes(record.doneBytes);
    const QString total = TransferMath::bytes(record.totalBytes);
    switch (record.state) {
    case TransferRecord::State::queued:
        return tr("Waiting, %1").arg(towards);
    case TransferRecord::State::running:
        return tr("%1 of %2, %3").arg(done, total, towards);
    case TransferRecord::State::paused:
        return record.job.canResume ? tr("Paused, %1 of %2, %3").arg(done, total, towards)
                                    : tr("Paused, %1 of %2, %3, starts over when resumed").arg(done, total, towards);
    case TransferRecord::State::cancelled:
        // What it left stands on the server under the file's own name.
        if (record.job.direction == TransferDirection::upload && record.keptBytes > 0)
            return tr("Cancelled: %1 of %2 are on the server.").arg(TransferMath::bytes(record.keptBytes), total);
        // Reached by a cancelled download, and by a cancelled upload with no kept bytes. The text
        // above counts keptBytes, this one doneBytes.
        return tr("Cancelled, %1 of %2, %3").arg(done, total, towards);
    case TransferRecord::State::done:
        return tr("Done, %1 %2").arg(total, towards);
    // Leaves the switch for the empty return below.
    case TransferRecord::State::failed:
        break;
    }
    return {};
}

QString QueueRow::speed(const TransferRecord& record)
{
    if (record.state != TransferRecord::State::running)
        return {};
    return record.stalled ? tr("Waiting for the server…") : TransferMath::speedText(record.bytesPerSecond());
}

QString QueueRow::timeLeft(const TransferRecord& record)
{
    // A stalled run gives nothing here because speed() already shows the waiting text, which would
    // otherwise stand beside an outdated estimate.
    if (record.state != TransferRecord::State::running || record.stalled)
        return {};
    return TransferMath::remainingText(record.secondsLeft());
}

QList<QueueRow::Control> QueueRow::controls(const TransferRecord& record)
{
    using Kind = Control::Kind;
    QList<Control> result;
    const bool resumable = record.job.canResume;
    const QString pauseKey = Shortcuts::text(Shortcuts::Command::pauseTransfers);
    const QString resumeKey = Shortcuts::text(Shortcuts::Command::resumeTransfers);
    // canPause() is asked before the state, so a record that can be paused gets Pause whatever its
    // state. One that can't, and is neither paused, failed nor cancelled, gets no first button.
    if (record.canPause()) {
        result.append({ Kind::pause, tr("Pause"), QStringLiteral("pause"),
            tr("Pause; Resume goes on from here (%1)").arg(pauseKey) });
    } else if (record.state == TransferRecord::State::paused) {
        result.append({ Kind::resume, tr("Resume"), QStringLiteral("play"),
            resumable ? tr("Resume from where it stopped (%1)").arg(resumeKey)
                      : tr("Resume; SCP can’t go on from where it stopped, so it starts over (%1)").arg(resumeKey) });
    } else if (record.state == TransferRecord::State::failed || record.state == TransferRecord::State::cancelled) {
        result.append({ Kind::retry, tr("Retry"), QStringLiteral("retry"),
            resumable ? tr("Try again from where it stopped (%1)").arg(resumeKey)
                      : tr("Try again; SCP starts over (%1)").arg(resumeKey) });
    }
    // Cancel Transfer is appended last, so its index varies: a paused record that can be cancelled
    // gives Resume at 0 and Cancel at 1, while without a first button Cancel is at 0. Tell buttons
    // apart by kind, not by position.
    if (record.canCancel())
        result.append({ Kind::cancel, tr("Cancel Transfer"), QStringLiteral("xmark"),
            tr("Cancel (%1)").arg(Shortcuts::text(Shortcuts::Command::cancelTransfers)) });
    return result;
}
