#pragma once
#include "kit/Other.h"
#include <QString>
