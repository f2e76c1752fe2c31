// Widgets below ui, and a higher layer.
#include "kit/Fine.h"
#include "net/Bad.h"
#include <QWidget>
#include <QtWidgets/QLabel>
#include "ui/Icons.h"
#include <libssh/libssh.h>
