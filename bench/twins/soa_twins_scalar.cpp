// The true scalar twins: this file is built with -fno-tree-vectorize (bench/twins/soa_twins.cmake).
#include "bench/twins/soa_twins.h"

#define ORX_SOA_TWIN_NAMESPACE scalar_twin
#include "bench/twins/soa_twins.inc"
