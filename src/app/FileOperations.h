#pragma once

#include "app/PaneModel.h"
#include "kit/FileEntry.h"
#include "kit/FileSystem.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class AppModel;

// Browsing the panes and the file commands on their selection: open, rename,
// new folder, delete, properties, copy path and reveal. Main thread only,
// owned by the model; failures become the model's error message.
class FileOperations {
    Q_DECLARE_TR_FUNCTIONS(FileOperations)
public:
    explicit FileOperations(AppModel& model);

    // The local pane's first folder: the home folder.
    QCoro::Task<void> loadHome();
    // Both panes' folders, and their trees when asked and shown.
    QCoro::Task<void> reloadBoth(bool trees);

    QCoro::Task<void> navigate(PaneModel* pane, QString path, std::optional<QString> select);
    void goUp(std::optional<PaneSide> side);
    void open(const FileEntry& entry, PaneSide side);
    void openSelection();
    void renameSelection();
    void newFolder();
    void deleteSelection();
    void showProperties();
    QCoro::Task<void> applyPermissions(FileEntry entry, quint32 mode, bool recursive);
    void copyPath();
    void revealInFinder();

private:
    QCoro::Task<void> openEntry(FileEntry entry, PaneSide side);
    QCoro::Task<void> renameAction(PaneModel* pane, FileBrowsingPtr fs, FileEntry entry, QString newName);
    QCoro::Task<void> newFolderAction(PaneModel* pane, FileBrowsingPtr fs, QString name);
    QCoro::Task<void> deleteAction(PaneModel* pane, FileBrowsingPtr fs, QList<FileEntry> entries);

    AppModel& m_model;
};
