#pragma once
// The same upward reach written with angle brackets: refused as well.
#include <app/high/top.hpp>
