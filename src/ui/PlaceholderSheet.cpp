/*
 * Builds a fixed-width dialog, modal to its parent's window, with a bold heading that repeats the
 * window title, a wrapped note and a Close button.
 */
#include "ui/PlaceholderSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PlaceholderSheet::PlaceholderSheet(const QString& title, QWidget* parent)
    : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    setFixedWidth(440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("title"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* note = new QLabel(tr("This part of Velmora isn’t available in this version yet."));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(tr("Close"));
    close->setDefault(true);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Closing goes through reject, the same way out as the Escape key, so the dialog's result is
    // Rejected in either case.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}
