/*
 * Builds the settings page in its constructor and then keeps its controls in step with the stored
 * preferences. The check box and the Reset button write to UserDefaults, whose changed signal
 * comes back with a key to showSetting, which reloads the one control that belongs to it. The
 * number of parallel transfers goes out through AppModel instead, but is read back the same way.
 * The language takes its own path: pickLanguage saves it and compares it with the one stored when
 * the page was built, which decides whether the restart row shows.
 */
#include "ui/GeneralSettings.h"

#include "app/AppModel.h"
#include "app/ExternalEditor.h"
#include "app/Preferences.h"
#include "app/UserDefaults.h"
#include "kit/EditorChoice.h"
#include "ui/EditorChooser.h"
#include "ui/FormGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
const QString askKey = QStringLiteral("askBeforeReplacing");
const QString parallelKey = QStringLiteral("parallelTransfers");
const QString editorKey = QStringLiteral("externalEditor");
}

GeneralSettings::GeneralSettings(AppModel* model, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_hooks(std::move(hooks))
    , m_launchLanguage(AppLanguages::stored())
{
    setObjectName(QStringLiteral("generalSettings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    // Language.
    auto* language = new FormGroup(tr("Language"));
    m_language = new QComboBox;
    m_language->setObjectName(QStringLiteral("language"));
    // The raw value travels as item data, so findData and pickLanguage go by it and depend neither
    // on the order of the items nor on their translated titles.
    for (AppLanguage choice : { AppLanguage::system, AppLanguage::de, AppLanguage::en })
        m_language->addItem(AppLanguages::title(choice), AppLanguages::rawValue(choice));
    m_language->setCurrentIndex(m_language->findData(AppLanguages::rawValue(AppLanguages::stored())));
    language->addRow(tr("Language"), m_language);

    m_restartRow = new QWidget;
    m_restartRow->setObjectName(QStringLiteral("restartRow"));
    auto* restartLayout = new QHBoxLayout(m_restartRow);
    restartLayout->setContentsMargins(0, 0, 0, 0);
    auto* note = new QLabel(tr("Takes effect after restarting Velmora"));
    note->setForegroundRole(QPalette::PlaceholderText);
    note->setWordWrap(true);
    m_restart = new QPushButton(tr("Restart"));
    m_restart->setObjectName(QStringLiteral("restart"));
    // In a dialog a push button is an auto-default one unless told otherwise, and Return could
    // then press it.
    m_restart->setAutoDefault(false);
    restartLayout->addWidget(note, 1);
    restartLayout->addWidget(m_restart);
    language->addRow(m_restartRow);
    // Hidden until pickLanguage finds a choice that differs from m_launchLanguage.
    m_restartRow->setVisible(false);
    layout->addWidget(language);
    // activated comes only from the user's own pick, so setting the index above saves nothing.
    connect(m_language, &QComboBox::activated, this, &GeneralSettings::pickLanguage);
    // Both hooks are needed to restart; with either one empty the click does nothing.
    connect(m_restart, &QPushButton::clicked, this, [this] {
        if (m_hooks.relaunch && m_hooks.quit)
            AppLanguages::restart(m_hooks.relaunch, m_hooks.quit);
    });

    // Transfers.
    auto* transfers = new FormGroup(tr("Transfers"));
    m_ask = new QCheckBox(tr("Ask before replacing files"));
    m_ask->setObjectName(QStringLiteral("askBeforeReplacing"));
    transfers->addRow(m_ask);
    // clicked is not emitted by setChecked, so showing a stored value in showSetting does not
    // write it back.
    connect(m_ask, &QCheckBox::clicked, this, [](bool on) { UserDefaults::shared().setValue(askKey, on); });

    m_parallel = new QSpinBox;
    m_parallel->setObjectName(QStringLiteral("parallelTransfers"));
    // QSpinBox clamps to this range: a value of 12 given to setValue would show as 8.
    m_parallel->setRange(1, 8);
    m_parallel->setSingleStep(1);
    m_parallel->setAlignment(Qt::AlignRight);
    m_parallel->setToolTip(tr("How many transfers in the queue run at the same time"));
    QLabel* parallelLabel = transfers->addRow(tr("Parallel transfers"), m_parallel);
    parallelLabel->setToolTip(m_parallel->toolTip());
    // valueChanged is emitted for setValue too, which is why showSetting blocks the signals while
    // it loads the value.
    connect(m_parallel, &QSpinBox::valueChanged, m_model, &AppModel::setParallelTransfers);
    layout->addWidget(transfers);

    // Editing.
    auto* editing = new FormGroup(tr("Editing"));
    auto* editor = new QWidget;
    editor->setObjectName(QStringLiteral("editor"));
    auto* editorLayout = new QHBoxLayout(editor);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->setSpacing(6);
    m_editorIcon = new QLabel;
    m_editorIcon->setObjectName(QStringLiteral("editorIcon"));
    m_editorIcon->setFixedSize(16, 16);
    m_editorName = new QLabel;
    m_editorName->setObjectName(QStringLiteral("editorName"));
    m_choose = new QPushButton(tr("Choose…"));
    m_choose->setObjectName(QStringLiteral("chooseEditor"));
    m_choose->setAutoDefault(false);
    m_reset = new QPushButton(tr("Reset"));
    m_reset->setObjectName(QStringLiteral("resetEditor"));
    m_reset->setAutoDefault(false);
    editorLayout->addWidget(m_editorIcon);
    editorLayout->addWidget(m_editorName);
    editorLayout->addSpacing(4);
    editorLayout->addWidget(m_choose);
    editorLayout->addWidget(m_reset);
    QLabel* editorLabel = editing->addRow(tr("External editor"), editor);
    const QString help = tr("The app F4 opens files in. Saves in it upload remote files again.");
    editorLabel->setToolTip(help);
    editor->setToolTip(help);
    layout->addWidget(editing);
    connect(m_choose, &QPushButton::clicked, this, &GeneralSettings::choose);
    // The key stays, holding nothing.
    connect(m_reset, &QPushButton::clicked, this, [] { UserDefaults::shared().setValue(editorKey, QString()); });

    // The first fill runs through the same code as later changes, so both show a value alike.
    for (const QString& key : { askKey, parallelKey, editorKey })
        showSetting(key);
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, &GeneralSettings::showSetting);
}

void GeneralSettings::pickLanguage(int index)
{
    // Item data that names no language counts as the system's choice.
    const AppLanguage picked = AppLanguages::fromRaw(m_language->itemData(index).toString()).value_or(AppLanguage::system);
    AppLanguages::save(picked);
    // With de at the start, picking en shows the row and picking de again hides it.
    m_restartRow->setVisible(picked != m_launchLanguage);
}

// Reloads the control for one key from the preferences; any other key is ignored.
void GeneralSettings::showSetting(const QString& key)
{
    if (key == askKey) {
        m_ask->setChecked(Preferences::askBeforeReplacing());
    } else if (key == parallelKey) {
        // Without this the stored number would go straight back to AppModel::setParallelTransfers.
        const QSignalBlocker quiet(m_parallel);
        m_parallel->setValue(Preferences::parallelTransfers());
    } else if (key == editorKey) {
        showEditor();
    }
}

void GeneralSettings::showEditor()
{
    const std::optional<QString> stored = UserDefaults::shared().string(editorKey);
    // The editor F4 will use: the chosen one when installed, else the default editor.
    const std::optional<QString> id = EditorChoice::appURL(stored, [](const QString& candidate) -> std::optional<QString> {
        // A candidate is accepted only if ExternalEditor finds an application for it.
        return ExternalEditor::application(candidate) ? std::optional<QString>(candidate) : std::nullopt;
    });
    const std::optional<EditorApplication> app = id ? ExternalEditor::application(*id) : std::nullopt;
    const QIcon icon = app ? EditorChooser::icon(*app) : QIcon();
    m_editorIcon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(QSize(16, 16), devicePixelRatioF()));
    // A hidden label takes no room in the row, so a missing icon leaves no gap of 16 pixels before
    // the name.
    m_editorIcon->setVisible(!icon.isNull());
    m_editorName->setText(ExternalEditor::name(app ? std::optional<QString>(app->url) : std::nullopt));
    // This looks at what is stored, not at the editor shown: a chosen editor that is no longer
    // installed can still be reset. No value and an empty one both count as nothing chosen.
    m_reset->setEnabled(!stored.value_or(QString()).isEmpty());
}

void GeneralSettings::choose()
{
    EditorChooser::ask(this);
}
