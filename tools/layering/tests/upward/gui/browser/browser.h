#pragma once
#include "gui/platform/platform.h"
#include "core/base/base.h"
