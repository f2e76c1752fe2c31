#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class AppModel;

// Groups S-003 (Tab, opening a folder, Command-Up), S-004 (F5 with its
// confirmation and the replace-or-skip question) and S-005 (F8 to the Trash,
// F7, F2, F8 on the server, F6), on the connection S-002 left.
namespace SelfTest {

inline const QString localTestFolder = QStringLiteral("/tmp/Velmora-selftest-local");

// Empties the local test folder and shows it in the local pane; returns its
// path, or nothing when it is not a folder of this user (then nothing is shown).
QCoro::Task<std::optional<QString>> localFolder(AppModel* model);

QCoro::Task<void> browsing(AppModel* model);
QCoro::Task<void> copying(AppModel* model);
QCoro::Task<void> fileActions(AppModel* model);

}
