/*
 * Runs the synchronize dialog through three states: editing the input, comparing the folders, and
 * reviewing the resulting plan. compare takes a numbered snapshot of the input and starts a
 * coroutine, whose result comes back through planArrived and is kept only if the snapshot still
 * matches the fields. Changed input drops the plan, so synchronize runs one made for what is on
 * screen. Ticks live here as a set of unticked ids and a count, which the list reaches through two
 * callbacks. refresh derives the button and the visible sections from these members, so it has to
 * follow a change to them.
 */
#include "ui/SyncSheet.h"

#include "app/AppModel.h"
#include "app/Tasks.h"
#include "kit/FileSystemError.h"
#include "ui/FitsContent.h"
#include "ui/FormGroup.h"
#include "ui/Icons.h"
#include "ui/OnScreen.h"
#include "ui/SyncPlanModel.h"
#include "ui/SyncPlanView.h"
#include "ui/WindowHook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int sheetWidth = 560;
constexpr int maxFormHeight = 560;
constexpr int padding = 20;
constexpr int fieldWidth = 340;
}

SyncSheet::SyncSheet(AppModel* model, SyncRequest request, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_request(std::move(request))
    , m_planModel(new SyncPlanModel(this))
{
    setObjectName(QStringLiteral("syncSheet"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Synchronize"));
    setFixedWidth(sheetWidth);
    // No field starts with the keyboard focus.
    new WindowHook(this);
    new OnScreen(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(padding, padding, padding, 0);
    formLayout->setSpacing(16);

    auto field = [](const char* name) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QLatin1String(name));
        edit->setMinimumWidth(fieldWidth);
        return edit;
    };
    auto* folders = new FormGroup(tr("Folders"));
    m_localField = field("local");
    m_remoteField = field("remote");
    folders->addRow(tr("Local"), m_localField);
    folders->addRow(tr("Remote"), m_remoteField);
    formLayout->addWidget(folders);

    auto* compareGroup = new FormGroup(tr("Compare"));
    m_direction = new QComboBox;
    m_direction->setObjectName(QStringLiteral("direction"));
    // Items follow the order of SyncDirections::all(), which lets the handlers below turn a
    // picker's index back into a value with at(index). The compare picker works the same way.
    for (SyncDirection direction : SyncDirections::all())
        m_direction->addItem(SyncDirections::title(direction));
    m_compare = new QComboBox;
    m_compare->setObjectName(QStringLiteral("compareBy"));
    for (SyncCompare compare : SyncCompares::all())
        m_compare->addItem(SyncCompares::title(compare));
    // Both pickers take the wider one's width, so they line up in the form.
    const int pickerWidth = std::max(m_direction->sizeHint().width(), m_compare->sizeHint().width());
    m_direction->setMinimumWidth(pickerWidth);
    m_compare->setMinimumWidth(pickerWidth);
    m_deleteExtra = new QCheckBox(tr("Delete files that don’t exist on the source"));
    m_deleteExtra->setObjectName(QStringLiteral("deleteExtra"));
    m_excludeField = field("exclude");
    m_excludeField->setPlaceholderText(tr(".git, node_modules, *.tmp"));
    compareGroup->addRow(tr("Direction"), m_direction);
    compareGroup->addRow(tr("Compare by"), m_compare);
    compareGroup->addRow(m_deleteExtra);
    compareGroup->addRow(tr("Exclude"), m_excludeField);
    formLayout->addWidget(compareGroup);

    m_upToDate = new FormGroup(tr("Changes"));
    m_upToDate->setObjectName(QStringLiteral("changes"));
    auto* upToDate = new QLabel(tr("Both folders are up to date."));
    upToDate->setForegroundRole(QPalette::PlaceholderText);
    m_upToDate->addRow(upToDate);
    formLayout->addWidget(m_upToDate);

    m_planView = new SyncPlanView(m_planModel);
    // The callbacks capture the sheet, which is the model's parent and so deletes it. They have to
    // be set before the first plan arrives, as the model shows every row ticked without them.
    m_planModel->isTicked = [this](const SyncAction& action) { return isTicked(action); };
    m_planModel->setTicked = [this](const SyncAction& action, bool ticked) { setTicked(action, ticked); };
    m_planBox = new FormGroup;
    m_planBox->setObjectName(QStringLiteral("plan"));
    m_planBox->addRow(m_planView);
    formLayout->addWidget(m_planBox);

    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(QStringLiteral("error"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Icons::keepTextColor(m_errorLabel, &Icons::failure);
    formLayout->addWidget(m_errorLabel);

    m_fits = fitsContent(form, maxFormHeight);
    m_fits->setResizesWindow(true);
    layout->addWidget(m_fits);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(padding, padding, padding, padding);
    bar->setSpacing(8);
    m_rulesButton = new QPushButton(tr("Rules"));
    m_rulesButton->setObjectName(QStringLiteral("rules"));
    m_rulesMenu = new QMenu(m_rulesButton);
    m_rulesButton->setMenu(m_rulesMenu);
    m_saveRule = new QPushButton(tr("Save Rule"));
    m_saveRule->setObjectName(QStringLiteral("saveRule"));
    // A focused button with autoDefault on would become the dialog's default. It is off for all
    // four buttons, so Return keeps going to the action button.
    for (QPushButton* button : { m_rulesButton, m_saveRule })
        button->setAutoDefault(false);
    bar->addWidget(m_rulesButton);
    bar->addWidget(m_saveRule);
    bar->addStretch(1);
    auto* buttons = new QDialogButtonBox(Qt::Horizontal);
    m_cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    m_action = buttons->addButton(tr("Compare"), QDialogButtonBox::AcceptRole);
    m_action->setObjectName(QStringLiteral("action"));
    m_cancel->setAutoDefault(false);
    m_action->setAutoDefault(false);
    m_action->setDefault(true);
    bar->addWidget(buttons);
    layout->addLayout(bar);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_action, &QPushButton::clicked, this, &SyncSheet::act);
    connect(m_saveRule, &QPushButton::clicked, this, &SyncSheet::saveRule);
    for (QLineEdit* edit : { m_localField, m_remoteField, m_excludeField })
        connect(edit, &QLineEdit::textChanged, this, &SyncSheet::inputChanged);
    // The signal also fires when code sets the index; m_filling marks those changes, so that
    // filling the form neither writes back to m_options nor drops a plan. An index of -1 means no
    // item is chosen.
    connect(m_direction, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && !m_filling) {
            m_options.direction = SyncDirections::all().at(index);
            inputChanged();
        }
    });
    connect(m_compare, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && !m_filling) {
            m_options.compare = SyncCompares::all().at(index);
            inputChanged();
        }
    });
    connect(m_deleteExtra, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_filling) {
            m_options.deleteExtra = on;
            inputChanged();
        }
    });

    // Opening: the request's folders, the site's rules, and a preset compares at once.
    m_filling = true;
    m_localField->setText(m_request.local);
    m_remoteField->setText(m_request.remote);
    if (m_request.preset) {
        m_options = *m_request.preset;
        m_direction->setCurrentIndex(int(SyncDirections::all().indexOf(m_options.direction)));
        m_compare->setCurrentIndex(int(SyncCompares::all().indexOf(m_options.compare)));
        m_deleteExtra->setChecked(m_options.deleteExtra);
        m_excludeField->setText(m_options.excludes.join(QStringLiteral(", ")));
    } else {
        // Without a preset the picker would stand at its first item, whatever method m_options
        // starts with.
        m_compare->setCurrentIndex(int(SyncCompares::all().indexOf(m_options.compare)));
    }
    m_filling = false;
    fillRules();
    // The handlers were muted while the fields were filled, so the sheet's state has to be shown
    // explicitly. It comes before fitWindow because it decides which sections are visible.
    refresh();
    m_fits->fitWindow();
    if (m_request.preset)
        compare();
}

