#pragma once

#include "app/AppLanguage.h"

#include <QWidget>

#include <functional>

class AppModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

// The General page of the settings window: interface language with its
// restart offer, the transfer settings and the external editor.
class GeneralSettings : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Receives the program to start again once the application has quit.
        AppLanguages::Relaunch relaunch;
        // Quits the application the way the Quit command does.
        std::function<void()> quit;
    };

    GeneralSettings(AppModel* model, Hooks hooks, QWidget* parent = nullptr);

    AppLanguage launchLanguage() const { return m_launchLanguage; }
    QComboBox* languagePicker() const { return m_language; }
    QWidget* restartRow() const { return m_restartRow; }
    QPushButton* restartButton() const { return m_restart; }
    QCheckBox* askToggle() const { return m_ask; }
    QSpinBox* parallelStepper() const { return m_parallel; }
    QLabel* editorIcon() const { return m_editorIcon; }
    QLabel* editorName() const { return m_editorName; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* resetButton() const { return m_reset; }

private:
    void pickLanguage(int index);
    void showSetting(const QString& key);
    void showEditor();
    // Lets the user pick the editor among the desktop's applications.
    void choose();

    AppModel* m_model;
    Hooks m_hooks;
    AppLanguage m_launchLanguage;
    QComboBox* m_language;
    QWidget* m_restartRow;
    QPushButton* m_restart;
    QCheckBox* m_ask;
    QSpinBox* m_parallel;
    QLabel* m_editorIcon;
    QLabel* m_editorName;
    QPushButton* m_choose;
    QPushButton* m_reset;
};
