#pragma once
#include "core/base/base.h"
#include "gui/platform/platform.h"
