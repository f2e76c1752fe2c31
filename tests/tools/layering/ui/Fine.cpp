#include "app/Fine.h"
#include "ui/Fine.h"
#include <QWidget>
