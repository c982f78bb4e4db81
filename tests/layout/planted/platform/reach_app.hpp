#pragma once
// A file outside every folder of platform/ may not reach app/ either.
#include "app/high/top.hpp"
