#pragma once

#include "kit/TransferRecord.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

class AppModel;

// What one queue row shows and offers, worked out from a copy of its record.
class QueueRow {
    Q_DECLARE_TR_FUNCTIONS(QueueRow)
public:
    // A row button: a title (for accessibility), a symbol, a tooltip and the
    // model operation it calls with the row's id.
    struct Control {
        enum class Kind { pause, resume, retry, cancel };
        Kind kind;
        QString title;
        QString symbol;
        QString tooltip;

        void perform(AppModel* model, const QUuid& id) const;
    };

    static QString name(const TransferRecord& record);
    // The file's or folder's symbol beside the name.
    static QString nameSymbol(const TransferRecord& record);
    static QString directionSymbol(const TransferRecord& record);
    static QString directionTooltip(const TransferRecord& record);
    // The secondary line under the name (a failed record shows its error
    // instead), followed by the run's note while it runs and once done.
    static QString detail(const TransferRecord& record);
    // Speed and time left, only while the record runs; a stalled run says it
    // waits in place of both.
    static QString speed(const TransferRecord& record);
    static QString timeLeft(const TransferRecord& record);
    // At most two: Pause, Resume or Retry, then Cancel Transfer.
    static QList<Control> controls(const TransferRecord& record);

private:
    static QString plainDetail(const TransferRecord& record);
};
