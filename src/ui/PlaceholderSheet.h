#pragma once

#include <QDialog>

// Stands in for a sheet whose own view is not built yet (the site editor,
// the synchronise sheet): a window-modal note with a Close button, so a
// request for it is shown and can be dismissed like the real sheet.
class PlaceholderSheet : public QDialog {
    Q_OBJECT
public:
    PlaceholderSheet(const QString& title, QWidget* parent = nullptr);
};
