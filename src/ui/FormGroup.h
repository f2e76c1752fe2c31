#pragma once

#include <QFrame>

class QGridLayout;
class QLabel;

// One section of a grouped form: an optional small heading over a rounded
// box whose rows hold a label on the leading side and a control on the
// trailing side.
class FormGroup : public QWidget {
    Q_OBJECT
public:
    explicit FormGroup(const QString& heading = {}, QWidget* parent = nullptr);

    // A row with a label and a control, or with one widget across the box.
    // Returns the row's label.
    QLabel* addRow(const QString& label, QWidget* control);
    void addRow(QWidget* wide);
    QWidget* box() const { return m_box; }

private:
    QFrame* m_box;
    QGridLayout* m_grid;
    int m_rows = 0;
};
