#pragma once

#include <functional>

class AppModel;
class QMenuBar;

// The main window's menu bar. Every item is a thin binding: a title, a key, an
// enabled rule read from the model's getters, and one call into the model.
namespace MenuBar {

// What the menus open that lives outside the model.
struct Windows {
    std::function<void()> about;
    std::function<void()> settings;
    std::function<void()> quit;
};

// Fills `bar` with the File, View, Site, Files, Queue and Help menus. The model
// must outlive the bar.
void populate(QMenuBar* bar, AppModel* model, Windows windows = {});

}
