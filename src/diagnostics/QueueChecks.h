#pragma once

#include <QCoroTask>

class AppModel;

// Groups S-006 (a failed transfer's error and Retry) and S-010 (the parallel
// limit, Pause, Resume, Cancel), with stub runners that move no file.
namespace SelfTest {

QCoro::Task<void> queue(AppModel* model);
QCoro::Task<void> queueControls(AppModel* model);

}
