#pragma once

#include "kit/Site.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

class AppModel;
class FormGroup;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The Servers page of the settings: a "Tags" section with one row per tag,
// oldest first (colour menu, name field, delete button), and a row that adds
// a tag. A new name or colour is saved at once; the rows follow the store, so
// a tag made or renamed anywhere shows here, and a row in use keeps its focus
// and cursor while the store changes. Main thread only.
class ServersSettings : public QWidget {
    Q_OBJECT
public:
    explicit ServersSettings(AppModel* model, QWidget* parent = nullptr);

    // One tag's row.
    struct Row {
        QWidget* widget = nullptr;
        QToolButton* color = nullptr;
        QLineEdit* name = nullptr;
        QToolButton* remove = nullptr;
    };
    // The tags shown, in row order.
    QList<QUuid> shownTags() const { return m_order; }
    Row row(const QUuid& tag) const { return m_rows.value(tag); }
    QLineEdit* newTagField() const { return m_newName; }
    QPushButton* addButton() const { return m_add; }

private:
    void refetch();
    Row makeRow(const SiteTag& tag);
    void fill(const Row& row, const SiteTag& tag);
    void add();

    AppModel* m_model;
    FormGroup* m_section;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QLineEdit* m_newName;
    QPushButton* m_add;
    QHash<QUuid, Row> m_rows;
    QList<QUuid> m_order;
};
