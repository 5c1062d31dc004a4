// Pool transfers: the DMA pieces and the serialisation word for word, the route each request takes, golden
// images moved by the adapter model's 2D and copy engines (tiled download through the temporary and the staging
// buffer, a linear download of rows narrower than their pitch, a round trip through a temporary, the direct path
// into pinned pages, an engine that never finishes), failures at each point and rectangles that do not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_lock.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/command_doubles.h"
#include "doubles/transfer_doubles.h"
#include "platform/adapter/command_processor.h"

namespace {

using Transfer = orx_test::HalTest;

// The four ranges do not overlap, so an address in a packet tells which buffer it means. Local
// memory runs from 0x00100000 to 0x00B00000; surfaces use its lower 5 MB, and temporaries begin at
// kTempOffset in the upper half.
constexpr uint32_t kVramGpu = 0x00100000;
constexpr uint32_t kVramBytes = 0x00A00000; // 10 MB
constexpr uint32_t kTempOffset = 0x00500000;
constexpr uint32_t kStagingGpu = 0x08000000;
constexpr uint32_t kApertureGpu = 0x09000000; // AGP surfaces
constexpr uint32_t kBusPage = 0x0C000000;     // pinned pages
constexpr uint32_t kLastSync = 0x00001234;
constexpr uint32_t kImage2050 = 0x2050ABCD;
constexpr uint32_t kSaved1D24 = 0x00000321;
constexpr uint8_t kCanary = 0xC5;

// Page-aligned memory, because a test may hand it out as pinned pages. aligned_alloc wants a size
// that is a multiple of the alignment, so 10880 bytes are allocated as 12288, while size keeps the
// requested count. The destructor frees the block, so copying is disabled.
struct Buffer {
    explicit Buffer(size_t n)
        : bytes(static_cast<uint8_t*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))), size(n) {
        std::memset(bytes, 0, size);
    }
    ~Buffer() { std::free(bytes); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    uint8_t* bytes;
    size_t size;
};

struct Rig;
// The doubles take a plain function pointer for draining, so DrainModel reaches the rig through
// this global. Only one rig may therefore be alive at a time.
Rig* g_rig = nullptr;
void DrainModel();

