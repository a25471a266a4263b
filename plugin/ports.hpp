// The ports come from the one port table; this name stays for the code
// that has always included it.
#pragma once

#include "ports/port_table.hpp"
