#include "ui/GeneralSettings.h"

#include "app/AppModel.h"
#include "app/Preferences.h"
#include "app/UserDefaults.h"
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
    m_restart->setAutoDefault(false);
    restartLayout->addWidget(note, 1);
    restartLayout->addWidget(m_restart);
    language->addRow(m_restartRow);
    m_restartRow->setVisible(false);
    layout->addWidget(language);
    connect(m_language, &QComboBox::activated, this, &GeneralSettings::pickLanguage);
    connect(m_restart, &QPushButton::clicked, this, [this] {
        if (m_hooks.relaunch && m_hooks.quit)
            AppLanguages::restart(m_hooks.relaunch, m_hooks.quit);
    });

    // Transfers.
    auto* transfers = new FormGroup(tr("Transfers"));
    m_ask = new QCheckBox(tr("Ask before replacing files"));
    m_ask->setObjectName(QStringLiteral("askBeforeReplacing"));
    transfers->addRow(m_ask);
    connect(m_ask, &QCheckBox::clicked, this, [](bool on) { UserDefaults::shared().setValue(askKey, on); });

    m_parallel = new QSpinBox;
    m_parallel->setObjectName(QStringLiteral("parallelTransfers"));
    m_parallel->setRange(1, 8);
    m_parallel->setSingleStep(1);
    m_parallel->setAlignment(Qt::AlignRight);
    m_parallel->setToolTip(tr("How many transfers in the queue run at the same time"));
    QLabel* parallelLabel = transfers->addRow(tr("Parallel transfers"), m_parallel);
    parallelLabel->setToolTip(m_parallel->toolTip());
    connect(m_parallel, &QSpinBox::valueChanged, m_model, &AppModel::setParallelTransfers);
    layout->addWidget(transfers);

    for (const QString& key : { askKey, parallelKey })
        showSetting(key);
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, &GeneralSettings::showSetting);
}

void GeneralSettings::pickLanguage(int index)
{
    const AppLanguage picked = AppLanguages::fromRaw(m_language->itemData(index).toString()).value_or(AppLanguage::system);
    AppLanguages::save(picked);
    m_restartRow->setVisible(picked != m_launchLanguage);
}

void GeneralSettings::showSetting(const QString& key)
{
    if (key == askKey) {
        m_ask->setChecked(Preferences::askBeforeReplacing());
    } else if (key == parallelKey) {
        const QSignalBlocker quiet(m_parallel);
        m_parallel->setValue(Preferences::parallelTransfers());
    }
}
