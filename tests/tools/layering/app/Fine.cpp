#include "app/Fine.h"
#include "kit/Fine.h"
#include "net/Bad.h"
#include <QGuiApplication>