// A hardware context over the adapter model: local memory (surfaces and temporaries), an aperture holding the
// staging buffer and AGP surfaces, and the pinned pages when a test maps them.
struct Rig {
    explicit Rig(uint32_t chip = 11, bool feature = true, bool objectContext = true)
        : vram(kVramBytes), aperture(0x100000), staging(0x10000), gpu(new HW_GPU_INFO[2]()) {
        // Both GPU records are filled although GpuCount is 1, so a test of the second GPU only has
        // to raise the count and give that GPU its mapping.
        for (int i = 0; i < 2; ++i) {
            gpu[i].Head.ChipType = chip;
            gpu[i].GpuIdle = 1;
            gpu[i].Saved1D24 = kSaved1D24;
            gpu[i].LastSyncValue = kLastSync;
            gpu[i].Shadow2040 = 0x10;
            gpu[i].Shadow2044 = 0x2044;
        }
        // The base is biased by the GPU start address, so adding a GPU address gives the host
        // pointer: 0x00101000 leads to vram.bytes + 0x1000.
        gpu[0].LocalMemoryBase = reinterpret_cast<uintptr_t>(vram.bytes) - kVramGpu;
        featureWord = feature ? 0x100 : 0;
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        hw.FeatureWord = &featureWord;
        engine.Ops = ResourceEngineOpsRow(1);
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        hal.Settings = settings;
        hal.CommandBufferSize = 0x40000;
        hal.Kind = objectContext ? HAL_CONTEXT_KIND_SHARED : HAL_CONTEXT_KIND_DEVICE;
        shared.StagingBytes = static_cast<uint32_t>(staging.size);
        shared.StagingCpu = staging.bytes;
        shared.StagingGpu = kStagingGpu;
        // Only an object context has the shared record and with it the staging buffer. A device
        // context gets null here, which is why its downloads are refused.
        hal.AdapterShared = objectContext ? &shared : nullptr;
        image.words[IMG_REG_2050] = kImage2050;
        context3d = std::make_unique<CONTEXT_3D>();
        Context3DState(context3d.get())->regImage = &image;
        hal.Current3D = context3d.get();

        // The recorder and the transfer double are shared by all tests, so both are reset before
        // this rig's hooks and addresses go in.
        orx_test::Recorder() = {};
        orx_test::Recorder().On = true;
        orx_test::Recorder().Buffer.assign(1u << 18, 0);
        orx_test::Recorder().Drain = DrainModel;
        auto& t = orx_test::Transfers();
        t = {};
        t.On = true;
        // The next temporary's CPU pointer and GPU address name the same bytes of local memory, so
        // what the model writes there is also what the CPU reads.
        t.NextCpu = vram.bytes + kTempOffset;
        t.NextGpu = kVramGpu + kTempOffset;
        t.BusPage = kBusPage;
        t.Drain = DrainModel;

        processor = std::make_unique<plat::adapter::CommandProcessor>(model, false);
        processor->MapLocalMemory(kVramGpu, vram.bytes, vram.size);
        processor->MapAperture(kStagingGpu, staging.bytes, staging.size);
        processor->MapAperture(kApertureGpu, aperture.bytes, aperture.size);
        g_rig = this;
    }
    ~Rig() {
        g_rig = nullptr;
        // Clearing the doubles drops their drain hook and their pointers into this rig's buffers,
        // which are about to be freed.
        orx_test::Recorder() = {};
        orx_test::Transfers() = {};
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // A surface inside local memory at `offset`, or inside the aperture.
    HAL_SURFACE Local(uint32_t offset, uint32_t width, uint32_t height, uint32_t bpp, bool tiled, uint32_t pitch = 0) {
        HAL_SURFACE s{};
        s.Pool = SURFACE_POOL_LOCAL;
        Shape(s, width, height, bpp, tiled, pitch);
        // The GPU address and the CPU pointer are two views of the same bytes, so a test can fill
        // the surface directly and let the model read it by address.
        s.AlignedAddress = kVramGpu + offset;
        s.CpuAddress = vram.bytes + offset;
        return s;
    }
    HAL_SURFACE Agp(uint32_t offset, uint32_t width, uint32_t height, uint32_t bpp) {
        HAL_SURFACE s{};
        s.Pool = SURFACE_POOL_NONLOCAL;
        Shape(s, width, height, bpp, false, 0);
        s.AlignedAddress = kApertureGpu + offset;
        s.CpuAddress = aperture.bytes + offset;
        return s;
    }
    // The system-memory view of a lock copy: its bytes are the lock copy, its pitch the lock copy's.
    static HAL_SURFACE LockView(uint8_t* lockCopy, uint32_t width, uint32_t height, uint32_t bpp, uint32_t pitch) {
        HAL_SURFACE s{};
        s.Pool = SURFACE_POOL_SYSTEM;
        Shape(s, width, height, bpp, false, pitch);
        s.LegacyHandle = reinterpret_cast<uintptr_t>(lockCopy);
        s.CpuAddress = lockCopy;
        return s;
    }
    static void Shape(HAL_SURFACE& s, uint32_t width, uint32_t height, uint32_t bpp, bool tiled, uint32_t pitch) {
        s.Width = width;
        s.Height = height;
        s.BitsPerPixel = bpp;
        s.BytesPerPixel = bpp / 8;
        s.PixelFormat.BitCount = bpp;
        if (tiled) {
            // A tile is 256 bytes by 16 rows, 4096 bytes in all, and partial tiles round up. 256 x
            // 64 pixels of 32 bits give 4 x 4 tiles, a pitch of 1024 and 65536 bytes. The pitch
            // argument counts only for linear surfaces, where 0 means tightly packed rows.
            const uint32_t tileWidth = 256 / s.BytesPerPixel;
            s.KindFlags = SURFACE_KIND_TILED;
            s.TilesAcross = (width + tileWidth - 1) / tileWidth;
            s.TilesDown = (height + 15) / 16;
            s.Pitch = s.AlignedPitch = s.TilesAcross * 256;
            s.Size = s.TilesAcross * s.TilesDown * 4096;
        } else {
            s.Pitch = s.AlignedPitch = pitch ? pitch : width * s.BytesPerPixel;
            s.Size = s.Pitch * height;
        }
    }

    // The pinned pages (the lock copy) as the bus addresses the pin double hands out.
    void MapPinned(uint8_t* pages, size_t bytes) { processor->MapAperture(kBusPage, pages, bytes); }

    uint32_t Run(BLT_REQUEST& r) { return ResourceEngineTransfer(&hal, &r); }

    // The pointers lead into the recorder's own list, so they hold only until that list is cleared
    // or grows with another run.
    std::vector<const orx_test::RecordedPacket*> Packets(uint32_t packetClass) const {
        std::vector<const orx_test::RecordedPacket*> v;
        for (const auto& p : orx_test::Recorder().Packets)
            if (p.PacketClass == packetClass)
                v.push_back(&p);
        return v;
    }
    size_t Idles() const {
        const auto& e = orx_test::Recorder().Events;
        return static_cast<size_t>(std::count(e.begin(), e.end(), std::string("idle")));
    }

    Buffer vram, aperture, staging;
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    uint32_t featureWord = 0;
    HW_ADAPTER hw{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    uint32_t settings[128]{};
    ADAPTER_SHARED_RECORD shared{};
    HW_REG_IMAGE image{};
    std::unique_ptr<CONTEXT_3D> context3d;
    plat::adapter::RegisterModel model;
    std::unique_ptr<plat::adapter::CommandProcessor> processor;
    // The number of stream words already decoded. It lets DrainModel be called repeatedly without
    // running a copy twice.
    size_t fed = 0;
    bool hung = false; // the engine never runs what it is given
};

// The engine runs every word committed since it last ran.
void DrainModel() {
    if (!g_rig || g_rig->hung)
        return;
    // Takes the whole stream again and decodes only from fed onwards. A hung rig returns above, so
    // its packets stay recorded but move no data.
    const std::vector<uint32_t> all = orx_test::Recorder().Stream();
    for (; g_rig->fed < all.size(); ++g_rig->fed)
        g_rig->processor->Decode(all[g_rig->fed]);
}

BLT_REQUEST Request(HAL_SURFACE* a, HAL_SURFACE* b, const RECT* ra, const RECT* rb, uint32_t kind, uint32_t bytes,
                    uint32_t* flags = nullptr) {
    BLT_REQUEST r{};
    r.Source = a;
    r.Target = b;
    r.SourceRect = ra;
    r.TargetRect = rb;
    r.TransferKind = kind;
    r.TransferBytes = bytes;
    r.Flags = flags;
    return r;
}

// The lowest bit is set, so a pattern byte is never 0 and cannot be mistaken for a zeroed buffer
// that was not written.
uint8_t PatternByte(uint32_t x, uint32_t y, uint32_t k) {
    return static_cast<uint8_t>((x * 7 + y * 13 + k * 61 + (x >> 3) * 5) | 1);
}

// A tiled 32-bit surface in local memory filled through the model's tiled layout; the linear image beside it.
struct TiledImage {
    std::vector<uint8_t> linear;
    // The model's own address function places the tiled bytes, so the expected image does not
    // depend on the engine under test. The linear copy has no padding: pixel (x, y) starts at (y *
    // Width + x) * 4.
    TiledImage(Rig& rig, HAL_SURFACE& s) : linear(size_t{s.Width} * s.Height * 4) {
        auto* base = static_cast<uint8_t*>(s.CpuAddress);
        for (uint32_t y = 0; y < s.Height; ++y)
            for (uint32_t x = 0; x < s.Width; ++x)
                for (uint32_t k = 0; k < 4; ++k) {
                    const uint8_t v = PatternByte(x, y, k);
                    base[plat::adapter::TiledByteOffset(x * 4, y, s.AlignedPitch, 4) + k] = v;
                    linear[(size_t{y} * s.Width + x) * 4 + k] = v;
                }
        (void)rig;
    }
};

// ---------------------------------------------------------------- DMA pieces and the serialisation

TEST_F(Transfer, PiecesAndSerialisationWordForWord) {
    // A count word holds the number of 16-byte units minus one, after the size is rounded up to 32
    // bytes. 1 MB gives 65536 - 1 = 0xFFFF; 48 bytes become 64, so 4 - 1 = 3; the single byte left
    // of 1 MB + 1 becomes 32, so 1.
    constexpr uint32_t MB = 1u << 20;
    struct Case {
        const char* name;
        uint32_t bytes;
        std::vector<uint32_t> counts; // count word of each piece
    } cases[] = {
        {"1 MB", MB, {0x7000FFFF}},
        {"1 MB + 1", MB + 1, {0x7000FFFF, 0x70000001}},
        {"48-byte remainder", 48, {0x70000003}},
        {"2 MB + 32", 2 * MB + 32, {0x7000FFFF, 0x7000FFFF, 0x70000001}},
    };
    for (const Case& c : cases) {
        Rig rig(11);
        rig.hung = true; // the words only
        HAL_SURFACE temp = rig.Agp(0, 16, 16, 32);
        // Both surfaces claim 3 MB so that the largest case passes the size check, although the
        // aperture buffer has only 1 MB. The engine must stay hung here, or the model would be
        // asked to copy beyond it.
        temp.Size = 3 * MB;
        // The level offsets differ from each other and from zero, so the patch entries show which
        // surface each came from. The address words themselves do not contain them.
        temp.LevelOffset = 0x40;
        HAL_SURFACE b = rig.Local(0, 16, 16, 32, false);
        b.Size = 3 * MB;
        b.LevelOffset = 0x80;
        BLT_REQUEST r = Request(&temp, &b, nullptr, nullptr, 7, c.bytes);
        ASSERT_EQ(rig.Run(r), RE_OK) << c.name;
        const auto dma = rig.Packets(3);
        ASSERT_EQ(dma.size(), 1u) << c.name;
        const std::vector<uint32_t>& w = dma[0]->Words;
        // Upload lead, the 8-word serialisation of chip type 11, the pieces, the closing pair.
        const std::vector<uint32_t> lead{0x68000000, 0x90002050, 0x80000001, 0x97FC2069, kLastSync,
                                         0x90002050, kImage2050, 0x97FC2069, kLastSync};
        ASSERT_EQ(w.size(), lead.size() + 4 * c.counts.size() + 2) << c.name;
        EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 9), lead) << c.name;
        EXPECT_EQ(orx_test::Recorder().Reserves, 1u);
        // Patch entries: class 62 on the source word, 63 on the destination word, offsets advancing by 1 MB.
        const auto& refs = orx_test::Recorder().References;
        ASSERT_EQ(refs.size(), 2 * c.counts.size()) << c.name;
        // Each piece is four words after the nine of the lead: count, source, destination and 0.
        // Bit 0 marks an aperture address and bit 1 a local one. Both addresses and both patch
        // offsets must advance together, or a later piece would be patched to the wrong place.
        for (size_t i = 0; i < c.counts.size(); ++i) {
            const uint32_t at = 9 + 4 * static_cast<uint32_t>(i);
            EXPECT_EQ(w[at], c.counts[i]) << c.name << " piece " << i;
            EXPECT_EQ(w[at + 1], (kApertureGpu + i * MB) | 1) << c.name;
            EXPECT_EQ(w[at + 2], (kVramGpu + i * MB) | 2) << c.name;
            EXPECT_EQ(w[at + 3], 0u);
            EXPECT_EQ(refs[2 * i].DriverId, 62u);
            EXPECT_EQ(refs[2 * i].AllocationOffset, 0x40 + i * MB);
            EXPECT_EQ(refs[2 * i].WordIndex, at + 1);
            EXPECT_EQ(refs[2 * i].Surface, &temp);
            EXPECT_EQ(refs[2 * i + 1].DriverId, 63u);
            EXPECT_EQ(refs[2 * i + 1].AllocationOffset, 0x80 + i * MB);
            EXPECT_EQ(refs[2 * i + 1].WordIndex, at + 2);
            EXPECT_EQ(refs[2 * i + 1].Surface, &b);
        }
        EXPECT_EQ(w[w.size() - 2], 0xE0000000u);
        EXPECT_EQ(w[w.size() - 1], 0x61000000u);
    }
}

