#pragma once
// Breaks two rules: a higher layer and a network library.
#include "app/AppModel.h"
#include "kit/Fine.h"
#include <curl/curl.h>
