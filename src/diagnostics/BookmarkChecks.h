#pragma once

#include <QCoroTask>

class AppModel;

// Group S-052: Add Bookmark saves the remote folder once, a bookmark takes the
// pane there, it is in the store, Remove Bookmark deletes it.
namespace SelfTest {

QCoro::Task<void> bookmarks(AppModel* model);

}
