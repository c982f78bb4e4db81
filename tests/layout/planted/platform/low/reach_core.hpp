#pragma once
// platform/ sits under core/: an include of core/ must be refused.
#include <core/low/reach_app.hpp>