TEST_F(Transfer, SerialisationPrefixByChipType) {
    struct Case {
        uint32_t chip;
        std::vector<uint32_t> words;
    } cases[] = {
        {9,
         {0x91FC2069, kLastSync, 0x90002050, 0x80000001, 0x97FC2069, kLastSync, 0x90002050, kImage2050, 0x97FC2069,
          kLastSync}},
        {11, {0x90002050, 0x80000001, 0x97FC2069, kLastSync, 0x90002050, kImage2050, 0x97FC2069, kLastSync}},
        {1, {0x90002050, 0x80000000, 0x97FC2069, kLastSync, 0x90002050, kImage2050, 0x97FC2069, kLastSync}},
    };
    for (const Case& c : cases) {
        Rig rig(c.chip);
        // One word more than the maximum, so that at[n] exists even for the longest sequence and
        // shows that nothing was written past the returned count.
        uint32_t at[TRANSFER_SYNC_MAX_WORDS + 1];
        std::fill(std::begin(at), std::end(at), 0xBAADF00Du);
        const uint32_t n = EmitTransferSync(&rig.hal, at);
        ASSERT_EQ(n, c.words.size()) << c.chip;
        EXPECT_EQ(std::vector<uint32_t>(at, at + n), c.words) << c.chip;
        EXPECT_EQ(at[n], 0xBAADF00Du);
    }
}

