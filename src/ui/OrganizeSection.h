#pragma once

#include "ui/FormGroup.h"

#include <QSet>
#include <QUuid>

#include <optional>

class AppModel;
class FlowLayout;
class QComboBox;
class QLineEdit;
class QMenu;
class QToolButton;

// The site editor's "Organize" section: the site's folder and its tags, as
// chips with a remove button, a "New Tag" field that makes a tag at once and
// an "Add Tag" menu of the others. It only chooses; the sheet files the site
// after saving it. Folders and tags follow the store. Main thread only.
class OrganizeSection : public FormGroup {
    Q_OBJECT
public:
    explicit OrganizeSection(AppModel* model, QWidget* parent = nullptr);

    std::optional<QUuid> folder() const { return m_folder; }
    void setFolder(const std::optional<QUuid>& folder);
    // May hold uids of tags that are gone; they show nothing.
    const QSet<QUuid>& selected() const { return m_selected; }
    void setSelected(const QSet<QUuid>& tags);

    QComboBox* folderPicker() const { return m_picker; }
    QLineEdit* newTagField() const { return m_newName; }
    QToolButton* addTagButton() const { return m_add; }
    // The tags shown as chips, in their order.
    QList<QUuid> chips() const;
    // The remove button of a tag's chip, if it has one.
    QToolButton* removeButton(const QUuid& tag) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refetchFolders();
    void refetchTags();
    void choose(const QUuid& tag, bool on);
    void create();

    AppModel* m_model;
    std::optional<QUuid> m_folder;
    QSet<QUuid> m_selected;
    QComboBox* m_picker;
    QWidget* m_chipArea;
    FlowLayout* m_flow;
    QLineEdit* m_newName;
    QToolButton* m_add;
    QMenu* m_addMenu;
};