SyncSheet::~SyncSheet() = default;

SyncSheet::State SyncSheet::state() const
{
    // A running comparison comes first. Editing a field does not end it, so the button stays
    // disabled until planArrived clears m_running.
    if (m_running)
        return State::comparing;
    return m_plan ? State::reviewing : State::editing;
}

SyncOptions SyncSheet::currentOptions() const
{
    SyncOptions current;
    current.direction = m_options.direction;
    current.compare = m_options.compare;
    // Deleting extras needs a source side, so it is off when both directions are synchronized.
    // m_options keeps the tick, which counts again once a single direction is chosen.
    current.deleteExtra = m_options.direction == SyncDirection::both ? false : m_options.deleteExtra;
    current.excludes = SyncOptions::patterns(m_excludeField->text());
    return current;
}

QList<SyncAction> SyncSheet::checked() const
{
    QList<SyncAction> kept;
    if (!m_plan)
        return kept;
    kept.reserve(m_checkedCount);
    // Walks the plan rather than the set, which keeps the actions in plan order.
    for (const SyncAction& action : m_plan->actions) {
        if (!m_unchecked.contains(action.id()))
            kept.append(action);
    }
    return kept;
}

bool SyncSheet::isTicked(const SyncAction& action) const
{
    return !m_unchecked.contains(action.id());
}

