#pragma once
// core/ sits under app/: an include of app/ must be refused.
#include "app/high/top.hpp"
