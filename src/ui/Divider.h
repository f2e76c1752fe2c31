#pragma once

class QFrame;
class QWidget;

// A one-pixel horizontal line in a faint shade of `reference`'s text colour,
// the separator between a bar and the content below it.
QFrame* horizontalDivider(const QWidget* reference);
