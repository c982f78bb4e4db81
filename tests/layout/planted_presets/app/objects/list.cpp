// A panel that reads its start preset itself.
#include <cstdlib>

const char* preset_types() { return std::getenv("TARVELIN_OBJECT_TYPES"); }
