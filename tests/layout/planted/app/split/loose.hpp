#pragma once
// A file directly in a floor that keeps its files in sub-folders.
