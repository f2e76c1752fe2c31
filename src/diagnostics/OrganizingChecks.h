#pragma once

#include <QCoroTask>

class AppModel;
class ObjectStore;

// Groups S-060 (a site moved into a folder, the folder deleted), S-061 (a tag
// and the tag filter) and S-062 (the folder tree above the current folder and
// choosing a folder in it).
namespace SelfTest {

QCoro::Task<void> organizing(AppModel* model, ObjectStore& store);

}
