// What the plugin takes from the object it is linked with: the shipped
// plugin's no_stops.cpp, or the tests' stop_after_step.cpp, which can end
// the process after a named step as a crash would.
#pragma once

#include "engine.hpp"

engine::Stop stop_after_step();
