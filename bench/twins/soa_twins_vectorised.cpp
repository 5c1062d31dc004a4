// The same twins as the compiler vectorises them with the build's own flags.
#include "bench/twins/soa_twins.h"

#define ORX_SOA_TWIN_NAMESPACE vectorised_twin
#include "bench/twins/soa_twins.inc"
