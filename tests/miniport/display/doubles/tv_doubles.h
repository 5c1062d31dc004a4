// Recording doubles of the TV settings code the TV operations and requests call: each notes its call with the
// record fields it reads and answers what the test scripted.
#pragma once

#include <string>
#include <vector>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace orx_test {

struct TvCall {
    std::string name;
    ULONG a = 0; // the subfunction, kind or level as each names
    ULONG b = 0;
    ULONG c = 0;
};

struct TvDoubles {
    std::vector<TvCall> calls;
    // TvLoadColorControls: kind 2 answers `maximum`, kind 1 `current`, kind 3 `preset`.
    ULONG maximum = 0;
    ULONG current = 0;
    ULONG preset = 0;
    ULONG loadColorResult = 0;
    ULONG saveResult = 0;        // the save and set operations
    ULONG loadResult = 0;        // the other loads
    ULONG loadCurrentResult = 0; // the flicker and sharpness loads of kind 1
    ULONG applyResult = 0;       // TvApplyContractionFactor
    ULONG rangeHorizontal = 0;   // what TvCallPositionOp reports
    ULONG rangeVertical = 0;
    ULONG positionLimit = 0; // TvComputePositionLimit
    ULONG adjustResult = 1;  // TvAdjustPosition: 1 moved, 0 refused
    bool adjustMovesCentre = false;
    size_t Count(const std::string& name) const;
    const TvCall* Find(const std::string& name) const;
};

TvDoubles& Tv();
void ResetTvDoubles();

} // namespace orx_test
