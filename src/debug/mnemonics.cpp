// Placeholder until the mnemonic tables land.
#include "debug/debug.h"

const char *type_name(int) { return "?"; }
const char *class_name(int) { return "?"; }
