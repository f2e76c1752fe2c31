#pragma once

#include <QCoroTask>

class AppModel;

// Group S-011: the Properties request, applying a mode with and without the
// enclosed items, and no Properties for the local pane.
namespace SelfTest {

QCoro::Task<void> properties(AppModel* model);

}