TEST_F(Transfer, DirectPathMovesFourMegabytePieces) {
    // 1024 pixels of 32 bits a row (4096 bytes) x 1025 rows: 4 MB + 4096 bytes, a 4 MB piece and one of 4096.
    Rig rig(11);
    HAL_SURFACE a = rig.Local(0, 1024, 1025, 32, true);
    Buffer lock(size_t{4096} * 1025);
    rig.MapPinned(lock.bytes, lock.size);
    HAL_SURFACE b = Rig::LockView(lock.bytes, 1024, 1025, 32, 4096);
    BLT_REQUEST r = Request(&a, &b, nullptr, nullptr, 3, a.Size);
    ASSERT_EQ(rig.Run(r), RE_OK);
    // The request passed the tiled size, 16 x 65 tiles or 4,259,840 bytes. The transfer replaces
    // it with the size of the linear rows, 4,198,400, since the tile padding is not copied.
    EXPECT_EQ(r.TransferBytes, 4096u * 1025);
    const auto dma = rig.Packets(3);
    ASSERT_EQ(dma.size(), 1u);
    const uint32_t temp = kVramGpu + kTempOffset;
    // Pieces on this path reach 4 MB: 4 MB / 16 - 1 = 0x3FFFF, then 4096 / 16 - 1 = 0xFF. The
    // local temporary carries bit 1, the pinned pages bit 0, and no serialisation precedes the
    // pieces.
    EXPECT_EQ(dma[0]->Words,
              (std::vector<uint32_t>{0x7003FFFF, temp | 2, kBusPage | 1, 0, 0x700000FF, (temp + (4u << 20)) | 2,
                                     (kBusPage + (4u << 20)) | 1, 0, 0xE0000000, 0x61000000}));
    EXPECT_EQ(orx_test::Transfers().PinnedPages, 1025u);
    EXPECT_EQ(orx_test::Transfers().Releases, 1u);
    EXPECT_EQ(orx_test::Transfers().Live, 0u);
    // The source entries name the temporary at its running offset; the pinned destination has none.
    const auto& refs = orx_test::Recorder().References;
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].DriverId, 62u);
    EXPECT_EQ(refs[0].AllocationOffset, 0u);
    EXPECT_EQ(refs[1].AllocationOffset, 4u << 20);
}

// ---------------------------------------------------------------- routes

enum class Route { Cpu, Copy2D, Direct, Staged, Refused, Nothing };

// Gives a failed comparison readable text. A refusal prints as 2, the answer the engine gives for
// it.
const char* Name(Route r) {
    switch (r) {
        case Route::Cpu:
            return "cpu";
        case Route::Copy2D:
            return "2d copy";
        case Route::Direct:
            return "direct";
        case Route::Staged:
            return "staged";
        case Route::Refused:
            return "2";
        case Route::Nothing:
            return "nothing";
    }
    return "?";
}

TEST_F(Transfer, RouteByKindChipFeatureContextAndSetting) {
    struct Case {
        uint32_t kind;
        uint32_t chip;
        bool feature;
        bool objectContext;
        bool useCpuBlt;
        uint32_t lockPitch; // 0: the 256 x 64 example's 1024
        Route route;
    } cases[] = {
        {1, 11, true, false, false, 0, Route::Cpu},
        {2, 1, false, true, false, 0, Route::Cpu},
        {3, 11, true, true, false, 0, Route::Direct},    // the 256 x 64 example on chip type 11
        {3, 9, true, true, false, 0, Route::Direct},     // ... and on chip type 9
        {3, 1, false, true, false, 0, Route::Staged},    // without feature 0x100
        {3, 11, true, true, false, 1088, Route::Staged}, // lock copy rows wider than the temporary's
        {4, 11, true, true, false, 0, Route::Staged},    // never direct
        {5, 11, true, true, false, 0, Route::Staged},
        {3, 11, true, false, false, 0, Route::Refused}, // a device context has no staging buffer
        {5, 11, true, false, false, 0, Route::Refused},
        {3, 11, true, true, true, 0, Route::Refused}, // VKTDW_UseCPUBlt
        {1, 11, true, true, true, 0, Route::Refused},
        {9, 11, true, true, false, 0, Route::Copy2D},
        {0, 1, false, false, false, 0, Route::Copy2D},
    };
    for (const Case& c : cases) {
        const std::string what = "kind " + std::to_string(c.kind) + " chip " + std::to_string(c.chip);
        Rig rig(c.chip, c.feature, c.objectContext);
        rig.settings[DS_VKTDW_UseCPUBlt] = c.useCpuBlt ? 1 : 0;
        const uint32_t pitch = c.lockPitch ? c.lockPitch : 1024;
        Buffer lock(size_t{pitch} * 64);
        rig.MapPinned(lock.bytes, lock.size);
        HAL_SURFACE a = rig.Local(0, 256, 64, 32, c.kind == 3 || c.kind == 4);
        HAL_SURFACE b = c.kind >= 3 && c.kind <= 5 ? Rig::LockView(lock.bytes, 256, 64, 32, pitch)
                                                   : rig.Local(0x100000, 256, 64, 32, false);
        BLT_REQUEST r = Request(&a, &b, nullptr, nullptr, c.kind, 256 * 64 * 4);
        const uint32_t result = rig.Run(r);
        // The route is inferred from its traces, so the order of the tests matters. The direct
        // path also queues class 3 packets, so pins are checked first; a staged tiled download
        // also queues a class 6 copy into its temporary, so class 3 is checked before class 6. The
        // CPU route leaves no packet, only a single idle wait.
        Route got = Route::Nothing;
        if (result == RE_NOT_SUPPORTED)
            got = Route::Refused;
        else if (orx_test::Transfers().Pins != 0)
            got = Route::Direct;
        else if (!rig.Packets(3).empty())
            got = Route::Staged;
        else if (!rig.Packets(6).empty())
            got = Route::Copy2D;
        else if (result == RE_OK && rig.Idles() == 1)
            got = Route::Cpu;
        EXPECT_EQ(Name(got), std::string(Name(c.route))) << what << ", result " << result;
        // A refusal must come before any effect, because the caller then does the whole copy
        // itself.
        if (got == Route::Refused) {
            EXPECT_TRUE(orx_test::Recorder().Packets.empty() && orx_test::Transfers().Created == 0) << what;
        }
        if (got == Route::Copy2D) {
            // The single copy: both surfaces linear 32 bits, no temporary, no wait.
            const auto copies = rig.Packets(6);
            ASSERT_EQ(copies.size(), 1u) << what;
            // The target's address and pitch come before the source's. The last word packs 64 rows
            // above 256 pixels, and both origins are 0.
            EXPECT_EQ(copies[0]->Words, (std::vector<uint32_t>{0x44CC0348, kVramGpu + 0x100000, 0x10000 | 1024,
                                                               kVramGpu, 0x10000 | 1024, 0, 0, 64 << 16 | 256}))
                << what;
            EXPECT_EQ(rig.Idles(), 0u) << what;
        }
        if (got == Route::Direct || got == Route::Staged) {
            EXPECT_EQ(orx_test::Transfers().Live, 0u) << what;
        }
    }
}

