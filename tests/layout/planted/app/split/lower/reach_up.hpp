#pragma once
// A lower sub-folder of a floor that reaches up into a higher one.
#include "app/split/upper/top.hpp"
