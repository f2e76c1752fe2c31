#pragma once

#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

// A row of joined, exclusive, checkable buttons, one per value; at most one is
// checked, none while the value matches no segment.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    // `values` are the stored values, `titles` what the segments say.
    SegmentedControl(const QStringList& values, const QStringList& titles, QWidget* parent = nullptr);

    // The checked segment's value; empty when none is checked.
    QString value() const;
    // Checks the segment of `value`, or none; emits nothing.
    void setValue(const QString& value);
    QAbstractButton* segment(const QString& value) const;

Q_SIGNALS:
    // The user picked a segment.
    void picked(const QString& value);

private:
    QStringList m_values;
    QButtonGroup* m_group;
};
