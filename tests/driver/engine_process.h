// The engine process of the driver tests lives in tests/support.
#pragma once

#include "../support/engine_process.h"