TEST_F(Transfer, CpuCopiesMoveTheByteCountOnceIdle) {
    Rig rig(11);
    HAL_SURFACE a = rig.Local(0, 16, 4, 32, false);
    HAL_SURFACE b = rig.Local(0x1000, 16, 4, 32, false);
    for (uint32_t i = 0; i < a.Size; ++i)
        rig.vram.bytes[i] = static_cast<uint8_t>(i * 3 + 1);
    std::memset(rig.vram.bytes + 0x1000, kCanary, 0x200);
    // Copies 100 of the 256 bytes, so the canary at byte 100 shows that the byte count limits the
    // copy and not the surface size.
    BLT_REQUEST r = Request(&a, &b, nullptr, nullptr, 1, 100);
    ASSERT_EQ(rig.Run(r), RE_OK);
    EXPECT_EQ(std::memcmp(rig.vram.bytes + 0x1000, rig.vram.bytes, 100), 0);
    EXPECT_EQ(rig.vram.bytes[0x1000 + 100], kCanary);
    EXPECT_EQ(orx_test::Recorder().Events, (std::vector<std::string>{"idle"}));
    // More than either surface holds is refused before anything is copied.
    BLT_REQUEST big = Request(&a, &b, nullptr, nullptr, 2, a.Size + 1);
    EXPECT_EQ(rig.Run(big), RE_BAD_REQUEST);
}

TEST_F(Transfer, CpuCopyOnTheSecondGpuGoesThroughItsMapping) {
    Rig rig(11);
    Buffer second(0x4000);
    rig.hw.GpuCount = 2;
    // The second GPU gets its own memory under the same GPU addresses. A byte that turns up in the
    // wrong buffer shows that the copy used the wrong mapping.
    rig.gpu[1].LocalMemoryBase = reinterpret_cast<uintptr_t>(second.bytes) - kVramGpu;
    // Mask 2 selects the second GPU. Kind 2 then reads through its mapping and writes through the
    // surface's own pointer, while kind 1 does it the other way round.
    rig.context3d->gpuMask = 2;
    HAL_SURFACE a = rig.Local(0, 16, 4, 32, false);
    HAL_SURFACE b = rig.Local(0x1000, 16, 4, 32, false);
    std::memset(second.bytes, 0x5A, 256);
    BLT_REQUEST r = Request(&a, &b, nullptr, nullptr, 2, 256); // kind 2 reads A through the second GPU
    ASSERT_EQ(rig.Run(r), RE_OK);
    EXPECT_EQ(rig.vram.bytes[0x1000], 0x5A);
    EXPECT_EQ(rig.vram.bytes[0x1000 + 255], 0x5A);
    std::memset(rig.vram.bytes, 0x3C, 256);
    BLT_REQUEST w = Request(&a, &b, nullptr, nullptr, 1, 256); // kind 1 writes B through it
    ASSERT_EQ(rig.Run(w), RE_OK);
    EXPECT_EQ(second.bytes[0x1000], 0x3C);
}

TEST_F(Transfer, ZeroByteCountIsTheWholeRectangleOrNothingForAnEmptySource) {
    Rig rig(11);
    HAL_SURFACE a = rig.Local(0, 100, 100, 32, false);
    HAL_SURFACE b = rig.Local(0x100000, 100, 100, 32, false);
    // With no byte count given, the size comes from the rectangle, here the whole surface: 100
    // rows of 400 bytes. It is written back into the request.
    BLT_REQUEST r = Request(&a, &b, nullptr, nullptr, 8, 0);
    ASSERT_EQ(rig.Run(r), RE_OK);
    EXPECT_EQ(r.TransferBytes, 40000u);
    HAL_SURFACE empty = a;
    // A source of size 0 is not an error: the call succeeds, leaves the count at 0 and queues
    // nothing.
    empty.Size = 0;
    empty.KindFlags = 0;
    orx_test::Recorder().Packets.clear();
    BLT_REQUEST none = Request(&empty, &b, nullptr, nullptr, 8, 0);
    EXPECT_EQ(rig.Run(none), RE_OK);
    EXPECT_EQ(none.TransferBytes, 0u);
    EXPECT_TRUE(orx_test::Recorder().Packets.empty());
}

TEST_F(Transfer, KeyedCopyIsNineWordsAndOddDepthsAreLeftToTheCpu) {
    Rig rig(11);
    HAL_SURFACE a = rig.Local(0, 32, 8, 16, false);
    HAL_SURFACE b = rig.Local(0x100000, 32, 8, 16, true);
    // The key flag adds a word, 0x1F, after the two address and pitch pairs, and the 0x66 byte
    // from the flags replaces the usual 0xCC in the first word. Both rectangles are 8 x 4, so the
    // origins are 3 << 16 | 2 and 1 << 16 | 4, and the size is 4 << 16 | 8.
    uint32_t flags[BLT_FLAGS_WORDS] = {BLT_FLAG_SOURCE_KEY, 0, 0x00660000, 0x1F, 0};
    const RECT ra{2, 3, 10, 7}, rb{4, 1, 12, 5};
    BLT_REQUEST r = Request(&a, &b, &ra, &rb, 0, 1);
    r.Flags = flags;
    ASSERT_EQ(rig.Run(r), RE_OK);
    const auto copies = rig.Packets(6);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]->Words, (std::vector<uint32_t>{0x44665348, kVramGpu + 0x100000, 0x40000 | 256, kVramGpu, 64,
                                                       0x1F, 3 << 16 | 2, 1 << 16 | 4, 4 << 16 | 8}));
    HAL_SURFACE c = rig.Local(0, 32, 8, 8, false);
    // An 8-bit source with a 16-bit target is not something the 2D copy takes, so the request goes
    // back to the caller.
    BLT_REQUEST odd = Request(&c, &b, nullptr, nullptr, 0, 1);
    EXPECT_EQ(rig.Run(odd), RE_NOT_SUPPORTED);
}

