// The video-process device the end-to-end program and the loaded-module run both create: progressive, for YUY2
// samples of a given size at 30 frames a second, as a player asks for one before its first video-process blit.
#pragma once

#include <cstdint>

#include "platform/runtime/d3dddi_video.h"
#include "platform/runtime/dxva.h"

namespace orx_tools {

inline D3DDDIARG_CREATEVIDEOPROCESSDEVICE ProgressiveYuy2Processor(uint32_t width, uint32_t height) {
    D3DDDIARG_CREATEVIDEOPROCESSDEVICE create{};
    create.pVideoProcGuid = &DXVA2_VideoProcProgressiveDevice;
    create.VideoDesc.SampleWidth = width;
    create.VideoDesc.SampleHeight = height;
    create.VideoDesc.SampleFormat = DXVADDI_SAMPLE_PROGRESSIVE_FRAME;
    create.VideoDesc.Format = D3DFMT_YUY2_FOURCC;
    create.VideoDesc.InputSampleFreq = {30, 1};
    create.VideoDesc.OutputFrameFreq = {30, 1};
    return create;
}

} // namespace orx_tools
