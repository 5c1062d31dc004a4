// The command-stream handlers record into the same list (stream_doubles.cpp), with no current context.
// A recording video module for the decode, video-process and overlay entries: every entry point the front end
// calls notes its name, the video context current at the call and the words of its request; creation hands
// out contexts of the test's own; each call can be made to fail by name. The hardware services the entries
// reach (the blit, the command-buffer submission, the display-source query) are recorded as well.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "UserModeDX/video/video_services.h"

namespace orx_test {

struct VideoCall {
    std::string name;
    VIDEO_CONTEXT* current = nullptr; // the hardware context's video context during the call
    std::vector<uintptr_t> words;
};

struct VideoDoubles {
    std::vector<VideoCall> calls;
    std::set<std::string> failing;     // entry points that answer a failure
    std::vector<VIDEO_CONTEXT*> live;  // contexts made and not yet destroyed
    VIDEO_MIXER_NEEDS mixerNeeds{};    // the answer of parameter 19
    uint32_t displayBitsPerPixel = 32; // the display source's mode
    std::vector<DECODE_BUFFER_REQUEST> decodeRequests;
    std::vector<uint32_t> decodeMappings; // per request: the mappings its buffer surface held during the call
    std::vector<VIDEO_PROCESS_BLT_REQUEST> bltRequests;
    uint32_t application = 0; // the application IsApplication recognises
    uint32_t skipDraw = 0;    // the skip word the fixed-function make-current step leaves in the current context
};

VideoDoubles& Video();
void ResetVideoDoubles(); // destroys the contexts still live
std::vector<std::string> VideoCallNames();
std::vector<VideoCall> VideoCallsOf(const std::string& name);

} // namespace orx_test
