#pragma once

#include "app/Requests.h"
#include "app/SyncDriver.h"
#include "kit/SyncRule.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QSet>

#include <optional>

class AppModel;
class FitsContent;
class FormGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class SyncPlanModel;
class SyncPlanView;

// Compares a local folder with a folder of the connected site, shows the plan
// for review, runs the ticked actions and saves the set-up as a rule of the
// site. Editing, comparing, reviewing: any change of a folder, an option or
// the exclude text drops a shown plan, and a plan that arrives for inputs
// changed meanwhile is dropped too, so what runs is always the plan of the
// fields on screen, run with the folders and options it was made for.
// Window-modal; a comparison outlives a closed sheet, its result unseen.
class SyncSheet : public QDialog {
    Q_OBJECT
public:
    enum class State { editing, comparing, reviewing };

    SyncSheet(AppModel* model, SyncRequest request, QWidget* parent = nullptr);
    ~SyncSheet() override;

    const SyncRequest& request() const { return m_request; }
    State state() const;
    // The options of the pickers, the toggle (off under "Both") and the
    // exclude text; the excludes of `options()` never count.
    SyncOptions currentOptions() const;
    const SyncOptions& options() const { return m_options; }
    // The shown plan, if any, and its ticked actions in plan order.
    const std::optional<SyncPlan>& plan() const { return m_plan; }
    QList<SyncAction> checked() const;
    const QSet<QString>& unchecked() const { return m_unchecked; }
    const std::optional<QString>& error() const { return m_error; }
    const QList<SyncRule>& rules() const { return m_rules; }

    bool isTicked(const SyncAction& action) const;
    void setTicked(const SyncAction& action, bool ticked);
    // Takes a rule's folders, options and exclude text.
    void apply(const SyncRule& rule);
    void saveRule();
    void compare();
    void synchronize();

    // The controls, for tests.
    QLineEdit* localField() const { return m_localField; }
    QLineEdit* remoteField() const { return m_remoteField; }
    QComboBox* directionPicker() const { return m_direction; }
    QComboBox* comparePicker() const { return m_compare; }
    QCheckBox* deleteToggle() const { return m_deleteExtra; }
    QLineEdit* excludeField() const { return m_excludeField; }
    QPushButton* rulesButton() const { return m_rulesButton; }
    QPushButton* saveRuleButton() const { return m_saveRule; }
    QPushButton* cancelButton() const { return m_cancel; }
    // "Compare", "Comparing…" or "Synchronize".
    QPushButton* actionButton() const { return m_action; }
    SyncPlanView* planView() const { return m_planView; }
    FormGroup* upToDate() const { return m_upToDate; }
    QLabel* errorLabel() const { return m_errorLabel; }

private:
    struct Comparison {
        quint64 ticket = 0;
        QString local;
        QString remote;
        SyncOptions options;
    };

    static QCoro::Task<void> comparing(QPointer<SyncSheet> sheet, AppModel* model, Comparison comparison);
    void planArrived(const Comparison& comparison, std::optional<QList<SyncAction>> actions, std::optional<QString> error);
    // An input took a new value: a shown plan goes.
    void inputChanged();
    void dropPlan();
    void fillRules();
    void refresh();
    void act();

    AppModel* m_model;
    SyncRequest m_request;
    SyncOptions m_options;
    QList<SyncRule> m_rules;
    std::optional<SyncPlan> m_plan;
    QSet<QString> m_unchecked;
    qsizetype m_checkedCount = 0;
    std::optional<Comparison> m_running;
    quint64 m_tickets = 0;
    std::optional<QString> m_error;
    bool m_filling = false;

    QLineEdit* m_localField;
    QLineEdit* m_remoteField;
    QComboBox* m_direction;
    QComboBox* m_compare;
    QCheckBox* m_deleteExtra;
    QLineEdit* m_excludeField;
    FormGroup* m_upToDate;
    SyncPlanModel* m_planModel;
    SyncPlanView* m_planView;
    FormGroup* m_planBox;
    QLabel* m_errorLabel;
    FitsContent* m_fits;
    QPushButton* m_rulesButton;
    QMenu* m_rulesMenu;
    QPushButton* m_saveRule;
    QPushButton* m_cancel;
    QPushButton* m_action;
};
