#pragma once

#include <QCoroTask>
#include <QString>

class AppModel;

// Group S-040: the editor choice without a configured editor, and F4's edit
// sessions on a server of their own: download and open, one upload per save
// (also a save that replaces the file), and the working copy gone once the
// site's sessions stop. Only the model's transfer queue is shared.
namespace SelfTest {

inline const QString editTestFolder = QStringLiteral("/tmp/Velmora-selftest-edit");

QCoro::Task<void> externalEdit(AppModel* model);

}
