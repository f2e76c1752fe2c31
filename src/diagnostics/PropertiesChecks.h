#pragma once

#include <QCoroTask>

class AppModel;

// Group S-011: the Properties request, applying a mode with and without the
// enclosed items, and no Properties for the local pane. Groups S-030 and
// S-031: a local-to-remote plan with deletion and an exclude, its run through
// the queue with the deletion after the copies, and the saved rule.
namespace SelfTest {

QCoro::Task<void> properties(AppModel* model);
QCoro::Task<void> synchronize(AppModel* model);

}
