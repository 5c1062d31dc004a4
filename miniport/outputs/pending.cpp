// Placeholders of the output devices: the HDMI and TV services that the output-device module builds. Each
// is marked ORLIVEX_PLACEHOLDER (weak, so the real function or a test double takes its place), notes its call
// and answers as miniport/placeholder.h states, or the failure its callers handle where the list says so.
// When a module builds the real function, its placeholder leaves this file.
//
//   (none at present)
#include "miniport/outputs/output_services.h"
#include "miniport/placeholder.h"
