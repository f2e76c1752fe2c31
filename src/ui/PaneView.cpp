/*
 * Shows one of four stacked pages according to the status of the pane's model, under a path bar
 * and with a frame painted on top. All pages are built once in the constructor; afterwards
 * statusChanged leads to showStatus, which sets the texts and switches the page. The buttons on
 * the placeholder pages ask the model to connect, and the result comes back as a new status. The
 * frame lies outside the layout, so resizeEvent keeps it the size of the pane.
 */
#include "ui/PaneView.h"

#include "app/AppModel.h"
#include "ui/Accent.h"
#include "ui/Divider.h"
#include "ui/EmptyState.h"
#include "ui/PaneBody.h"
#include "ui/PathBar.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The active pane's frame, drawn over the whole pane without taking any
// pointer event, so it never moves or covers a control.
class FocusFrame : public QWidget {
public:
    // Repaints on every change of the active side, so the frame that loses the mark clears itself
    // as the other one draws its own.
    FocusFrame(AppModel* model, PaneSide side, QWidget* parent)
        : QWidget(parent)
        , m_model(model)
        , m_side(side)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The widget covers the whole pane, so a background of its own would hide the content.
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        connect(model, &AppModel::activeSideChanged, this, qOverload<>(&QWidget::update));
    }

    bool isActive() const { return m_model->activeSide() == m_side; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!isActive())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 2-point line kept inside the edge.
        painter.setPen(QPen(Accent::color(this), 2));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so an inset of 1 with a width of 2 covers the pixels from
        // 0 to 2 at each edge. That is just the margin the pane's layout leaves free.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }

private:
    AppModel* m_model;
    PaneSide m_side;
};

} // namespace

PaneView::PaneView(AppModel* model, PaneSide side, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_side(side)
    , m_pathBar(new PathBar(model, side))
    , m_pages(new QStackedWidget)
    , m_disconnected(new EmptyState(QStringLiteral("server"), tr("Not Connected"), tr("Pick a site in the sidebar and connect.")))
    , m_connecting(new QWidget)
    , m_failed(new EmptyState(QStringLiteral("warning"), tr("Can’t Connect")))
    , m_body(new PaneBody(model, side))
    , m_frame(nullptr)
{
    setObjectName(side == PaneSide::local ? QStringLiteral("localPane") : QStringLiteral("remotePane"));

    auto* layout = new QVBoxLayout(this);
    // Room for the frame's line, so it never sits on the content.
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    layout->addWidget(m_pathBar);
    QFrame* divider = horizontalDivider(this);
    divider->setObjectName(QStringLiteral("divider"));
    layout->addWidget(divider);
    layout->addWidget(m_pages, 1);

    QPushButton* connectButton = m_disconnected->setAction(tr("Connect"));
    connect(connectButton, &QPushButton::clicked, this, [this] { m_model->requestConnect(); });
    QPushButton* retry = m_failed->setAction(tr("Try Again"));
    // Retries the site the model holds as connected, whereas Connect above names no site.
    connect(retry, &QPushButton::clicked, this, [this] { m_model->requestConnect(m_model->connectedSite()); });

    auto* connecting = new QVBoxLayout(m_connecting);
    connecting->addStretch(1);
    auto* spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("progress"));
    // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    spinner->setMaximumHeight(8);
    connecting->addWidget(spinner, 0, Qt::AlignHCenter);
    connecting->addSpacing(6);
    auto* label = new QLabel(tr("Connecting…"));
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignCenter);
    connecting->addWidget(label, 0, Qt::AlignHCenter);
    connecting->addStretch(1);

    m_pages->addWidget(m_disconnected);
    m_pages->addWidget(m_connecting);
    m_pages->addWidget(m_failed);
    m_pages->addWidget(m_body);

    // Made after the other children and raised, so it is painted over them.
    m_frame = new FocusFrame(model, side, this);
    m_frame->raise();

    PaneModel* pane = model->pane(side);
    connect(pane, &PaneModel::statusChanged, this, &PaneView::showStatus);
    // Connect is enabled only while a site is selected. The signal reports later changes only, so
    // the lambda is also called once below, as is showStatus.
    auto enableConnect = [this, connectButton] { connectButton->setEnabled(m_model->selectedSite().has_value()); };
    connect(model, &AppModel::selectedSiteChanged, this, enableConnect);
    enableConnect();
    showStatus();
}

// Raises the layout's width to 360 if it is smaller: 300 becomes 360, 420 stays. The stacked
// widget counts the minimum of all its pages, so the result doesn't hang on which page is current.
QSize PaneView::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    hint.setWidth(std::max(hint.width(), 360));
    return hint;
}

FileTable* PaneView::table() const
{
    return m_body->table();
}

QWidget* PaneView::currentContent() const
{
    return m_pages->currentWidget();
}

bool PaneView::showsFocusFrame() const
{
    // m_frame is declared as a plain QWidget because FocusFrame is local to these sources. The
    // cast holds as long as the constructor assigns nothing else to it.
    return static_cast<const FocusFrame*>(m_frame)->isActive();
}

// No layout manages the frame, so its geometry is set here, and raising it again keeps it above
// the other children.
void PaneView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_frame->setGeometry(rect());
    m_frame->raise();
}

// Sets a page's text before switching to it, so an old message doesn't show first. The
// disconnected page gets its default text back when the message is empty, since it may still hold
// the reason of an earlier loss.
void PaneView::showStatus()
{
    const PaneModel::Status& status = m_model->pane(m_side)->status();
    switch (status.kind) {
    case PaneModel::Status::Kind::disconnected:
        // A lost connection says why, as a failed connect does.
        m_disconnected->setDescription(status.message.isEmpty() ? tr("Pick a site in the sidebar and connect.") : status.message);
        m_pages->setCurrentWidget(m_disconnected);
        break;
    case PaneModel::Status::Kind::connecting:
        m_pages->setCurrentWidget(m_connecting);
        break;
    case PaneModel::Status::Kind::failed:
        m_failed->setDescription(status.message);
        m_pages->setCurrentWidget(m_failed);
        break;
    case PaneModel::Status::Kind::ready:
        m_pages->setCurrentWidget(m_body);
        break;
    }
}
