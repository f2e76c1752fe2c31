#pragma once

#include "app/Requests.h"
#include "kit/Permissions.h"

#include <QDialog>

class AppModel;
class FitsContent;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Shows one remote entry and edits its permission bits: a grid of nine
// checkboxes and an octal field that follow each other, and for a folder a
// switch that applies the bits to everything inside. Window-modal; Apply
// closes it and starts the change through the model.
class PropertiesSheet : public QDialog {
    Q_OBJECT
public:
    PropertiesSheet(AppModel* model, PropertiesRequest request, QWidget* parent = nullptr);

    const PropertiesRequest& request() const { return m_request; }
    const Permissions& permissions() const { return m_permissions; }
    QString octal() const;
    bool recursive() const;
    bool isWebDAV() const { return m_webDAV; }
    bool isOctalValid() const;

    // The controls, for tests; the grid, the field and the switch are absent
    // (null) where the sheet does not show them.
    QCheckBox* checkbox(Permissions::Who who, Permissions::Access access) const;
    QLineEdit* octalField() const { return m_octal; }
    QLabel* octalHint() const { return m_hint; }
    QCheckBox* recursiveSwitch() const { return m_recursive; }
    QLabel* webDAVNotice() const { return m_notice; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void boxClicked(Permissions::Who who, Permissions::Access access, bool on);
    void octalEdited(const QString& text);
    void showPermissions();
    void updateValidity();
    void apply();

    AppModel* m_model;
    PropertiesRequest m_request;
    Permissions m_permissions;
    bool m_webDAV = false;
    QString m_octalText;
    QCheckBox* m_boxes[3][3] = {};
    QLineEdit* m_octal = nullptr;
    QLabel* m_hint = nullptr;
    QCheckBox* m_recursive = nullptr;
    QLabel* m_notice = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_cancel = nullptr;
    FitsContent* m_fits = nullptr;
};