void SyncSheet::setTicked(const SyncAction& action, bool ticked)
{
    const QString id = action.id();
    // Returns when the tick already has the wanted value, so the count moves only on a real
    // change. With 10 actions and one unticked, ticking that one removes its id and takes the
    // count from 9 to 10; ticking it again finds no id and stops here.
    if (ticked ? !m_unchecked.remove(id) : m_unchecked.contains(id))
        return;
    if (!ticked)
        m_unchecked.insert(id);
    m_checkedCount += ticked ? 1 : -1;
    m_planModel->ticksChanged();
    // The action button is enabled by the count, so it may change with a single tick.
    refresh();
}

void SyncSheet::inputChanged()
{
    if (!m_filling)
        dropPlan();
}

void SyncSheet::dropPlan()
{
    if (!m_plan) {
        // Needed even without a plan, since a new direction may enable or disable the delete
        // option.
        refresh();
        return;
    }
    m_plan.reset();
    m_planModel->setPlan({});
    refresh();
}

// Fills the form from a saved rule in one go. Signals are muted meanwhile, so the plan is dropped
// at most once, at the end, and survives if the rule asks for what is already on screen.
void SyncSheet::apply(const SyncRule& rule)
{
    // Read before the fields are overwritten, for the comparison at the end.
    const QString local = m_localField->text();
    const QString remote = m_remoteField->text();
    // What a plan is made with: the excludes live in their field only.
    const SyncOptions options = currentOptions();
    m_filling = true;
    m_localField->setText(rule.localFolder);
    m_remoteField->setText(rule.remoteFolder);
    m_options = rule.options();
    m_direction->setCurrentIndex(int(SyncDirections::all().indexOf(m_options.direction)));
    m_compare->setCurrentIndex(int(SyncCompares::all().indexOf(m_options.compare)));
    m_deleteExtra->setChecked(m_options.deleteExtra);
    m_excludeField->setText(rule.excludes);
    m_filling = false;
    // Compares the effective options, not the raw text: excludes written differently but parsed to
    // the same patterns keep the plan.
    if (local != rule.localFolder || remote != rule.remoteFolder || !(options == currentOptions()))
        dropPlan();
    else
        refresh();
}

void SyncSheet::saveRule()
{
    m_model->saveSyncRule(m_request.site, m_localField->text(), m_remoteField->text(), currentOptions());
    fillRules();
}

void SyncSheet::fillRules()
{
    m_rules = m_model->syncRules(m_request.site);
    m_rulesMenu->clear();
    for (const SyncRule& rule : std::as_const(m_rules))
        m_rulesMenu->addAction(rule.title(), this, [this, rule] { apply(rule); });
    m_rulesButton->setEnabled(!m_rules.isEmpty());
}

void SyncSheet::act()
{
    if (m_plan)
        synchronize();
    else
        compare();
}

