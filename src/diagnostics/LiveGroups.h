#pragma once

#include "diagnostics/LiveInstruments.h"

#include <QCoroTask>
#include <QString>

class AppModel;

// One body for each check group that the SFTP run and the FTP, FTPS and
// WebDAV runs share as twins; the twins differ only in their texts (the
// `names`, with or without a protocol title) and where a flag says so.
// `base` is the run's remote test folder, `local` its local work folder.
// None of them throws. Main thread only.
namespace LiveGroups {

inline constexpr qint64 bigSize = 209'715'200;

// Where a group reads a server copy to judge it, it reads it over `checker`:
// a second connection of its own, never the file system under test, so a
// fault that changes the bytes the same way up and down still shows. No
// checker fails those checks.

// The large-file group. The SCP twin names the SHA-256 in its upload check
// and words its details without the row state.
struct BigFile {
    LiveTest::Names names;
    QString fileName = QStringLiteral("big.bin");
    // A failed write reports its check (not in the SCP twin).
    bool reportWriteFailure = true;
    // Details lead with the row's state (the SFTP twin).
    bool stateInDetails = false;
    RemoteFileSystemPtr checker;
    // The SCP twin's wording.
    bool hashInName = false;
};
QCoro::Task<void> bigFile(AppModel* model, QString base, QString local, BigFile how);

// The folder tree up and down; `umlauts` adds the folder and the file with
// German letters (the protocol twin).
QCoro::Task<void> tree(AppModel* model, QString base, QString local, LiveTest::Names names, bool umlauts, RemoteFileSystemPtr checker);
QCoro::Task<void> fileActions(AppModel* model, QString base, QString local, LiveTest::Names names);
QCoro::Task<void> pauseAndResume(AppModel* model, QString base, QString local, LiveTest::Names names, RemoteFileSystemPtr checker);
QCoro::Task<void> parallel(AppModel* model, QString base, QString local, LiveTest::Names names, RemoteFileSystemPtr checker);
QCoro::Task<void> permissions(AppModel* model, QString base, QString local, LiveTest::Names names);

// The row's state as stored ("done", …), "-" for no row.
QString stateWord(const std::optional<TransferRecord>& row);
// The row's error text, empty for none.
QString errorText(const std::optional<TransferRecord>& row);
std::optional<TransferRecord> lastRow(AppModel* model);
// "ready", failed("…") and so on for the remote pane.
QString remoteStatus(AppModel* model);
// The remote pane's failure message; empty when it did not fail.
QString failureMessage(AppModel* model);
// The model's alert text, empty for none.
QString modelError(AppModel* model);

// Loads the local pane with `localFolder` and takes the remote pane to `remote`.
QCoro::Task<void> showFolders(AppModel* model, QString localFolder, QString remote);

}
