// The shipped plugin runs every job to its end: only the tests' plugin can
// be told to stop after a step.
#include "plugin.hpp"

engine::Stop stop_after_step() { return {}; }
