#pragma once
// A platform header that names the browser above it.
#include "gui/browser/browser.h"
