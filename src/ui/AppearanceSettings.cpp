#include "ui/AppearanceSettings.h"

#include "app/AppearanceMode.h"
#include "app/FileTextSize.h"
#include "app/FolderTreePosition.h"
#include "app/ThemeStore.h"
#include "app/UserDefaults.h"
#include "ui/AccentPreview.h"
#include "ui/AccentSwatch.h"
#include "ui/Appearance.h"
#include "ui/FormGroup.h"
#include "ui/SegmentedControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
const QString modeKey = QStringLiteral("appearance.mode");
const QString textSizeKey = QStringLiteral("appearance.textSize");
const QString compactKey = QStringLiteral("appearance.compactRows");
const QString hiddenKey = QStringLiteral("showHiddenFiles");
const QString treeKey = QStringLiteral("folderTree.position");
const QString treeLastKey = QStringLiteral("folderTree.last");

QString storedText(const QString& key, const QString& fallback)
{
    return UserDefaults::shared().string(key).value_or(fallback);
}
}

AppearanceSettings::AppearanceSettings(ThemeStore* store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("appearanceSettings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    // Mode.
    QStringList values, titles;
    for (AppearanceMode mode : { AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark }) {
        values.append(AppearanceModes::rawValue(mode));
        titles.append(AppearanceModes::title(mode));
    }
    m_mode = new SegmentedControl(values, titles);
    m_mode->setObjectName(QStringLiteral("mode"));
    auto* modeGroup = new FormGroup;
    modeGroup->addRow(tr("Appearance"), m_mode);
    layout->addWidget(modeGroup);
    connect(m_mode, &SegmentedControl::picked, this, [](const QString& value) {
        UserDefaults::shared().setValue(modeKey, value);
        // Applied also in the screenshot mode: this is the user's own change.
        Appearance::apply(AppearanceModes::fromRaw(value).value_or(AppearanceMode::system));
    });

    // Accent.
    auto* accentGroup = new FormGroup(tr("Accent color"));
    m_preview = new AccentPreview(store);
    auto* previewBox = new QWidget;
    auto* previewLayout = new QVBoxLayout(previewBox);
    previewLayout->setContentsMargins(0, 4, 0, 4);
    previewLayout->addWidget(m_preview);
    accentGroup->addRow(previewBox);
    auto* accentColumn = new QWidget;
    auto* column = new QVBoxLayout(accentColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* swatchRow = new QHBoxLayout;
    swatchRow->setSpacing(8);
    for (const Theme& theme : Theme::all()) {
        auto* swatch = new AccentSwatch(theme);
        connect(swatch, &AccentSwatch::clicked, this, [this, store, id = theme.id] {
            store->setThemeID(id);
            // A click on the chosen swatch toggled it; the store decides.
            showTheme();
        });
        m_swatches.append(swatch);
        swatchRow->addWidget(swatch);
    }
    column->addLayout(swatchRow);
    m_caption = new QLabel;
    m_caption->setObjectName(QStringLiteral("accentName"));
    m_caption->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = m_caption->font();
    caption.setPointSizeF(std::max(6.0, caption.pointSizeF() - 2));
    m_caption->setFont(caption);
    column->addWidget(m_caption, 0, Qt::AlignRight);
    accentGroup->addRow(tr("Accent color"), accentColumn);
    layout->addWidget(accentGroup);
    connect(store, &ThemeStore::themeIDChanged, this, &AppearanceSettings::showTheme);
    connect(store, &ThemeStore::macIsMulticolorChanged, this, &AppearanceSettings::showTheme);

    // File lists.
    auto* lists = new FormGroup(tr("File lists"));
    values.clear();
    titles.clear();
    for (FileTextSize size : { FileTextSize::small, FileTextSize::medium, FileTextSize::large }) {
        values.append(FileTextSizes::rawValue(size));
        titles.append(FileTextSizes::title(size));
    }
    m_textSize = new SegmentedControl(values, titles);
    m_textSize->setObjectName(QStringLiteral("textSize"));
    lists->addRow(tr("Text size"), m_textSize);
    connect(m_textSize, &SegmentedControl::picked, this,
        [](const QString& value) { UserDefaults::shared().setValue(textSizeKey, value); });

    m_compact = new QCheckBox(tr("Compact rows"));
    m_compact->setObjectName(QStringLiteral("compactRows"));
    lists->addRow(m_compact);
    connect(m_compact, &QCheckBox::clicked, this,
        [](bool on) { UserDefaults::shared().setValue(compactKey, on); });

    m_hidden = new QCheckBox(tr("Show hidden files"));
    m_hidden->setObjectName(QStringLiteral("showHidden"));
    lists->addRow(m_hidden);
    connect(m_hidden, &QCheckBox::clicked, this, [](bool on) { UserDefaults::shared().setValue(hiddenKey, on); });

    m_tree = new QComboBox;
    m_tree->setObjectName(QStringLiteral("folderTree"));
    for (FolderTreePosition position : { FolderTreePosition::off, FolderTreePosition::above, FolderTreePosition::below,
             FolderTreePosition::beside })
        m_tree->addItem(FolderTreePositions::title(position), FolderTreePositions::rawValue(position));
    lists->addRow(tr("Folder tree"), m_tree);
    connect(m_tree, &QComboBox::activated, this, [this](int index) {
        const QString value = m_tree->itemData(index).toString();
        UserDefaults::shared().setValue(treeKey, value);
        if (value != FolderTreePositions::rawValue(FolderTreePosition::off))
            UserDefaults::shared().setValue(treeLastKey, value);
    });
    layout->addWidget(lists);

    for (const QString& key : { modeKey, textSizeKey, compactKey, hiddenKey, treeKey })
        showSetting(key);
    showTheme();
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, &AppearanceSettings::showSetting);
}

void AppearanceSettings::showSetting(const QString& key)
{
    const UserDefaults& defaults = UserDefaults::shared();
    if (key == modeKey) {
        m_mode->setValue(storedText(modeKey, QStringLiteral("system")));
    } else if (key == textSizeKey) {
        m_textSize->setValue(storedText(textSizeKey, QStringLiteral("medium")));
    } else if (key == compactKey) {
        m_compact->setChecked(defaults.boolean(compactKey).value_or(false));
    } else if (key == hiddenKey) {
        m_hidden->setChecked(defaults.boolean(hiddenKey).value_or(true));
    } else if (key == treeKey) {
        // A text that matches no item shows none.
        m_tree->setCurrentIndex(m_tree->findData(storedText(treeKey, QStringLiteral("beside"))));
    }
}

void AppearanceSettings::showTheme()
{
    for (AccentSwatch* swatch : std::as_const(m_swatches))
        swatch->setSelected(swatch->theme().id == m_store->themeID());
    m_caption->setText(m_store->theme().name());
    m_preview->update();
}
