// The hardware-simulator channel. The command record and its sizes belong to the adapter-shared record's
// owner; every write here stays inside the record's argument words.
#include "UserModeDX/hal/sim_channel_services.h"

#include <algorithm>
#include <cstring>

#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/request_service.h"

namespace {

bool g_channelOff = false;

// The command record of the context's adapter while the channel is on, else null.
SIM_COMMAND_RECORD* Channel(HAL_CONTEXT* hal) {
    if (g_channelOff || !hal || !hal->AdapterShared)
        return nullptr;
    return static_cast<ADAPTER_SHARED_RECORD*>(hal->AdapterShared)->SimCommands;
}

uint32_t SendRequest(HAL_CONTEXT* hal, uint32_t kind) {
    uint32_t input[SIM_REQUEST_WORDS] = {kind};
    uint32_t output[SIM_REQUEST_WORDS] = {};
    uint32_t returned = 0;
    const auto* shared = static_cast<const ADAPTER_SHARED_RECORD*>(hal->AdapterShared);
    const uint32_t result = ServiceVideoIoctl(shared->RequestService, UMD_REQUEST_SIMULATOR, input, sizeof input,
                                              output, sizeof output, &returned);
    if (output[1] != 0)
        g_channelOff = true;
    return result;
}

void SendCommand(HAL_CONTEXT* hal, uint32_t command, uint32_t argument) {
    SIM_COMMAND_RECORD* record = Channel(hal);
    if (!record)
        return;
    record->Command = command;
    record->Arguments[0] = argument;
    SimSendCommand(hal);
}

} // namespace

uint32_t SimSendCommand(HAL_CONTEXT* hal) {
    if (!Channel(hal))
        return 0;
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    if (!gpu || gpu->SimulatorWord != HW_SIMULATOR_FOLLOWS)
        return 0;
    SendRequest(hal, SIM_REQUEST_PREPARE);
    return SendRequest(hal, SIM_REQUEST_RUN);
}

void SimSubmitDwords(HAL_CONTEXT* hal, uint32_t count, const uint32_t* dwords) {
    if (!dwords)
        return;
    // The count word takes the first argument; a longer run goes in several commands.
    constexpr uint32_t kPerCommand = SIM_COMMAND_ARGUMENT_WORDS - 1;
    for (uint32_t done = 0; done < count;) {
        SIM_COMMAND_RECORD* record = Channel(hal);
        if (!record)
            return;
        const uint32_t n = std::min(count - done, kPerCommand);
        record->Command = SIM_COMMAND_DWORDS;
        record->Arguments[0] = n;
        std::memcpy(&record->Arguments[1], dwords + done, n * sizeof(uint32_t));
        SimSendCommand(hal);
        done += n;
    }
}

uint32_t SimReadRegisters(HAL_CONTEXT* hal, uint32_t count, uint32_t* values, uint32_t value) {
    SIM_COMMAND_RECORD* record = Channel(hal);
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    if (!record || !gpu || count > HW_SIM_READ_REGISTERS_MAX || (count && !values))
        return 0;
    record->Command = SIM_COMMAND_READ_REGISTERS;
    record->Arguments[0] = count;
    record->Arguments[1] = gpu->SimRegisterBlock;
    record->Arguments[2] = value;
    SimSendCommand(hal);
    std::copy_n(gpu->SimRegisterReadBack, count, values);
    return SimChannelEnabled();
}

void SimFrameMarker(HAL_CONTEXT* hal, const char* text) {
    if (!text || !Channel(hal))
        return;
    // "END" with its terminator is the last frame (compared without reading past a shorter text); anything
    // else is read as a decimal number.
    uint32_t frame = 0;
    if (std::strncmp(text, "END", 4) == 0) {
        frame = SIM_FRAME_END;
    } else {
        const char* p = text;
        const bool negative = *p == '-';
        if (negative || *p == '+')
            ++p;
        for (; *p >= '0' && *p <= '9'; ++p)
            frame = frame * 10 + static_cast<uint32_t>(*p - '0');
        if (negative)
            frame = 0 - frame;
    }
    SendCommand(hal, SIM_COMMAND_FRAME, frame);
}

void SimCommand3(HAL_CONTEXT* hal) {
    SendCommand(hal, SIM_COMMAND_3, 0);
}

void SimCommand4(HAL_CONTEXT* hal) {
    SendCommand(hal, SIM_COMMAND_4, 0);
}

void SimCommand6(HAL_CONTEXT* hal) {
    SendCommand(hal, SIM_COMMAND_6, 0);
}

uint32_t SimChannelEnabled() {
    return g_channelOff ? 0 : 1;
}

void ResetSimChannel() {
    g_channelOff = false;
}