TEST_F(Transfer, AgpDestinationOnChipType9IsBracketed) {
    Rig rig(9);
    HAL_SURFACE a = rig.Local(0, 16, 4, 32, false);
    HAL_SURFACE b = rig.Agp(0, 16, 4, 32);
    BLT_REQUEST r = Request(&a, &b, nullptr, nullptr, 0, 1);
    ASSERT_EQ(rig.Run(r), RE_OK);
    const auto& p = orx_test::Recorder().Packets;
    // The opening words share the copy's packet, so the aperture bit and the copy are reserved
    // together. The close is a packet of its own and can therefore be refused separately.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(p[0].Words.begin(), p[0].Words.begin() + 4),
              (std::vector<uint32_t>{0x90042040, 0x11, 0x2044, 0x44CC0348}));
    EXPECT_EQ(p[0].Words[4], kApertureGpu | 1);
    EXPECT_EQ(p[1].PacketClass, 1u);
    EXPECT_EQ(p[1].Words, (std::vector<uint32_t>{0x90042040, 0x10, 0x2044}));
    EXPECT_EQ(orx_test::Recorder().Events, (std::vector<std::string>{"sync 1"}));
    // A refused closing reservation leaves the restore to the next 2D packet.
    orx_test::Recorder().Packets.clear();
    // RefuseReserve counts from 1 and is measured against Reserves, so the counter goes back to 0
    // first. Reservation 2 is then the close.
    orx_test::Recorder().Reserves = 0;
    orx_test::Recorder().RefuseReserve = 2;
    ASSERT_EQ(rig.Run(r), RE_OK);
    EXPECT_EQ(rig.gpu[0].EngineRestoreDue, 1u);
    EXPECT_EQ(rig.gpu[0].Shadow2040 & 1, 1u);
}

TEST_F(Transfer, KindSixWaitsAndKindSevenDoesNot) {
    Rig rig(11);
    HAL_SURFACE a = rig.Local(0, 16, 16, 32, false);
    HAL_SURFACE temp = rig.Agp(0, 16, 16, 32);
    // After kind 6 the data is meant to be read, so the call returns only once the engine is idle.
    // Kind 7 just starts the engine and goes on, which is why the kick-off count rises only there.
    BLT_REQUEST down = Request(&a, &temp, nullptr, nullptr, 6, 1024);
    ASSERT_EQ(rig.Run(down), RE_OK);
    EXPECT_EQ(rig.Idles(), 1u);
    EXPECT_EQ(orx_test::Transfers().Kickoffs, 0u);
    orx_test::Recorder().Events.clear();
    BLT_REQUEST up = Request(&temp, &a, nullptr, nullptr, 7, 1024);
    ASSERT_EQ(rig.Run(up), RE_OK);
    EXPECT_EQ(rig.Idles(), 0u);
    EXPECT_EQ(orx_test::Transfers().Kickoffs, 1u);
    // Refused space: 5, nothing queued, no kick-off, no wait.
    orx_test::Recorder().Packets.clear();
    orx_test::Recorder().Reserves = 0;
    orx_test::Recorder().RefuseReserve = 1;
    // A refused upload must not kick off, as nothing new was queued; a refused download must not
    // wait either. The kick-off count therefore stays at the 1 from the earlier upload.
    EXPECT_EQ(rig.Run(up), RE_NO_SPACE);
    orx_test::Recorder().Reserves = 0;
    orx_test::Recorder().Events.clear();
    EXPECT_EQ(rig.Run(down), RE_NO_SPACE);
    EXPECT_EQ(rig.Idles(), 0u);
    EXPECT_TRUE(orx_test::Recorder().Packets.empty());
    EXPECT_EQ(orx_test::Transfers().Kickoffs, 1u);
}

// ---------------------------------------------------------------- golden images through the model

TEST_F(Transfer, TiledDownloadThroughTemporaryAndStagingGivesTheLinearImage) {
    // 64 x 32 pixels of 32 bits: rows of 256 bytes; the staging buffer takes 11 rows a pass (three passes), and
    // the lock copy's rows are 320 bytes with the rectangle at (2, 1).
    Rig rig(11);
    // Only whole rows go into a pass: 2916 / 256 is 11, and the 100 spare bytes stay unused. The
    // 32 rows move as 11, 11 and 10.
    rig.shared.StagingBytes = 11 * 256 + 100;
    HAL_SURFACE a = rig.Local(0, 64, 32, 32, true);
    TiledImage image(rig, a);
    Buffer lock(320 * 34);
    std::memset(lock.bytes, kCanary, lock.size);
    HAL_SURFACE b = Rig::LockView(lock.bytes, 80, 34, 32, 320);
    // The target rectangle starts at pixel 2, row 1, which is byte 8 of the second lock row.
    // Everything around it, including the 56 bytes to its right, has to keep the canary.
    const RECT ra{0, 0, 64, 32}, rb{2, 1, 66, 33};
    BLT_REQUEST r = Request(&a, &b, &ra, &rb, 3, 0);
    ASSERT_EQ(rig.Run(r), RE_OK);
    EXPECT_EQ(r.TransferBytes, 256u * 32);
    EXPECT_EQ(rig.Packets(3).size(), 3u);
    EXPECT_EQ(rig.processor->UnknownWords(), 0u);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 34; ++y)
        for (uint32_t x = 0; x < 320; ++x) {
            const bool inside = y >= 1 && y < 33 && x >= 8 && x < 8 + 256;
            const uint8_t want = inside ? image.linear[(y - 1) * 256 + (x - 8)] : kCanary;
            wrong += lock.bytes[y * 320 + x] != want;
        }
    EXPECT_EQ(wrong, 0u);
    for (const auto& copy : rig.processor->Copies())
        EXPECT_TRUE(copy.ok);
    // Each pass: the source entry names the temporary at the pass's offset; the staging buffer has none.
    const auto& refs = orx_test::Recorder().References;
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0].AllocationOffset, 0u);
    EXPECT_EQ(refs[1].AllocationOffset, 11u * 256);
    EXPECT_EQ(refs[2].AllocationOffset, 22u * 256);
    const auto dma = rig.Packets(3);
    // Word 10 is the destination: eight words of serialisation, then count and source. Every pass
    // reuses the start of the staging buffer, so the CPU must have emptied it before the next pass
    // is queued.
    EXPECT_EQ(dma[1]->Words[8 + 2], kStagingGpu | 1);
    EXPECT_EQ(orx_test::Transfers().Live, 0u);
    EXPECT_EQ(orx_test::Transfers().Alignments, (std::vector<uint32_t>{128}));
}

