#pragma once

#include <QCoroTask>

// Lets a started main-thread task run on without an owner. Whatever escapes it
// is dropped here, since nobody is left to hear of it.
void startDetached(QCoro::Task<void> task);

// Detached tasks that have not ended yet (tests settle on zero before tearing down).
int runningDetachedTasks();
