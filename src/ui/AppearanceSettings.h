#pragma once

#include <QList>
#include <QWidget>

class AccentPreview;
class AccentSwatch;
class QCheckBox;
class QComboBox;
class QLabel;
class SegmentedControl;
class ThemeStore;

// The Appearance page of the settings window: appearance mode, accent theme
// and how the file lists look. Every control writes its setting at once and
// follows changes made elsewhere (the menus, another window).
class AppearanceSettings : public QWidget {
    Q_OBJECT
public:
    explicit AppearanceSettings(ThemeStore* store, QWidget* parent = nullptr);

    SegmentedControl* modePicker() const { return m_mode; }
    SegmentedControl* textSizePicker() const { return m_textSize; }
    QCheckBox* compactToggle() const { return m_compact; }
    QCheckBox* hiddenToggle() const { return m_hidden; }
    QComboBox* treePicker() const { return m_tree; }
    const QList<AccentSwatch*>& swatches() const { return m_swatches; }
    QLabel* accentCaption() const { return m_caption; }
    AccentPreview* preview() const { return m_preview; }

private:
    void showSetting(const QString& key);
    void showTheme();

    ThemeStore* m_store;
    SegmentedControl* m_mode;
    SegmentedControl* m_textSize;
    QCheckBox* m_compact;
    QCheckBox* m_hidden;
    QComboBox* m_tree;
    QList<AccentSwatch*> m_swatches;
    QLabel* m_caption;
    AccentPreview* m_preview;
};
