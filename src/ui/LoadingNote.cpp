#include "ui/LoadingNote.h"

#include "app/PaneModel.h"
#include "ui/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace {
// Soon enough to see that something happens, late enough that a folder that
// lists at once shows nothing.
constexpr std::chrono::milliseconds shownAfter(400);
// As long as a transfer row goes without a byte before it says it waits.
constexpr std::chrono::milliseconds waitingAfter(5000);
}

LoadingNote::LoadingNote(PaneModel* pane, QWidget* parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_text(new QLabel)
    , m_stop(new QToolButton)
{
    setObjectName(QStringLiteral("loading"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_text->setObjectName(QStringLiteral("loadingText"));
    m_text->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_text);
    m_stop->setObjectName(QStringLiteral("stopLoading"));
    m_stop->setAutoRaise(true);
    m_stop->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_stop->setIconSize(QSize(12, 12));
    m_stop->setIcon(Icons::symbol(QStringLiteral("xmark")));
    m_stop->setText(tr("Stop"));
    m_stop->setToolTip(tr("Stop loading this folder"));
    m_stop->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(m_stop);
    connect(m_stop, &QToolButton::clicked, this, [this] { m_pane->stopLoading(); });

    m_shown.setSingleShot(true);
    m_waiting.setSingleShot(true);
    setTimes(shownAfter, waitingAfter);
    connect(&m_shown, &QTimer::timeout, this, [this] {
        m_text->setText(tr("Loading…"));
        show();
    });
    connect(&m_waiting, &QTimer::timeout, this, &LoadingNote::waiting);
    connect(pane, &PaneModel::loadingChanged, this, &LoadingNote::follow);
    connect(pane, &PaneModel::statusChanged, this, &LoadingNote::follow);
    hide();
    follow();
}

void LoadingNote::setTimes(std::chrono::milliseconds shown, std::chrono::milliseconds waiting)
{
    m_shown.setInterval(shown);
    m_waiting.setInterval(waiting);
}

QString LoadingNote::text() const
{
    return isVisibleTo(parentWidget()) ? m_text->text() : QString();
}

void LoadingNote::follow()
{
    // While a pane connects, its placeholder says so and Disconnect stops it.
    const bool loading = m_pane->isLoading() && m_pane->isReady();
    if (loading && !m_shown.isActive() && !isVisibleTo(parentWidget())) {
        m_shown.start();
        m_waiting.start();
        return;
    }
    if (loading)
        return;
    m_shown.stop();
    m_waiting.stop();
    hide();
}

void LoadingNote::waiting()
{
    // A local disk that is slow is no server.
    if (m_pane->side() == PaneSide::remote)
        m_text->setText(tr("Waiting for the server…"));
}
