#pragma once
// Fraction of an operation done, reported before each row it visits.
#include <functional>

using ProgressCallback = std::function<void(float fraction)>;
