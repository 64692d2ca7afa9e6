// The host's texts from input files reach a terminal through the system's
// one printable rule.
#pragma once

#include "core/printable.h"
