// Pixel-shader creation as the runtime reaches it: a device opened through the runtime stand-in (the
// user-mode driver's OpenAdapter and CreateDevice, the graphics kernel and the miniport behind them), then a
// token stream of any content handed to the device's pixel-shader entry (the harness calls the entry below
// the device function with the arguments the device layer builds) and the shader deleted again. Until the
// pixel checks and emitters exist every instruction is refused once decoded, so what this reaches is the
// version test, the handle table, the stream copies and the decoder of the first instructions. The stream lies on read-only pages and ends exactly where an inaccessible page
// begins, so a read past its last token faults. An input is the handle byte, then the token stream.
//
// Checked after every input: no live count (heap blocks above all) is above where it was.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/shader/shader_entry.h"
#include "platform/kernel/control.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/win32/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr size_t kMostTokenBytes = 0x10000;

// Read-only pages holding the stream, followed by a page that cannot be read.
class ReadOnlyStream {
public:
    explicit ReadOnlyStream(const std::vector<uint8_t>& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        data_ = (bytes.size() + page - 1) / page * page;
        if (data_ == 0)
            data_ = page;
        size_ = data_ + page;
        void* block = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            std::abort();
        base_ = static_cast<uint8_t*>(block);
        start_ = base_ + data_ - bytes.size();
        if (!bytes.empty())
            std::memcpy(start_, bytes.data(), bytes.size());
        if (mprotect(base_, data_, PROT_READ) != 0 || mprotect(base_ + data_, page, PROT_NONE) != 0)
            std::abort();
    }
    ~ReadOnlyStream() { munmap(base_, size_); }
    ReadOnlyStream(const ReadOnlyStream&) = delete;
    ReadOnlyStream& operator=(const ReadOnlyStream&) = delete;
    const uint32_t* Tokens() const { return reinterpret_cast<const uint32_t*>(start_); }

private:
    uint8_t* base_ = nullptr;
    uint8_t* start_ = nullptr;
    size_t data_ = 0;
    size_t size_ = 0;
};

struct Rig {
    orx_fuzz::GpuRig gpu;
    std::unique_ptr<plat::runtime::KernelRuntime> runtime;
    D3DDDIARG_OPENADAPTER open{};
    D3DDDI_ADAPTERFUNCS adapterFuncs{};
    D3DDDIARG_CREATEDEVICE create{};
    D3DDDI_DEVICEFUNCS funcs{};
    HAL_CONTEXT* hal = nullptr;
    orx_fuzz::LiveCounts counts;
};

Rig& TheRig() {
    static Rig* rig = [] {
        Rig* r = new Rig;
        plat::dxgk::GpuOptions options;
        options.agpApertureBytes = 0x1000000;
        r->gpu.Start(options);
        if (DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) != 1)
            std::abort();
        r->runtime = std::make_unique<plat::runtime::KernelRuntime>(r->gpu.Gpu(), orx_fuzz::kApp);
        r->runtime->PrepareOpenAdapter(&r->open, &r->adapterFuncs);
        if (::OpenAdapter(&r->open) != S_OK) {
            std::fprintf(stderr, "pixel_shader: OpenAdapter failed\n");
            std::abort();
        }
        if (!r->runtime->CreateDevice(&r->create))
            std::abort();
        r->create.Interface = 9;
        r->create.Version = 1;
        r->create.pDeviceFuncs = &r->funcs;
        if (r->adapterFuncs.pfnCreateDevice(r->open.hAdapter, &r->create) != S_OK) {
            std::fprintf(stderr, "pixel_shader: CreateDevice failed\n");
            std::abort();
        }
        auto* device = static_cast<UMD_DEVICE*>(r->create.hDevice);
        r->hal = device && device->LhDevice ? device->LhDevice->Hal : nullptr;
        if (r->hal == nullptr || r->hal->Current3D == nullptr)
            std::abort();
        // The first compile makes the context's lasting work blocks (the handle table of the first handles):
        // one shader made and deleted before the counts are taken.
        static const uint32_t kWarmUp[] = {0xFFFF0101, 0x00000001, 0x800F0000, 0xA0E40000, 0x0000FFFF};
        for (int32_t handle = 1; handle <= 64; ++handle) {
            SHADER_CREATE_ARGS args{handle, kWarmUp, nullptr, sizeof kWarmUp, 0};
            if (HalCreatePixelShader(r->hal, &args) == 0) {
                int32_t remove = handle;
                HalDeletePixelShader(r->hal, &remove);
            }
        }
        r->counts = orx_fuzz::TakeCounts();
        return r;
    }();
    return *rig;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = TheRig();
    Input in(data, size);
    // Handles the runtime gives: small positive numbers mostly, sometimes any.
    const uint8_t h = in.Byte();
    const int32_t handle = h & 0x80 ? static_cast<int32_t>(in.Word()) : static_cast<int32_t>(h % 64) + 1;
    std::vector<uint8_t> bytes = in.Bytes(kMostTokenBytes);
    bytes.resize(bytes.size() & ~size_t{3}); // the runtime hands whole tokens
    {
        ReadOnlyStream stream(bytes);
        SHADER_CREATE_ARGS args{handle, stream.Tokens(), nullptr, static_cast<uint32_t>(bytes.size()), 0};
        const uint32_t created = HalCreatePixelShader(rig.hal, &args);
        if (created == 0) {
            int32_t remove = handle;
            HalDeletePixelShader(rig.hal, &remove);
        }
    }
    plat::win32::ClearDebugStrings();
    plat::ClearDebugOutput();
    // The context keeps work blocks of its compiles between calls, and a failed compile may give them back:
    // fewer blocks than before is no leak, and the count then goes down with them.
    orx_fuzz::ExpectCounts(rig.counts, "pixel_shader", "after the shader was deleted", true);
    rig.counts = orx_fuzz::TakeCounts();
    return 0;
}
