// What the end-to-end program reads back from the user-mode stand-ins.
#pragma once

#include <cstdint>

