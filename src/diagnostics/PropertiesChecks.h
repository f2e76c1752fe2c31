#pragma once

#include "kit/SyncAction.h"

#include <QCoroTask>

#include <functional>

class AppModel;

// Group S-011: the Properties request, applying a mode with and without the
// enclosed items, and no Properties for the local pane. Groups S-030 and
// S-031: a local-to-remote plan with deletion and an exclude, its run through
// the queue with the deletion after the copies (in that order, and none after
// a failed copy), and the saved rule.
namespace SelfTest {

// What runs a synchronization's actions for S-031: the model's own runner
// unless a test puts another in.
using SyncRunner = std::function<QCoro::Task<void>(AppModel* model, QList<SyncAction> actions, QString local, QString remote)>;

QCoro::Task<void> properties(AppModel* model);
// Needs the server S-002 connected, which records what came in which order.
QCoro::Task<void> synchronize(AppModel* model, SyncRunner run = {});

}