TEST_F(Transfer, LinearDownloadOfRowsNarrowerThanTheirPitch) {
    // 40 pixels of 32 bits (160 bytes) in rows of 256 bytes: the DMA moves whole rows, the CPU the 160 bytes.
    Rig rig(11);
    HAL_SURFACE a = rig.Local(0, 40, 20, 32, false, 256);
    for (uint32_t i = 0; i < a.Size; ++i)
        rig.vram.bytes[i] = static_cast<uint8_t>(i * 11 + (i >> 8));
    Buffer lock(160 * 20 + 64);
    std::memset(lock.bytes, kCanary, lock.size);
    HAL_SURFACE b = Rig::LockView(lock.bytes, 40, 20, 32, 160);
    BLT_REQUEST r = Request(&a, &b, nullptr, nullptr, 5, 0);
    ASSERT_EQ(rig.Run(r), RE_OK);
    // The count covers full rows with their padding, 256 x 20 = 5120 bytes. The lock copy has only
    // 160 bytes a row, so copying the count straight into it would overrun it; the canary behind
    // the last row guards that.
    EXPECT_EQ(r.TransferBytes, 256u * 20);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 20; ++y)
        wrong += std::memcmp(lock.bytes + y * 160, rig.vram.bytes + y * 256, 160) != 0;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(lock.bytes[160 * 20], kCanary);
    // The source is already linear, so no temporary is needed to untile it.
    EXPECT_EQ(orx_test::Transfers().Created, 0u);
}

// Downloads into the AGP temporary and uploads from there into a third surface, so the source
// stays untouched for comparison. Each leg must be exactly one copy the model accepted.
TEST_F(Transfer, RoundTripThroughATemporary) {
    Rig rig(11);
    HAL_SURFACE a = rig.Local(0, 32, 16, 32, false);
    HAL_SURFACE c = rig.Local(0x10000, 32, 16, 32, false);
    HAL_SURFACE temp = rig.Agp(0x4000, 32, 16, 32);
    for (uint32_t i = 0; i < a.Size; ++i)
        rig.vram.bytes[i] = static_cast<uint8_t>(i * 5 + 3);
    const RECT whole{0, 0, 32, 16};
    BLT_REQUEST down = Request(&a, &temp, &whole, &whole, 6, a.Size);
    ASSERT_EQ(rig.Run(down), RE_OK);
    EXPECT_EQ(std::memcmp(rig.aperture.bytes + 0x4000, rig.vram.bytes, a.Size), 0);
    BLT_REQUEST up = Request(&temp, &c, &whole, &whole, 7, a.Size);
    ASSERT_EQ(rig.Run(up), RE_OK);
    EXPECT_EQ(std::memcmp(rig.vram.bytes + 0x10000, rig.vram.bytes, a.Size), 0);
    EXPECT_EQ(rig.processor->UnknownWords(), 0u);
    ASSERT_EQ(rig.processor->Copies().size(), 2u);
    for (const auto& copy : rig.processor->Copies())
        EXPECT_TRUE(copy.ok);
}

TEST_F(Transfer, DirectPathIntoPinnedPages) {
    Rig rig(9);
    HAL_SURFACE a = rig.Local(0, 256, 64, 32, true);
    TiledImage image(rig, a);
    Buffer lock(1024 * 64);
    rig.MapPinned(lock.bytes, lock.size);
    // The lock rows are 1024 bytes, the same as the temporary's, so the engine can write them in
    // one run. 64 rows fill 65536 bytes, or 16 pages, and the CPU copies nothing.
    HAL_SURFACE b = Rig::LockView(lock.bytes, 256, 64, 32, 1024);
    BLT_REQUEST r = Request(&a, &b, nullptr, nullptr, 3, a.Size);
    ASSERT_EQ(rig.Run(r), RE_OK);
    EXPECT_EQ(std::memcmp(lock.bytes, image.linear.data(), image.linear.size()), 0);
    EXPECT_EQ(orx_test::Transfers().Pins, 1u);
    EXPECT_EQ(orx_test::Transfers().PinnedPages, 16u);
    EXPECT_EQ(orx_test::Transfers().Releases, 1u);
    EXPECT_EQ(orx_test::Transfers().Live, 0u);
    EXPECT_EQ(orx_test::Transfers().Kickoffs, 1u);
}

TEST_F(Transfer, HungEngineEndsThePollAtItsBound) {
    Rig rig(11);
    // DrainModel now does nothing, so the completion the poll looks for does not arrive. The call
    // has to give up with a failure, and the pages and the temporary must still be released.
    rig.hung = true;
    HAL_SURFACE a = rig.Local(0, 256, 64, 32, true);
    TiledImage image(rig, a);
    Buffer lock(1024 * 64);
    rig.MapPinned(lock.bytes, lock.size);
    HAL_SURFACE b = Rig::LockView(lock.bytes, 256, 64, 32, 1024);
    BLT_REQUEST r = Request(&a, &b, nullptr, nullptr, 3, a.Size);
    EXPECT_EQ(rig.Run(r), RE_FAILURE);
    // Waited for idle before anything was released.
    EXPECT_EQ(rig.Idles(), 2u);
    EXPECT_EQ(orx_test::Transfers().Releases, 1u);
    EXPECT_EQ(orx_test::Transfers().Live, 0u);
}

TEST_F(Transfer, ADeviceContextsDownloadIsCopiedOnTheCpuByTheSurfaceLayer) {
    // No staging buffer: the engine answers 2 and the surface layer's transfer copies the rows itself.
    Rig rig(11, true, false);
    HAL_SURFACE a = rig.Local(0, 40, 20, 32, false, 256);
    for (uint32_t i = 0; i < a.Size; ++i)
        rig.vram.bytes[i] = static_cast<uint8_t>(i * 11 + (i >> 8));
    Buffer lock(160 * 20);
    HAL_SURFACE b = Rig::LockView(lock.bytes, 40, 20, 32, 160);
    BLT_REQUEST direct = Request(&a, &b, nullptr, nullptr, 5, 0);
    EXPECT_EQ(rig.Run(direct), RE_NOT_SUPPORTED);
    // The first call may have changed its request, so the surface layer gets a new one.
    BLT_REQUEST r = Request(&a, &b, nullptr, nullptr, 5, 0);
    ASSERT_EQ(HalTransfer(&rig.hal, &r), RE_OK);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 20; ++y)
        wrong += std::memcmp(lock.bytes + y * 160, rig.vram.bytes + y * 256, 160) != 0;
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(rig.Packets(3).empty());
}