void SyncSheet::compare()
{
    if (m_running)
        return;
    // The message of an earlier failure goes away when a new attempt starts, not when a field is
    // edited.
    m_error.reset();
    const Comparison comparison { ++m_tickets, m_localField->text(), m_remoteField->text(), currentOptions() };
    // Has to be set before the coroutine starts, because planArrived discards a result when no
    // comparison is running.
    m_running = comparison;
    refresh();
    startDetached(comparing(QPointer<SyncSheet>(this), m_model, comparison));
}

// Takes its parameters by value, so they live in the coroutine's own frame across the wait. It
// reaches the sheet only through the QPointer, which turns null when the sheet is destroyed; the
// model is a plain pointer and has to outlive the wait.
QCoro::Task<void> SyncSheet::comparing(QPointer<SyncSheet> sheet, AppModel* model, Comparison comparison)
{
    std::optional<QList<SyncAction>> actions;
    std::optional<QString> error;
    // Caught here so that a failure arrives as text through the same call as a result, with
    // `actions` left empty.
    try {
        actions = co_await model->planSync(comparison.local, comparison.remote, comparison.options);
    } catch (...) {
        error = DescribedError::textOf(std::current_exception());
    }
    // A closed sheet never sees its comparison's end.
    if (sheet)
        sheet->planArrived(comparison, std::move(actions), std::move(error));
}

void SyncSheet::planArrived(const Comparison& comparison, std::optional<QList<SyncAction>> actions,
    std::optional<QString> error)
{
    // Accepts only the end of the comparison that is still awaited.
    if (!m_running || m_running->ticket != comparison.ticket)
        return;
    // Cleared before the checks, so that each way out below leaves the comparing state and enables
    // the button again.
    m_running.reset();
    // Made for folders or options no longer on screen: back to editing.
    if (m_localField->text() != comparison.local || m_remoteField->text() != comparison.remote
        || !(currentOptions() == comparison.options)) {
        // An error of such an outdated comparison is dropped as well, as it concerns other input.
        refresh();
        return;
    }
    if (!actions) {
        m_error = error;
        refresh();
        return;
    }
    // Conflicts start unticked; unticks of an earlier plan are forgotten.
    m_unchecked.clear();
    for (const SyncAction& action : std::as_const(*actions)) {
        if (action.isConflict)
            m_unchecked.insert(action.id());
    }
    // With 12 actions of which 2 are conflicts, 10 start ticked. The sum relies on ids being
    // unique within a plan, as the set would hold a repeated one once.
    m_checkedCount = actions->size() - m_unchecked.size();
    // Copies the actions, which the next line moves into the list's model, so the two lines cannot
    // be swapped. The unticked set is already filled, because the view asks for ticks as soon as
    // the model resets.
    m_plan = SyncPlan { m_request.site, comparison.local, comparison.remote, comparison.options, *actions };
    m_planModel->setPlan(std::move(*actions));
    refresh();
}

void SyncSheet::synchronize()
{
    if (!m_plan || m_checkedCount <= 0)
        return;
    // The plan to run and the model pointer are local copies made before accept, as closing may
    // lead to the sheet's deletion; no member is used after it.
    SyncPlan run = *m_plan;
    run.actions = checked();
    AppModel* model = m_model;
    accept();
    startDetached(model->runSync(std::move(run)));
}

void SyncSheet::refresh()
{
    const State now = state();
    // Matches currentOptions, which ignores the delete option for both directions.
    m_deleteExtra->setEnabled(m_options.direction != SyncDirection::both);
    switch (now) {
    case State::editing:
        m_action->setText(tr("Compare"));
        m_action->setEnabled(true);
        break;
    case State::comparing:
        m_action->setText(tr("Comparing…"));
        m_action->setEnabled(false);
        break;
    case State::reviewing:
        m_action->setText(tr("Synchronize"));
        // With every action unticked there is nothing to run, and synchronize would return at
        // once.
        m_action->setEnabled(m_checkedCount > 0);
        break;
    }
    // The reviewing state implies a plan, so testing it first guards the two uses of m_plan below.
    // In review exactly one of the two sections shows, the notice for an empty plan or the list.
    const bool shown = now == State::reviewing;
    m_upToDate->setVisible(shown && m_plan->actions.isEmpty());
    m_planBox->setVisible(shown && !m_plan->actions.isEmpty());
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
}
