#pragma once
// A lower floor that reaches up: the layer check must refuse it.
#include "app/high/top.hpp"