// ---------------------------------------------------------------- failures and bad rectangles

TEST_F(Transfer, FailuresFreeTheTemporary) {
    // A tiled download reserves for the 2D copy into the temporary first and then once for each
    // DMA pass, so refusing 1, 2 or 3 stops it at a different depth. Whatever the point, the
    // temporary must be gone afterwards.
    struct Case {
        const char* name;
        uint32_t refuse; // reservation refused (1-based), 0 none
        uint32_t create; // CreateVideoMemory's answer
        bool pinWorks;
        uint32_t lockPitch; // 1024: direct, else staged
        uint32_t result;
    } cases[] = {
        {"2D copy refused", 1, 0, true, 1024, RE_NO_SPACE},
        {"direct pass refused", 2, 0, true, 1024, RE_NO_SPACE},
        {"first staged pass refused", 2, 0, true, 1088, RE_NO_SPACE},
        {"second staged pass refused", 3, 0, true, 1088, RE_NO_SPACE},
        {"creation answers 5", 0, 5, true, 1024, 5},
        {"creation answers 3", 0, 3, true, 1024, 3},
        {"pin refused: staged", 0, 0, false, 1024, RE_OK},
    };
    for (const Case& c : cases) {
        Rig rig(11);
        // Rows of the temporary are 1024 bytes, so 32 KB hold 32 of them and the 64 rows take two
        // passes.
        rig.shared.StagingBytes = 32 * 1024; // two passes
        HAL_SURFACE a = rig.Local(0, 256, 64, 32, true);
        TiledImage image(rig, a);
        Buffer lock(size_t{c.lockPitch} * 64);
        rig.MapPinned(lock.bytes, lock.size);
        HAL_SURFACE b = Rig::LockView(lock.bytes, 256, 64, 32, c.lockPitch);
        orx_test::Recorder().RefuseReserve = c.refuse;
        orx_test::Transfers().CreateResult = c.create;
        orx_test::Transfers().PinWorks = c.pinWorks;
        BLT_REQUEST r = Request(&a, &b, nullptr, nullptr, 3, a.Size);
        EXPECT_EQ(rig.Run(r), c.result) << c.name;
        EXPECT_EQ(orx_test::Transfers().Live, 0u) << c.name;
        // A failed pin is counted as an attempt but leaves nothing to release, hence the
        // difference of one. A failed creation ends the transfer before any pin, so both counts
        // are 0.
        EXPECT_EQ(orx_test::Transfers().Pins, orx_test::Transfers().Releases + (c.pinWorks ? 0u : 1u)) << c.name;
        if (c.create != 0) {
            EXPECT_TRUE(orx_test::Recorder().Packets.empty()) << c.name;
        }
        if (c.result == RE_OK) {
            uint32_t wrong = 0;
            for (uint32_t y = 0; y < 64; ++y)
                wrong += std::memcmp(lock.bytes + y * c.lockPitch, image.linear.data() + y * 1024, 1024) != 0;
            EXPECT_EQ(wrong, 0u) << c.name;
        }
    }
}

TEST_F(Transfer, RectanglesThatDoNotFitAnswer1BeforeAnythingHappens) {
    struct Case {
        const char* name;
        // The extent comes from the target rectangle, the source rectangle giving only the origin.
        // "outside A" shows it: the source rectangle ends at 254, but 250 plus the target's width
        // of 10 is 260, beyond the 256 pixels.
        RECT ra, rb;
    } cases[] = {
        {"empty", {0, 0, 4, 4}, {3, 3, 3, 5}},           {"inverted", {0, 0, 4, 4}, {5, 5, 2, 2}},
        {"outside B", {0, 0, 4, 4}, {250, 60, 260, 64}}, {"negative", {0, 0, 4, 4}, {-1, 0, 3, 4}},
        {"outside A", {250, 0, 254, 4}, {0, 0, 10, 4}},
    };
    // The check has to hold on the staged, direct, DMA and 2D paths alike, with no space reserved
    // and no temporary created.
    for (uint32_t kind : {3u, 5u, 6u, 7u, 0u})
        for (const Case& c : cases) {
            Rig rig(11);
            HAL_SURFACE a = rig.Local(0, 256, 64, 32, kind == 3);
            Buffer lock(1024 * 64);
            HAL_SURFACE b = kind == 3 || kind == 5 ? Rig::LockView(lock.bytes, 256, 64, 32, 1024)
                                                   : rig.Local(0x100000, 256, 64, 32, false);
            BLT_REQUEST r = Request(&a, &b, &c.ra, &c.rb, kind, 64);
            EXPECT_EQ(rig.Run(r), RE_BAD_REQUEST) << c.name << " kind " << kind;
            EXPECT_EQ(orx_test::Recorder().Reserves, 0u) << c.name;
            EXPECT_EQ(orx_test::Transfers().Created, 0u) << c.name;
        }
    // A byte count the surfaces cannot hold (rounded up to the engine's 32 bytes) is refused too.
    Rig rig(11);
    HAL_SURFACE a = rig.Local(0, 16, 1, 32, false);
    HAL_SURFACE t = rig.Agp(0, 16, 1, 32);
    // The 48 bytes asked for would fit exactly, but the engine moves multiples of 32. Rounded up
    // to 64 the copy would write 16 bytes past the target, so the check must use the rounded
    // count.
    t.Size = 48;
    BLT_REQUEST r = Request(&a, &t, nullptr, nullptr, 6, 48);
    EXPECT_EQ(rig.Run(r), RE_BAD_REQUEST);
    EXPECT_EQ(orx_test::Recorder().Reserves, 0u);
}

} // namespace
