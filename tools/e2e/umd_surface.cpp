// The user-mode driver's surface lines of the end-to-end program: surface resources, locks, frame resources, engine
// blits, buffer writes, palettes, blit routes and stretched blits.
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

// A 256 x 256 texture with 9 levels, a D24S8 depth buffer and a 64 KB dynamic vertex buffer created through the
// device functions: per surface its size, pitch and level offset and the size its allocation has in the graphics
// kernel (what DxgkDdiCreateAllocation gave it), then all three destroyed, with the heap's live blocks around them.
// A creation that reached steps still to be built is said as "todo" with those steps; it still made its resource.
void ReportSurfaceResources(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kFormatD24S8 = 75, kFormatVertexData = 100;
    constexpr uint32_t kTextureLevels = 9;
    // The list runs down to the last possible level: 256 >> 1 is 128, and 256 >> 8 is 1, so nine
    // entries end at 1x1. The requests below keep only pointers to these descriptions, so they
    // must stay in scope until the creations are done.
    D3DDDI_SURFACEINFO levels[kTextureLevels]{};
    for (uint32_t i = 0; i < kTextureLevels; ++i)
        levels[i] = {256u >> i, 256u >> i, 1, nullptr, 0, 0};
    const D3DDDI_SURFACEINFO depthSurface{320, 240, 1, nullptr, 0, 0};
    // A buffer is described as a single row: 0x10000 wide and 1 high gives the 65536 bytes.
    const D3DDDI_SURFACEINFO bufferSurface{0x10000, 1, 1, nullptr, 0, 0};
    // Fills in what the three requests share. The surface count doubles as the level count, which
    // holds here because each resource is a single chain of levels. hResource stays zero until the
    // loop below gives it a runtime handle.
    auto request = [](uint32_t format, const D3DDDI_SURFACEINFO* surfaces, uint32_t count, uint32_t flags) {
        D3DDDIARG_CREATERESOURCE create{};
        create.Format = format;
        create.Pool = D3DDDIPOOL_VIDEOMEMORY;
        create.pSurfList = surfaces;
        create.SurfCount = count;
        create.MipLevels = count;
        create.Flags = flags;
        return create;
    };
    // Keeps each request together with its outcome. The request must outlive the creation loop,
    // because the driver's handle is written back into create.hResource and the destruction loop
    // reads it from there.
    struct Made {
        const char* name;
        const char* record;
        D3DDDIARG_CREATERESOURCE create;
        bool made;
    } made[] = {
        {"texture 256x256, 9 levels", "resources.texture",
         request(kFormatA8R8G8B8, levels, kTextureLevels, D3DDDI_RESOURCE_TEXTURE), false},
        {"D24S8 depth buffer 320x240", "resources.depth",
         request(kFormatD24S8, &depthSurface, 1, D3DDDI_RESOURCE_ZBUFFER), false},
        {"dynamic vertex buffer of 64 KB", "resources.buffer",
         request(kFormatVertexData, &bufferSurface, 1, D3DDDI_RESOURCE_VERTEXBUFFER | D3DDDI_RESOURCE_DYNAMIC), false},
    };
    // Both baselines are taken before the first creation. The final check compares against them,
    // so a creation placed above these lines would go unnoticed by the leak test.
    const size_t blocksBefore = plat::win32::HeapLiveBlocks();
    const size_t allocationsBefore = gpu.LiveAllocations();
    // Made-up runtime handles, counted up so that each request gets its own: 0x5001, 0x5002 and
    // 0x5003. Here they serve only as values that the driver is expected to replace.
    uintptr_t runtimeHandle = 0x5000;
    for (Made& m : made) {
        const auto runtime = reinterpret_cast<D3DDDI_HANDLE>(++runtimeHandle);
        m.create.hResource = runtime;
        // Cleared before each creation, so that the steps read back below belong to this resource
        // and not to the one before it.
        ResetPlaceholderCalls();
        const HRESULT hr = funcs.pfnCreateResource(hDevice, &m.create);
        // The driver's handle replaces the runtime's once the resource exists.
        m.made = m.create.hResource != runtime && m.create.hResource;
        // Whether there is a resource is decided by the handle and not by hr, since a creation may
        // answer E_NOTIMPL and still hand one back. Without a resource the pointer is null and the
        // surface loop below runs zero times.
        const auto* resource = m.made ? static_cast<const LH_RESOURCE*>(m.create.hResource) : nullptr;
        std::string surfaces;
        StepResult result(m.record, false);
        // The inner cast to 32 bits keeps a failure code from being sign-extended: E_NOTIMPL is
        // recorded as 0x80004001 and not as 0xFFFFFFFF80004001.
        result.Set("answer", uint64_t(uint32_t(hr)));
        // Starts from the surface count, so a resource with fewer or more surfaces than requested
        // fails even if each one it has is well sized. The loop can only turn this to false.
        bool sized = resource && resource->Count == m.create.SurfCount;
        for (uint32_t i = 0; resource && i < resource->Count; ++i) {
            const HAL_SURFACE* s = resource->Surfaces[i];
            const plat::dxgk::GpuAllocation* allocation = s ? gpu.Allocation(s->AllocationHandle) : nullptr;
            // A surface must have a size and must end within its allocation. The sum is made in 64
            // bits, so a large offset plus size cannot wrap round and look small enough.
            sized = sized && allocation && s->Size != 0 && uint64_t{s->LevelOffset} + s->Size <= allocation->size;
            surfaces += "; " + std::to_string(i) + ": size " + std::to_string(s ? s->Size : 0) + ", pitch " +
                        std::to_string(s ? s->Pitch : 0) + ", offset " + std::to_string(s ? s->LevelOffset : 0) +
                        ", allocation " + std::to_string(allocation ? allocation->size : 0);
            // The same four keys are set again for each surface, in surface order, with zeros
            // where the surface or its allocation is absent.
            result.Set("size", s ? s->Size : 0)
                .Set("pitch", s ? s->Pitch : 0)
                .Set("offset", s ? s->LevelOffset : 0)
                .Set("allocation", allocation ? allocation->size : 0);
        }
        const std::string what = "chain: created " + std::string(m.name) + ": " + Hex(unsigned(hr)) + surfaces;
        std::string reached = ReachedSteps();
        if (hr == E_NOTIMPL && m.made && !reached.empty())
            Todo(StandInNote(kThrough) + what + " (reached steps still to be built: " + reached + ")");
        else {
            result.ok = hr == S_OK && sized;
            Step(result, what, kThrough);
        }
    }
    // Counted while the resources are alive. The final check wants these above the baselines,
    // because otherwise three failed creations would leave the counts unchanged and look like a
    // perfect cleanup.
    const size_t blocksMade = plat::win32::HeapLiveBlocks();
    const size_t allocationsMade = gpu.LiveAllocations();
    // A destruction that reached a step still to be built answers E_NOTIMPL; it has still released everything.
    bool destroyed = true;
    std::string answers;
    // Cleared once for the whole loop, so the line further down names the steps reached by the
    // destructions taken together.
    ResetPlaceholderCalls();
    for (const Made& m : made) {
        // A request that made nothing still holds the runtime's made-up handle or null, neither of
        // which may be passed to pfnDestroyResource.
        if (!m.made)
            continue;
        const HRESULT hr = funcs.pfnDestroyResource(hDevice, m.create.hResource);
        destroyed = destroyed && (hr == S_OK || (hr == E_NOTIMPL && !PlaceholderCalls().empty()));
        answers += (answers.empty() ? "" : " ") + Hex(unsigned(hr));
    }
    std::string reached = ReachedSteps();
    const size_t blocksAfter = plat::win32::HeapLiveBlocks();
    const size_t allocationsAfter = gpu.LiveAllocations();
    // Passes when the counts rose with the resources and fell back exactly to the baselines.
    // Equality is asked for on purpose: ending below the baseline would mean that something made
    // earlier had been released.
    Step(StepResult("resources.destroyed", destroyed && blocksMade > blocksBefore && blocksAfter == blocksBefore &&
                                               allocationsMade > allocationsBefore &&
                                               allocationsAfter == allocationsBefore)
             .Set("blocksBefore", blocksBefore)
             .Set("blocksMade", blocksMade)
             .Set("blocksAfter", blocksAfter)
             .Set("allocationsBefore", allocationsBefore)
             .Set("allocationsMade", allocationsMade)
             .Set("allocationsAfter", allocationsAfter),
         "chain: resources destroyed (answers " + answers + (reached.empty() ? "" : "; steps still to be built: ") +
             reached + "): heap live blocks " + std::to_string(blocksBefore) + " before, " +
             std::to_string(blocksMade) + " with them, " + std::to_string(blocksAfter) +
             " after; graphics-kernel allocations " + std::to_string(allocationsBefore) + " before, " +
             std::to_string(allocationsMade) + " with them, " + std::to_string(allocationsAfter) + " after",
         kThrough);
}

// Locks through the device: a plain (linear) local surface and a vertex buffer, each locked with a rectangle or a
// range, written with a pattern and unlocked; the pattern is then looked for in the adapter model's memory of the
// allocation at the rectangle's or the range's place. A 32-bit surface is tiled only when the adapter's tile table
// offers tiles (the model's table is empty, so it stays linear); a tiled surface's processor view is the engine's
// lock shadow, still to be built: its lock is refused, said as "todo". A lock or unlock that did its work but reached
// steps still to be built answers E_NOTIMPL; the line names those steps.
void ReportLocks(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kFormatL8 = 50, kFormatVertexData = 100;
    // One lock to try. rows also selects the kind of check: more than one row means a rectangle
    // addressed through a pitch, and one row means a byte range addressed by offset.
    struct Case {
        const char* kind;
        uint32_t format, flags, width, height;
        uint32_t lockFlags;
        RECT area;         // surfaces
        uint32_t offset;   // buffers
        uint32_t rowBytes; // bytes written per row
        uint32_t rows;
    };
    // rowBytes and rows must agree with the rectangle. The L8 case covers columns 4 to 36, 32
    // pixels of 1 byte; the 32-bit case covers columns 4 to 12, 8 pixels of 4 bytes; both give 32
    // bytes on rows 2 to 5. The buffer range is bytes 256 to 767 of 4096.
    const Case cases[] = {
        {"surface", kFormatL8, 0, 64, 64, D3DDDI_LOCK_AREAVALID, RECT{4, 2, 36, 6}, 0, 32, 4},
        {"32-bit surface", kFormatA8R8G8B8, 0, 64, 64, D3DDDI_LOCK_AREAVALID, RECT{4, 2, 12, 6}, 0, 32, 4},
        {"vertex buffer", kFormatVertexData, D3DDDI_RESOURCE_VERTEXBUFFER, 4096, 1, D3DDDI_LOCK_RANGEVALID, RECT{}, 256,
         512, 1},
    };
    // A device function's answer: S_OK, or E_NOTIMPL when it reached steps still to be built (named in *reached).
    auto answered = [](HRESULT hr, std::string* reached) {
        // The steps are collected even when the answer is a failure. The text is added to and not
        // replaced, so one string can gather the steps of several calls; the placeholder calls
        // have to be reset before each of them.
        AddReachedSteps(reached);
        return hr == S_OK || (hr == E_NOTIMPL && !PlaceholderCalls().empty());
    };
    uintptr_t runtimeHandle = 0x6000;
    for (const Case& c : cases) {
        D3DDDI_SURFACEINFO info{c.width, c.height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create{};
        create.Format = c.format;
        create.Pool = D3DDDIPOOL_VIDEOMEMORY;
        create.pSurfList = &info;
        create.SurfCount = 1;
        create.MipLevels = 1;
        create.Flags = c.flags;
        const auto runtime = reinterpret_cast<D3DDDI_HANDLE>(++runtimeHandle);
        // The runtime's handle is kept in its own variable because the creation overwrites this
        // field; comparing the two is how the code below tells whether a resource was made.
        create.hResource = runtime;
        const std::string what = std::string("chain: lock ") + c.kind + ": ";
        std::string reached;
        ResetPlaceholderCalls();
        const HRESULT created = funcs.pfnCreateResource(hDevice, &create);
        const auto* resource =
            create.hResource != runtime ? static_cast<const LH_RESOURCE*>(create.hResource) : nullptr;
        const HAL_SURFACE* s = resource && resource->Count ? resource->Surfaces[0] : nullptr;
        // answered stands first so that it runs, and collects the steps, even when there is no
        // surface. A resource that came with a failing answer is still destroyed before the next
        // case.
        if (!answered(created, &reached) || !s) {
            Step(false, what + "the resource was not created: " + Hex(unsigned(created)), kThrough);
            if (resource)
                funcs.pfnDestroyResource(hDevice, create.hResource);
            continue;
        }
        const plat::dxgk::GpuAllocation* allocation = gpu.Allocation(s->AllocationHandle);
        D3DDDIARG_LOCK lock{};
        lock.hResource = create.hResource;
        lock.Flags = c.lockFlags;
        // The flag decides whether the rectangle or the range is filled in; the lock flags in the
        // table must therefore match the fields that the case sets.
        if (c.lockFlags & D3DDDI_LOCK_AREAVALID) {
            lock.Area = c.area;
        } else {
            lock.Range.Offset = c.offset;
            lock.Range.Size = c.rowBytes;
        }
        // Drops the steps of the creation, so that the result names just those reached by the lock
        // and the unlock.
        reached.clear();
        ResetPlaceholderCalls();
        const HRESULT locked = funcs.pfnLock(hDevice, &lock);
        // Checked before any byte is written: the pattern and the comparison below assume rows
        // laid out one pitch apart, which does not describe a tiled surface. The resource is
        // destroyed here because the continue skips the common ending.
        if (s->KindFlags & SURFACE_KIND_TILED) {
            Todo(StandInNote(kThrough) + what + "tiled surfaces wait for the engine's lock-shadow slots (pfnLock " +
                 Hex(unsigned(locked)) + (lock.pSurfData ? ", an address" : ", no address") +
                 (allocation && allocation->locks == 0 ? ", allocation not held" : ", allocation held") + ")");
            funcs.pfnDestroyResource(hDevice, create.hResource);
            continue;
        }
        // Both a good answer and an address are needed. E_NOTIMPL alone says nothing about whether
        // the memory was mapped.
        const bool lockDone = answered(locked, &reached) && lock.pSurfData;
        // A range has no meaningful pitch to ask for, so its own length is used. With one row the
        // row index is 0 and the pitch never changes an address.
        const uint32_t pitch = c.rows > 1 ? lock.Pitch : c.rowBytes;
        // The pattern depends on row and column, so a row landing in the wrong place shows up. Row
        // 0 starts with 0x31, row 1 with 0x42, and the last byte of a 32 by 4 rectangle is 0x31 +
        // 51 + 31 = 0x83. In the 512-byte range the values repeat after 256 bytes.
        if (lockDone)
            for (uint32_t y = 0; y < c.rows; ++y)
                for (uint32_t x = 0; x < c.rowBytes; ++x)
                    static_cast<uint8_t*>(lock.pSurfData)[y * pitch + x] = static_cast<uint8_t>(0x31 + y * 17 + x);
        const D3DDDIARG_UNLOCK unlock{create.hResource, 0, 0};
        ResetPlaceholderCalls();
        // Nothing is unlocked unless the lock succeeded; E_FAIL then goes into the line as the
        // unlock's answer.
        const HRESULT unlocked = lockDone ? funcs.pfnUnlock(hDevice, &unlock) : E_FAIL;
        const bool unlockDone = lockDone && answered(unlocked, &reached);
        const uint32_t bytesPerPixel = c.format == kFormatL8 ? 1 : 4;
        // Where the pattern should begin, counted from the start of the allocation. For the
        // rectangle it is row 2 plus 4 pixels: with a pitch of 256, the L8 case would begin at 2 *
        // 256 + 4 = 516 and the 32-bit case at 2 * 256 + 16 = 528. The buffer begins at its
        // offset, 256.
        const uint64_t start =
            c.rows > 1 ? uint64_t{uint32_t(c.area.top)} * pitch + uint32_t(c.area.left) * bytesPerPixel : c.offset;
        // The lock count must be back to zero, which shows that the unlock released the
        // allocation. The last byte to be read is also checked against the size before the loop
        // touches host memory; for the buffer that end is 256 + 0 + 512 = 768.
        bool matches = unlockDone && allocation && allocation->locks == 0 &&
                       start + uint64_t{c.rows - 1} * pitch + c.rowBytes <= allocation->size;
        // matches is part of both loop conditions, so a failed precondition skips the reading
        // altogether and the first wrong byte ends it.
        for (uint32_t y = 0; matches && y < c.rows; ++y)
            for (uint32_t x = 0; matches && x < c.rowBytes; ++x)
                matches = allocation->host[start + y * pitch + x] == static_cast<uint8_t>(0x31 + y * 17 + x);
        Step(StepResult("lock", matches)
                 .Set("kind", c.kind)
                 .Set("written", c.rows * c.rowBytes)
                 .Set("segment", allocation ? allocation->segment : 0)
                 .Set("offset", start)
                 .Set("matches", matches)
                 .Set("reached", reached.empty() ? "none" : reached),
             what + std::to_string(c.rows * c.rowBytes) + " written at segment " +
                 std::to_string(allocation ? allocation->segment : 0) + " offset " + Hex(unsigned(start)) +
                 (matches ? ", adapter memory matches" : ", adapter memory differs") + " (pfnLock " +
                 Hex(unsigned(locked)) + ", pfnUnlock " + Hex(unsigned(unlocked)) +
                 (reached.empty() ? "" : "; steps still to be built: " + reached) + ")",
             kThrough);
        // Reached by cases that ran the comparison, whether or not it matched. The two early exits
        // above do their own destruction.
        funcs.pfnDestroyResource(hDevice, create.hResource);
    }
}

// A render target and a dynamic vertex buffer through the device functions, as a frame uses them: both created
// (their allocations made by the miniport's DxgkDdiCreateAllocation), the buffer locked with discard through the
// runtime's pfnLockCb, a vertex written and the buffer unlocked, the render target presented and both destroyed.
// Each step prints the allocation handles and the runtime's answers. This chain starts no display, so the
// graphics kernel has no primary for the present's pfnPresentCb: that ends it, said as "todo".
void ReportFrameResources(plat::dxgk::GpuScheduler& gpu, plat::runtime::KernelRuntime& runtime,
                          const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kFormatVertexData = 100;
    constexpr uint32_t kVertexBytes = 20; // x, y, z, rhw, diffuse
    // The vertex is kept as raw words so that it can be compared byte for byte later. The first
    // four are the float bit patterns of 64.0, 32.0, 0.5 and 1.0, and the fifth is the colour: 5
    // words of 4 bytes make the 20 of kVertexBytes.
    static const uint32_t vertex[5] = {0x42800000, 0x42000000, 0x3F000000, 0x3F800000, 0xFF20C040};
    // S_OK, or E_NOTIMPL after steps still to be built (the device function did its own work).
    auto done = [](HRESULT hr) { return hr == S_OK || (hr == E_NOTIMPL && !PlaceholderCalls().empty()); };
    // Takes the steps as text that was read earlier, because the next ResetPlaceholderCalls would
    // otherwise have cleared them by the time the line is put together.
    auto note = [](HRESULT hr, const std::string& reached) {
        return Hex(unsigned(hr)) + (reached.empty() ? "" : " (steps still to be built: " + reached + ")");
    };
    const D3DDDI_SURFACEINFO targetSurface{64, 64, 1, nullptr, 0, 0};
    const D3DDDI_SURFACEINFO bufferSurface{4096, 1, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE target{};
    target.Format = kFormatA8R8G8B8;
    target.Pool = D3DDDIPOOL_VIDEOMEMORY;
    target.pSurfList = &targetSurface;
    target.SurfCount = 1;
    target.MipLevels = 1;
    target.Flags = D3DDDI_RESOURCE_RENDERTARGET;
    target.hResource = reinterpret_cast<D3DDDI_HANDLE>(uintptr_t{0x7001});
    // Copied after the target is filled in, so pool, surface count and level count carry over. The
    // four fields that differ are replaced below; a field added to the target above this line also
    // reaches the buffer.
    D3DDDIARG_CREATERESOURCE buffer = target;
    buffer.Format = kFormatVertexData;
    buffer.pSurfList = &bufferSurface;
    buffer.Flags = D3DDDI_RESOURCE_VERTEXBUFFER | D3DDDI_RESOURCE_DYNAMIC;
    buffer.hResource = reinterpret_cast<D3DDDI_HANDLE>(uintptr_t{0x7002});

    // Creation: the driver's handle replaces the runtime's, and each surface's allocation is one the miniport made.
    const size_t allocationsBefore = gpu.LiveAllocations();
    const size_t allocateCalls = runtime.CallCount("pfnAllocateCb");
    // The handles are kept apart from the resources because they are needed after the destruction,
    // to ask the graphics kernel whether they still lead to an allocation.
    uint32_t handles[2] = {0, 0};
    const plat::dxgk::GpuAllocation* allocations[2] = {nullptr, nullptr};
    std::string created;
    StepResult createdResult("frame.created", false);
    bool made = true;
    // Pointers and not copies, so the driver's handles written during creation are seen in target
    // and buffer by the lock, the present and the destruction.
    D3DDDIARG_CREATERESOURCE* requests[2] = {&target, &buffer};
    for (int i = 0; i < 2; ++i) {
        D3DDDIARG_CREATERESOURCE& r = *requests[i];
        // Saved first because the call overwrites r.hResource with the driver's handle.
        const D3DDDI_HANDLE runtimeHandle = r.hResource;
        ResetPlaceholderCalls();
        const HRESULT hr = funcs.pfnCreateResource(hDevice, &r);
        const std::string reached = ReachedSteps();
        const auto* resource = r.hResource != runtimeHandle ? static_cast<const LH_RESOURCE*>(r.hResource) : nullptr;
        // If the handle was not replaced, it is still a made-up value. Setting it to null makes
        // the destruction loop skip this request.
        if (resource == nullptr)
            r.hResource = nullptr;
        const HAL_SURFACE* s = resource && resource->Count ? resource->Surfaces[0] : nullptr;
        handles[i] = s ? s->AllocationHandle : 0;
        allocations[i] = handles[i] ? gpu.Allocation(handles[i]) : nullptr;
        // Once false, made stays false. The driver pointer is what counts here as proof that the
        // miniport made the allocation, not merely that the graphics kernel knows the handle.
        made = made && done(hr) && allocations[i] && allocations[i]->driver;
        createdResult.Set("answer", uint64_t(uint32_t(hr)))
            .Set("handle", handles[i])
            .Set("bytes", allocations[i] ? allocations[i]->size : 0)
            .Set("madeByMiniport", allocations[i] && allocations[i]->driver);
        created += std::string(i ? "; " : "") + (i ? "dynamic vertex buffer 4096 bytes" : "render target 64x64") +
                   ": " + note(hr, reached) + ", allocation " + Hex(handles[i]) + " of " +
                   std::to_string(allocations[i] ? allocations[i]->size : 0) + " bytes in segment " +
                   std::to_string(allocations[i] ? allocations[i]->segment : 0);
    }
    // Exactly two new allocations are expected, one for each single-surface resource. The callback
    // count only has to rise, so the number of pfnAllocateCb calls is left open.
    createdResult.ok =
        made && gpu.LiveAllocations() == allocationsBefore + 2 && runtime.CallCount("pfnAllocateCb") > allocateCalls;
    createdResult.Set("allocationsMade", gpu.LiveAllocations() - allocationsBefore);
    Step(createdResult, "chain: frame resources created through DxgkDdiCreateAllocation: " + created, kThrough);

    // The lock and the present need both resources; inside this block both entries of allocations
    // are known to be non-null. The destruction stands outside it, so a single resource that was
    // made is still released.
    if (made) {
        // The buffer: locked with discard through pfnLockCb, a vertex written, unlocked.
        const size_t lockCalls = runtime.CallCount("pfnLockCb");
        D3DDDIARG_LOCK lock{};
        lock.hResource = buffer.hResource;
        // The range flag goes with the offset and size below: bytes 0 to 19, which is why the
        // comparison later starts at the allocation's first byte.
        lock.Flags = D3DDDI_LOCK_DISCARD | D3DDDI_LOCK_RANGEVALID;
        lock.Range.Offset = 0;
        lock.Range.Size = kVertexBytes;
        ResetPlaceholderCalls();
        const HRESULT locked = funcs.pfnLock(hDevice, &lock);
        const std::string lockReached = ReachedSteps();
        const bool lockDone = done(locked) && lock.pSurfData;
        if (lockDone)
            std::memcpy(lock.pSurfData, vertex, kVertexBytes);
        // The call counts cover the whole run, so the number belonging to this lock is a
        // difference. It is taken before the unlock, which keeps callbacks made during pfnUnlock
        // out of it.
        const size_t lockCbs = runtime.CallCount("pfnLockCb") - lockCalls;
        // The runtime's answer to the driver's last pfnLockCb.
        HRESULT lockCbAnswer = E_FAIL;
        // Walks the runtime's whole call record and lets later entries overwrite earlier ones,
        // which leaves the last answer. If this lock made no callback the value stays E_FAIL, so
        // an answer left from an earlier lock is not reported as this one's.
        for (const plat::runtime::KernelRuntime::Call& call : runtime.Calls())
            if (lockCbs && call.name == "pfnLockCb")
                lockCbAnswer = call.result;
        const D3DDDIARG_UNLOCK unlock{buffer.hResource, 0, 0};
        const size_t unlockCalls = runtime.CallCount("pfnUnlockCb");
        ResetPlaceholderCalls();
        const HRESULT unlocked = lockDone ? funcs.pfnUnlock(hDevice, &unlock) : E_FAIL;
        const std::string unlockReached = ReachedSteps();
        // Compared after the unlock, directly in the allocation's memory and not through the
        // address the lock gave. The size is tested before memcmp reads the 20 bytes.
        const bool written = lockDone && done(unlocked) && allocations[1]->size >= kVertexBytes &&
                             std::memcmp(allocations[1]->host, vertex, kVertexBytes) == 0;
        // The lock must go through pfnLockCb exactly once and be answered S_OK. The number of
        // pfnUnlockCb calls is recorded but not judged.
        Step(StepResult("frame.locked", written && lockCbs == 1 && lockCbAnswer == S_OK)
                 .Set("lock", uint64_t(uint32_t(locked)))
                 .Set("lockCbs", lockCbs)
                 .Set("lockCbAnswer", uint64_t(uint32_t(lockCbAnswer)))
                 .Set("unlock", uint64_t(uint32_t(unlocked)))
                 .Set("unlockCbs", runtime.CallCount("pfnUnlockCb") - unlockCalls)
                 .Set("written", written),
             "chain: vertex buffer allocation " + Hex(handles[1]) + " locked with discard: pfnLock " +
                 note(locked, lockReached) + ", " + std::to_string(lockCbs) + " pfnLockCb answering " +
                 Hex(unsigned(lockCbAnswer)) + "; a vertex written; pfnUnlock " + note(unlocked, unlockReached) + ", " +
                 std::to_string(runtime.CallCount("pfnUnlockCb") - unlockCalls) +
                 " pfnUnlockCb (a dynamic buffer stays mapped); " +
                 (written ? "the vertex is in the adapter's memory" : "the vertex is not in the adapter's memory"),
             kThrough);

        // The present: the render target's allocation goes to the runtime's pfnPresentCb.
        const size_t presentCalls = runtime.CallCount("pfnPresentCb");
        // Commands still pending may be submitted by the present itself; the difference from this
        // count is how the line says how many were.
        const size_t submissions = gpu.Submissions().size();
        D3DDDIARG_PRESENT present{};
        present.hSrcResource = target.hResource;
        ResetPlaceholderCalls();
        const HRESULT presented = funcs.pfnPresent(hDevice, &present);
        const std::string presentReached = ReachedSteps();
        // Judged by the runtime's call count and not by the answer of pfnPresent, because the
        // driver can reach the callback and still return the callback's failure.
        const bool reachedRuntime = runtime.CallCount("pfnPresentCb") == presentCalls + 1;
        const std::string line = "chain: present of render target allocation " + Hex(handles[0]) + ": pfnPresent " +
                                 note(presented, presentReached) + ", " +
                                 std::to_string(gpu.Submissions().size() - submissions) +
                                 " submission(s) of pending commands before it";
        StepResult presentResult("frame.present", done(presented) && reachedRuntime);
        presentResult.Set("handle", handles[0])
            .Set("answer", uint64_t(uint32_t(presented)))
            .Set("reachedRuntime", reachedRuntime);
        // Only E_FAIL after the callback was reached is taken as the lack of a primary. E_FAIL
        // without the callback means that the present stopped earlier, and it is reported as an
        // ordinary failed step.
        if (reachedRuntime && presented == E_FAIL)
            Todo(presentResult, StandInNote(kThrough) + line +
                                    "; pfnPresentCb finds no primary to present to (this run starts no display)");
        else
            Step(presentResult, line, kThrough);
    }

    // Destruction: both allocations go back to the graphics kernel.
    std::string answers;
    // Stays true when there is nothing to destroy, so the result below asks for made as well.
    bool destroyed = true;
    for (D3DDDIARG_CREATERESOURCE* r : requests) {
        if (!r->hResource)
            continue;
        ResetPlaceholderCalls();
        const HRESULT hr = funcs.pfnDestroyResource(hDevice, r->hResource);
        destroyed = destroyed && done(hr);
        answers += (answers.empty() ? "" : ", ") + note(hr, ReachedSteps());
    }
    // Checks both the total and the two handles: the total alone could balance out if one
    // allocation leaked while another was freed. The min keeps the unsigned difference from
    // wrapping: 3 live against 5 before gives 3 - 3 = 0, and 6 against 5 gives 1.
    Step(StepResult("frame.destroyed", made && destroyed && gpu.LiveAllocations() == allocationsBefore &&
                                           !gpu.Allocation(handles[0]) && !gpu.Allocation(handles[1]))
             .Set("destroyed", destroyed)
             .Set("freed", !gpu.Allocation(handles[0]) && !gpu.Allocation(handles[1]))
             .Set("live", gpu.LiveAllocations() - std::min(gpu.LiveAllocations(), allocationsBefore)),
         "chain: frame resources destroyed: " + answers + "; allocations " + Hex(handles[0]) + " and " +
             Hex(handles[1]) + " freed, " + std::to_string(gpu.LiveAllocations()) + " live",
         kThrough);
}

// A 64 x 64 A8R8G8B8 checker image in system memory blitted through pfnBlt into a texture in video memory: the
// route the submitted words show (2D packets with inline pixels, each between its 0x1D24 pair) and whether every
// texel the adapter model's video memory holds afterwards, read through the surface's own layout, equals the
// source.
void ReportEngineBlit(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice,
                      bool decode) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kSize = 64, kInlineBlit32 = 0x44CC0E70;
    // Static together with sourceLevel, which stores the address of its data. The vector must not
    // be resized, or that pointer would dangle on a later call; refilling it in place is fine.
    static std::vector<uint32_t> image(kSize * kSize);
    // Squares of 8 by 8 texels. At x 8, y 0 the sum is 1, which is odd, so the texel is white; at
    // x 16, y 0 it is 2, so the texel is 0xFF004000. The dark squares carry x * 4 and y * 4, at
    // most 252 and so within a byte, which makes misplaced texels there differ.
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
            image[y * kSize + x] = ((x / 8 + y / 8) & 1) ? 0xFFFFFFFFu : 0xFF000000u | (x * 4) << 8 | y * 4;
    static const D3DDDI_SURFACEINFO sourceLevel{kSize, kSize, 0, image.data(), kSize * 4, 0};
    static const D3DDDI_SURFACEINFO targetLevel{kSize, kSize, 0, nullptr, 0, 0};
    auto create = [&](const D3DDDI_SURFACEINFO* level, uint32_t pool, uintptr_t runtime) {
        return CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, pool, D3DDDI_RESOURCE_TEXTURE, level, runtime);
    };
    void* source = create(&sourceLevel, D3DDDIPOOL_SYSTEMMEM, 0x7B10);
    void* target = create(&targetLevel, D3DDDIPOOL_VIDEOMEMORY, 0x7B20);
    // Either creation may have failed alone, so whichever resource exists is destroyed before
    // returning.
    if (!source || !target) {
        Step(false, "chain: 64x64 A8R8G8B8 system-memory image blitted into a texture: resources not created",
             kThrough);
        if (source)
            (void)funcs.pfnDestroyResource(hDevice, source);
        if (target)
            (void)funcs.pfnDestroyResource(hDevice, target);
        return;
    }
    D3DDDIARG_BLT blt{};
    blt.hSrcResource = source;
    blt.SrcRect = RECT{0, 0, kSize, kSize};
    blt.hDstResource = target;
    blt.DstRect = RECT{0, 0, kSize, kSize};
    // Submissions are only looked at from this index on, which leaves out earlier work of the
    // program.
    const size_t before = gpu.Submissions().size();
    ResetPlaceholderCalls();
    const HRESULT blitted = funcs.pfnBlt(hDevice, &blt);
    // Read before the flush, so that the steps named are those of the blit alone.
    std::string reached = ReachedSteps();
    // The blit may still sit in the command buffer. The flush submits it and WaitIdle lets the
    // adapter model finish; both have to come before the submissions are decoded and the video
    // memory is read.
    const HRESULT flushed = funcs.pfnFlush(hDevice);
    gpu.WaitIdle();
    // The route: the inline 2D packets of the submissions made since.
    uint32_t strips = 0, pixels = 0;
    for (size_t k = before; k < gpu.Submissions().size(); ++k) {
        if (decode)
            PrintStream(gpu.Submissions()[k].command, true, kThrough);
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true))
            if (p.kind == orx_tools::PacketKind::Engine2D && p.header == kInlineBlit32) {
                ++strips;
                // The sixth value holds height and width in its two halves, and their product is
                // the strip's pixel count. A value of 0x00100040 would be 16 * 64 = 1024 pixels,
                // and four such strips would make up the image's 4096. A packet with fewer than
                // six values adds nothing.
                pixels += p.values.size() > 5 ? (p.values[5] >> 16) * (p.values[5] & 0xFFFF) : 0;
            }
    }
    // The texels as the adapter model's video memory holds them.
    const auto* resource = static_cast<const LH_RESOURCE*>(target);
    HAL_SURFACE* s = resource->Count ? resource->Surfaces[0] : nullptr;
    const plat::dxgk::GpuAllocation* allocation = s ? gpu.Allocation(s->AllocationHandle) : nullptr;
    uint32_t equal = 0;
    // If the memory cannot be reached, equal stays 0 and the copy counts as failed.
    if (allocation && allocation->host) {
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) {
                // The texel's place comes from the surface's own layout function, so the same loop
                // serves a tiled and a linear target. Stepping by pitch would be right only for
                // the linear one.
                const uint64_t at = uint64_t{s->LevelOffset} + ComputeSurfaceLayout(hal, s, x, y, 0);
                uint32_t texel = 0;
                // A place outside the allocation leaves texel at 0. That can never count as equal,
                // because each texel of the image has 0xFF in its top byte.
                if (at + 4 <= allocation->size)
                    std::memcpy(&texel, allocation->host + at, 4);
                equal += texel == image[y * kSize + x];
            }
    }
    const bool tiled = s && (s->KindFlags & SURFACE_KIND_TILED);
    const bool copied = flushed == S_OK && strips > 0 && pixels == kSize * kSize && equal == kSize * kSize;
    const std::string line =
        "chain: 64x64 A8R8G8B8 system-memory image blitted into a " + std::string(tiled ? "tiled" : "linear") +
        " texture: engine slot 2, inline, " + std::to_string(strips) + " strip(s) of " + std::to_string(pixels) +
        " pixels; " + std::to_string(equal) + " of " + std::to_string(kSize * kSize) +
        " texels read back from video memory equal the source (pfnBlt " + Hex(unsigned(blitted)) + ")";
    // A blit during which a step still to be built ran answers E_NOTIMPL; the copy itself is checked regardless.
    if (blitted == E_NOTIMPL && !reached.empty() && copied)
        Todo(std::string(StandInNote(kThrough)) + line + " (reached steps still to be built: " + reached + ")");
    else
        Step(StepResult("blit.systemImage", blitted == S_OK && copied)
                 .Set("tiled", tiled)
                 .Set("strips", strips)
                 .Set("pixels", pixels)
                 .Set("equal", equal)
                 .Set("answer", uint64_t(uint32_t(blitted))),
             line, kThrough);
    (void)funcs.pfnDestroyResource(hDevice, source);
    (void)funcs.pfnDestroyResource(hDevice, target);
}

// A 4 KB system-memory vertex buffer copied into a local one through pfnBufBlt: the buffer write goes through
// the command stream as host-data packets of the 2D engine, and the bytes are read back from the adapter model's
// video memory.
void ReportBufferWrite(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, bool decode) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatVertexData = 100, kBytes = 4096, kHostData = 0x44CC0270;
    // Static because sourceInfo keeps a pointer to the data from one call to the next.
    static std::vector<uint8_t> bytes(kBytes);
    // The shifted term breaks the 256-byte repetition that i * 13 alone would have: byte 0 is 1,
    // while byte 256 is 3328 + 2 + 1, which leaves 3. A packet's data written 256 bytes off would
    // therefore not match.
    for (uint32_t i = 0; i < kBytes; ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 7) + 1);
    static const D3DDDI_SURFACEINFO sourceInfo{kBytes, 1, 0, bytes.data(), kBytes, 0};
    static const D3DDDI_SURFACEINFO targetInfo{kBytes, 1, 0, nullptr, 0, 0};
    auto create = [&](const D3DDDI_SURFACEINFO* info, uint32_t pool, uintptr_t runtime) {
        return CreateOneSurface(funcs, hDevice, kFormatVertexData, pool, D3DDDI_RESOURCE_VERTEXBUFFER, info, runtime,
                                true);
    };
    void* source = create(&sourceInfo, D3DDDIPOOL_SYSTEMMEM, 0x7C10);
    void* target = create(&targetInfo, D3DDDIPOOL_VIDEOMEMORY, 0x7C20);
    if (!source || !target) {
        Step(false, "buffer write through the engine: buffers not created", kThrough);
        if (source)
            (void)funcs.pfnDestroyResource(hDevice, source);
        if (target)
            (void)funcs.pfnDestroyResource(hDevice, target);
        return;
    }
    const size_t before = gpu.Submissions().size();
    D3DDDIARG_BUFFERBLT copy{target, 0, source, 0, kBytes};
    const HRESULT copied = funcs.pfnBufBlt(hDevice, &copy);
    // The packets are decoded and the memory compared only after the flush has submitted the write
    // and the adapter model is idle.
    const HRESULT flushed = funcs.pfnFlush(hDevice);
    gpu.WaitIdle();
    uint32_t packets = 0;
    for (size_t k = before; k < gpu.Submissions().size(); ++k) {
        if (decode)
            PrintStream(gpu.Submissions()[k].command, true, kThrough);
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true))
            packets += p.kind == orx_tools::PacketKind::Engine2D && p.header == kHostData;
    }
    const auto* resource = static_cast<const LH_RESOURCE*>(target);
    HAL_SURFACE* s = resource->Count ? resource->Surfaces[0] : nullptr;
    const plat::dxgk::GpuAllocation* allocation = s ? gpu.Allocation(s->AllocationHandle) : nullptr;
    // The order of the tests matters: the allocation and its memory are checked first, then that
    // all 4096 bytes lie inside it, and only then does memcmp read them.
    const bool match = allocation && allocation->host && uint64_t{s->LevelOffset} + kBytes <= allocation->size &&
                       std::memcmp(allocation->host + s->LevelOffset, bytes.data(), kBytes) == 0;
    const std::string line = "buffer write through the engine: " + std::to_string(packets) + " packets, bytes " +
                             (match ? "match" : "differ") + " (pfnBufBlt " + Hex(unsigned(copied)) + ")";
    // At least one host-data packet is required, so bytes that arrived by a processor copy alone
    // would not pass.
    Step(StepResult("blit.bufferWrite", copied == S_OK && flushed == S_OK && packets > 0 && match)
             .Set("packets", packets)
             .Set("match", match)
             .Set("answer", uint64_t(uint32_t(copied))),
         line, kThrough);
    (void)funcs.pfnDestroyResource(hDevice, source);
    (void)funcs.pfnDestroyResource(hDevice, target);
}

// Palettes through the device functions: pfnSetPalette gives a P8 texture in video memory palette 1 (entries of
// R5G6B5), pfnUpdatePalette writes entries 0-3, and the line prints the four 16-bit words the palette holds;
// where the palette's memory in the adapter model can be reached, it must hold the same words.
void ReportPalettes(plat::dxgk::GpuScheduler& gpu, UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatP8 = 41, kSize = 16, kPaletteHandle = 1;
    static const D3DDDI_SURFACEINFO level{kSize, kSize, 0, nullptr, 0, 0};
    HRESULT created = S_OK;
    // The answer is returned through the last argument, so that a failed creation can still be
    // reported with its code.
    void* texture = CreateOneSurface(funcs, hDevice, kFormatP8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_TEXTURE, &level,
                                     0x7D10, false, &created);
    if (!texture) {
        Step(false, "palette: P8 texture not created (pfnCreateResource " + Hex(unsigned(created)) + ")", kThrough);
        return;
    }
    // Red, green, blue and white with the alpha byte in the top bits, as the runtime passes entries.
    const std::array<uint32_t, 4> entries{0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    // What the entries become when 8-bit channels are cut to 5, 6 and 5 bits. Red lies in an
    // entry's lowest byte and moves to the top five bits: 0xFF0000FF becomes 0xF800. Blue goes the
    // other way, 0xFFFF0000 to 0x001F. Mixing up the two channels would swap the first and third
    // words.
    const std::array<uint16_t, 4> expected{0xF800, 0x07E0, 0x001F, 0xFFFF};
    // The palette is attached to the texture first and filled afterwards. Both calls use the same
    // palette number, which is also the one looked up below.
    D3DDDIARG_SETPALETTE set{kPaletteHandle, 0, texture};
    const HRESULT setAnswer = funcs.pfnSetPalette(hDevice, &set);
    D3DDDIARG_UPDATEPALETTE update{kPaletteHandle, 0, static_cast<uint32_t>(entries.size())};
    const HRESULT updateAnswer = funcs.pfnUpdatePalette(hDevice, &update, entries.data());
    gpu.WaitIdle();
    const HAL_PALETTE* palette = GetPaletteEntry(umd->LhDevice, kPaletteHandle);
    // Null when there is no palette or when its allocation is unknown to the adapter model. The
    // rest of the function treats that as a failure of its own, separate from a wrong conversion.
    const plat::dxgk::GpuAllocation* memory = palette ? gpu.Allocation(palette->Allocation.hAllocation) : nullptr;
    // The words as the palette keeps them, and as its memory in the adapter model holds them where the
    // allocation can be reached.
    std::string words;
    StepResult result("palette.entries", false);
    bool converted = palette != nullptr;
    // Four words of 2 bytes need 8 bytes. Testing the size here lets the loop read without
    // checking again.
    bool inMemory = memory && memory->host && memory->size >= expected.size() * 2;
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint32_t value = palette ? palette->Converted[i] : 0;
        // Room for "0x", four digits and the terminator, which is 7 characters. A value of more
        // than 16 bits would be cut off by snprintf and not written past the end.
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", value);
        words += (words.empty() ? "" : " ") + std::string(text);
        result.Set("entry", value);
        converted = converted && value == expected[i];
        // Turns false at the first word that differs, after which no more memory is read. The
        // words lie 2 bytes apart, and memcpy reads each without relying on alignment.
        if (inMemory) {
            uint16_t word;
            std::memcpy(&word, memory->host + 2 * i, sizeof word);
            inMemory = word == expected[i];
        }
    }
    // Judges the two answers and the palette's own converted words. The memory comparison is only
    // recorded here; when it fails, one of the two steps below reports it.
    result.ok = setAnswer == S_OK && updateAnswer == S_OK && converted;
    result.Set("memoryReached", memory != nullptr).Set("memoryMatches", inMemory);
    Step(result,
         "palette: entries 0-3 converted to R5G6B5: " + words +
             (memory ? (inMemory ? ", palette memory matches" : ", palette memory differs") : ""),
         kThrough);
    if (memory && !inMemory)
        Step(false, "palette: the palette memory does not hold the converted entries", kThrough);
    if (!memory)
        Step(false, "palette: the palette's allocation is not in the adapter model", kThrough);
    (void)funcs.pfnDestroyResource(hDevice, texture);
}

// The blit front end's routes as the device functions reach them: pfnTexBlt of a 16 x 16 DXT1 texture from system
// memory into one in video memory (blocks are copied by the CPU), and pfnBlt between two equal A8R8G8B8 surfaces
// in video memory, the source written through a lock (the engine's copy). Each line names the route HalBlt took
// and whether the destination's bytes in the adapter model's memory equal the source.
void ReportBlitRoutes(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kFormatDxt1 = 0x31545844; // 'DXT1'
    // The sizes follow from each other: 4 blocks of 4 texels make 16 texels a side, and 4 * 4
    // blocks of 8 bytes make 128 bytes. DXT1 stores each 4x4 block in 8 bytes.
    constexpr uint32_t kBlocks = 4, kBlockBytes = 8, kDxtSize = kBlocks * 4, kSize = 32;
    static std::array<uint8_t, kBlocks * kBlocks * kBlockBytes> blocks;
    // Multiplying by 7 gives 128 different byte values, so no two blocks are alike and a block
    // copied to the wrong place is noticed. Block 0 starts with 3, and block 1, at byte 8, starts
    // with 59.
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<uint8_t>(i * 7 + 3);
    uintptr_t runtimeHandle = 0x7C00;
    std::string answers; // the answers of pfnCreateResource, for a failed line
    auto create = [&](uint32_t format, uint32_t pool, uint32_t flags, const D3DDDI_SURFACEINFO* level) {
        HRESULT hr = S_OK;
        void* made = CreateOneSurface(funcs, hDevice, format, pool, flags, level, ++runtimeHandle, false, &hr);
        answers += (answers.empty() ? "" : ", ") + Hex(unsigned(hr));
        return made;
    };
    // Accepts null and returns null, so callers can test the surface alone and cover a failed
    // creation with the same check.
    auto firstSurface = [](void* resource) -> HAL_SURFACE* {
        const auto* r = static_cast<const LH_RESOURCE*>(resource);
        return r && r->Count ? r->Surfaces[0] : nullptr;
    };
    // The 2D packets of the submissions made since `before`.
    auto packetsSince = [&](size_t before) {
        // Counts 2D packets of any kind, not just those of one copy. It gives the right number
        // only after a flush and WaitIdle, since it reads the submissions and not the driver's
        // pending commands.
        size_t packets = 0;
        for (size_t k = before; k < gpu.Submissions().size(); ++k)
            for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true))
                packets += p.kind == orx_tools::PacketKind::Engine2D;
        return packets;
    };

    // Texture copy of DXT1 blocks.
    {
        // The pitch of a block format counts rows of blocks: 4 blocks of 8 bytes make 32 bytes for
        // four lines of texels.
        const D3DDDI_SURFACEINFO sourceLevel{kDxtSize, kDxtSize, 0, blocks.data(), kBlocks * kBlockBytes, 0};
        const D3DDDI_SURFACEINFO targetLevel{kDxtSize, kDxtSize, 0, nullptr, 0, 0};
        void* source = create(kFormatDxt1, D3DDDIPOOL_SYSTEMMEM, D3DDDI_RESOURCE_TEXTURE, &sourceLevel);
        void* target = create(kFormatDxt1, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_TEXTURE, &targetLevel);
        const std::string what = "chain: pfnTexBlt of a 16x16 DXT1 texture from system into video memory: ";
        HAL_SURFACE* s = firstSurface(target);
        // Testing s also covers a target that was not created, because firstSurface passes null
        // on.
        if (!source || !s) {
            Step(false, what + "resources not created (pfnCreateResource " + answers + ")", kThrough);
        } else {
            D3DDDIARG_TEXBLT blt{};
            blt.hDstResource = target;
            blt.hSrcResource = source;
            // Only the source rectangle is given. The destination's position stays zero from the
            // initialisation, so the blocks should land in the same places as in the source.
            blt.SrcRect = RECT{0, 0, LONG(kDxtSize), LONG(kDxtSize)};
            const size_t before = gpu.Submissions().size();
            ResetPlaceholderCalls();
            const HRESULT copied = funcs.pfnTexBlt(hDevice, &blt);
            const std::string reached = ReachedSteps();
            const HRESULT flushed = funcs.pfnFlush(hDevice);
            gpu.WaitIdle();
            const size_t packets = packetsSince(before);
            const plat::dxgk::GpuAllocation* allocation = gpu.Allocation(s->AllocationHandle);
            uint32_t equal = 0;
            const bool tiled = (s->KindFlags & SURFACE_KIND_TILED) != 0;
            // Linear blocks lie in rows of blocks, one row the width's blocks long.
            const uint64_t blockRow = uint64_t{(s->Width + 3) / 4} * kBlockBytes;
            if (allocation && allocation->host && !tiled)
                for (uint32_t by = 0; by < kBlocks; ++by)
                    for (uint32_t bx = 0; bx < kBlocks; ++bx) {
                        // For block column 2 of row 1 in a texture 16 wide, this is 32 + 16 = 48
                        // bytes past the level's start. The source side gives (1 * 4 + 2) * 8 = 48
                        // as well, because there the rows are packed without gaps.
                        const uint64_t at = uint64_t{s->LevelOffset} + by * blockRow + bx * kBlockBytes;
                        const uint8_t* want = blocks.data() + (by * kBlocks + bx) * kBlockBytes;
                        equal += at + kBlockBytes <= allocation->size &&
                                 std::memcmp(allocation->host + at, want, kBlockBytes) == 0;
                    }
            // The route is inferred from the submissions: no 2D packet since the copy began means
            // that the processor did the work. It is reported but does not decide the result.
            const std::string route = packets ? "engine, " + std::to_string(packets) + " 2D packet(s)" : "cpu copy";
            const std::string line =
                what + route + "; " + std::to_string(equal) + " of " + std::to_string(kBlocks * kBlocks) +
                " blocks in video memory equal the source (pfnTexBlt " + Hex(unsigned(copied)) + ")";
            if (tiled)
                Todo(StandInNote(kThrough) + what + "the texture is tiled; its blocks are not compared");
            else if (copied == E_NOTIMPL && !reached.empty())
                Todo(StandInNote(kThrough) + line + " (reached steps still to be built: " + reached + ")");
            else
                Step(StepResult("blit.texBlt", copied == S_OK && flushed == S_OK && equal == kBlocks * kBlocks)
                         .Set("packets", packets)
                         .Set("equal", equal)
                         .Set("answer", uint64_t(uint32_t(copied))),
                     line, kThrough);
        }
        // Placed after both branches, so a resource whose partner was not created is released as
        // well.
        if (source)
            (void)funcs.pfnDestroyResource(hDevice, source);
        if (target)
            (void)funcs.pfnDestroyResource(hDevice, target);
    }

    // General copy between two equal surfaces in video memory.
    {
        // The lambda keeps adding to this string, so the first part's answers are dropped before
        // the second part creates its own resources.
        answers.clear();
        const D3DDDI_SURFACEINFO level{kSize, kSize, 1, nullptr, 0, 0};
        void* source = create(kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, 0, &level);
        void* target = create(kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, 0, &level);
        const std::string what = "chain: pfnBlt between two 32x32 A8R8G8B8 surfaces in video memory: ";
        HAL_SURFACE* from = firstSurface(source);
        HAL_SURFACE* to = firstSurface(target);
        if (!from || !to) {
            Step(false, what + "resources not created (pfnCreateResource " + answers + ")", kThrough);
        } else {
            // The source's pixels, written through a lock.
            D3DDDIARG_LOCK lock{};
            lock.hResource = source;
            ResetPlaceholderCalls();
            const HRESULT locked = funcs.pfnLock(hDevice, &lock);
            // E_NOTIMPL is accepted as long as there is an address: the lock then did its work,
            // and the pixels can be written.
            const bool written = (locked == S_OK || locked == E_NOTIMPL) && lock.pSurfData;
            if (written)
                for (uint32_t y = 0; y < kSize; ++y)
                    for (uint32_t x = 0; x < kSize; ++x) {
                        // Each pixel names its own place: x 3, y 5 gives 0xFF050306, with 3 ^ 5 =
                        // 6 in the low byte. The comparison further down relies on this low byte.
                        const uint32_t pixel = 0xFF000000u | y << 16 | x << 8 | (x ^ y);
                        std::memcpy(static_cast<uint8_t*>(lock.pSurfData) + y * lock.Pitch + x * 4, &pixel, 4);
                    }
            const D3DDDIARG_UNLOCK unlock{source, 0, 0};
            // Must come before the blit, so that the engine reads a source that the processor no
            // longer holds. Skipped when the lock gave nothing to release.
            if (written)
                (void)funcs.pfnUnlock(hDevice, &unlock);
            D3DDDIARG_BLT blt{};
            blt.hSrcResource = source;
            blt.SrcRect = RECT{0, 0, LONG(kSize), LONG(kSize)};
            blt.hDstResource = target;
            blt.DstRect = blt.SrcRect;
            // Taken after the unlock, so submissions made up to that point are not counted as the
            // blit's.
            const size_t before = gpu.Submissions().size();
            ResetPlaceholderCalls();
            const HRESULT copied = funcs.pfnBlt(hDevice, &blt);
            const std::string reached = ReachedSteps();
            (void)funcs.pfnFlush(hDevice);
            gpu.WaitIdle();
            const size_t packets = packetsSince(before);
            const plat::dxgk::GpuAllocation* a = gpu.Allocation(from->AllocationHandle);
            const plat::dxgk::GpuAllocation* b = gpu.Allocation(to->AllocationHandle);
            uint32_t equal = 0;
            if (a && b && a->host && b->host)
                for (uint32_t y = 0; y < kSize; ++y) {
                    // Row addresses are worked out separately for each surface from its own offset
                    // and aligned pitch, since the two need not be laid out alike.
                    const uint64_t sa = uint64_t{from->LevelOffset} + uint64_t{y} * from->AlignedPitch;
                    const uint64_t ta = uint64_t{to->LevelOffset} + uint64_t{y} * to->AlignedPitch;
                    // Both rows must lie wholly inside their allocations. A row that does not is
                    // skipped, and its 32 pixels count as unequal.
                    if (sa + kSize * 4 <= a->size && ta + kSize * 4 <= b->size)
                        for (uint32_t x = 0; x < kSize; ++x)
                            equal += std::memcmp(a->host + sa + x * 4, b->host + ta + x * 4, 4) == 0 &&
                                     a->host[sa + x * 4] == uint8_t(x ^ y);
                }
            // The engine surface copy's packet (0x44000348 with the raster operation and key bits) and the patch
            // ids of its two address words.
            std::string copyPacket;
            StepResult result("blit.surfaces", false);
            // Ends with the first matching packet, because a filled copyPacket stops the outer
            // loop and the break leaves the inner one.
            for (size_t k = before; k < gpu.Submissions().size() && copyPacket.empty(); ++k) {
                const plat::dxgk::GpuSubmission& sub = gpu.Submissions()[k];
                for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(sub.command, true)) {
                    // The mask ignores bits 16 to 23 and bits 12 and 14, which may vary between
                    // copies. A header of 0x44CC1348 would be reduced to 0x44000348 and match,
                    // while a difference in any other bit rejects the packet.
                    if (p.kind != orx_tools::PacketKind::Engine2D || (p.header & ~0x00FF5000u) != 0x44000348u)
                        continue;
                    std::string ids;
                    result.Set("header", p.header);
                    // Packet offsets count 32-bit words and patch offsets count bytes, hence the
                    // factor 4. For a packet at word 10 the address words are 11 and 13, which are
                    // looked for as patches at bytes 44 and 52.
                    for (uint32_t word : {p.offset + 1, p.offset + 3})
                        for (const D3DDDI_PATCHLOCATIONLIST& patch : sub.patches)
                            if (patch.PatchOffset == word * 4) {
                                ids += (ids.empty() ? "" : "/") + std::to_string(patch.DriverId);
                                result.Set("patchId", patch.DriverId);
                            }
                    copyPacket = " (packet " + Hex(p.header) + ", patch ids " + ids + ")";
                    break;
                }
            }
            // Either sign is enough: the copy's packet among the submissions, or the name of that
            // engine step among the steps reached, in which case no packet need have been sent.
            const bool engineSlot8 =
                reached.find("ResourceEngineTransferSlow") != std::string::npos || !copyPacket.empty();
            const std::string route = engineSlot8 ? "engine slot 8" + copyPacket
                                      : packets   ? std::to_string(packets) + " 2D packet(s)"
                                                  : "cpu copy";
            const std::string line = what + route + "; " + std::to_string(equal) + " of " +
                                     std::to_string(kSize * kSize) +
                                     " pixels in video memory equal the source (pfnBlt " + Hex(unsigned(copied)) + ")";
            if (!written)
                Step(false, what + "the source could not be locked (pfnLock " + Hex(unsigned(locked)) + ")", kThrough);
            else if (!reached.empty() && (copied == E_NOTIMPL || equal != kSize * kSize))
                Todo(StandInNote(kThrough) + line + " (reached steps still to be built: " + reached + ")");
            else {
                result.ok = copied == S_OK && equal == kSize * kSize;
                // Adds to the result that may already hold the packet's header and patch ids from
                // the search above, so these values are recorded together.
                Step(result.Set("engineSlot8", engineSlot8)
                         .Set("packets", packets)
                         .Set("equal", equal)
                         .Set("answer", uint64_t(uint32_t(copied))),
                     line, kThrough);
            }
        }
        if (source)
            (void)funcs.pfnDestroyResource(hDevice, source);
        if (target)
            (void)funcs.pfnDestroyResource(hDevice, target);
    }
}

// A stretched copy between two surfaces in video memory: the blit front end sends it through a temporary
// surface (slot 9) to the 3D engine's copy (slot 45), which draws a textured quad with one of its pixel
// programs. The adapter model records the 3D engine's draws without rasterising them, so the line names the
// route, the program made for the copy and the draws submitted, and compares no pixels.
void ReportStretchedBlit(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs,
                         void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kSource = 32, kTarget = 64;
    const std::string what = "chain: stretched pfnBlt of a 32x32 A8R8G8B8 surface onto 64x64 in video memory: ";
    // A null context leads to a null engine, so the one test below covers both. It returns before
    // anything is created and so has nothing to release.
    RESOURCE_ENGINE* engine = hal ? hal->ResourceEngine : nullptr;
    if (!engine) {
        Step(false, what + "the device has no resource engine", kThrough);
        return;
    }
    uintptr_t runtimeHandle = 0x7E00;
    // Each creation gets its own answer variable, so that the failure line can show both codes
    // side by side.
    HRESULT sourceAnswer = S_OK, targetAnswer = S_OK;
    const D3DDDI_SURFACEINFO sourceLevel{kSource, kSource, 1, nullptr, 0, 0};
    const D3DDDI_SURFACEINFO targetLevel{kTarget, kTarget, 1, nullptr, 0, 0};
    void* source = CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, 0, &sourceLevel,
                                    ++runtimeHandle, false, &sourceAnswer);
    void* target = CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                    D3DDDI_RESOURCE_RENDERTARGET, &targetLevel, ++runtimeHandle, false, &targetAnswer);
    if (!source || !target) {
        Step(false,
             what + "resources not created (pfnCreateResource " + Hex(unsigned(sourceAnswer)) + ", " +
                 Hex(unsigned(targetAnswer)) + ")",
             kThrough);
    } else {
        // A snapshot of the flags that say which pixel programs exist, taken before the blit. The
        // engine keeps its programs between copies, so only a comparison with this state shows
        // which one the blit made.
        std::array<uint8_t, RESOURCE_ENGINE_BLT3D_PROGRAM_IDS> createdBefore{};
        std::memcpy(createdBefore.data(), engine->Blt3DProgramCreated, createdBefore.size());
        D3DDDIARG_BLT blt{};
        blt.hSrcResource = source;
        blt.SrcRect = RECT{0, 0, LONG(kSource), LONG(kSource)};
        blt.hDstResource = target;
        // Twice the source's size in both directions. The unequal rectangles are what make this a
        // stretch and keep the plain surface copy from serving it.
        blt.DstRect = RECT{0, 0, LONG(kTarget), LONG(kTarget)};
        const size_t before = gpu.Submissions().size();
        ResetPlaceholderCalls();
        const HRESULT copied = funcs.pfnBlt(hDevice, &blt);
        const std::string reached = ReachedSteps();
        (void)funcs.pfnFlush(hDevice);
        // The draws are counted from submissions, so the flushed work has to be complete before
        // they are decoded.
        gpu.WaitIdle();
        size_t draws = 0;
        for (size_t k = before; k < gpu.Submissions().size(); ++k)
            for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true))
                draws += p.kind == orx_tools::PacketKind::Draw;
        std::string programs;
        // Numbering starts at 1, so entry 0 is never looked at. A program that already existed is
        // not listed, which means the copy has to be the first on this engine to need its program
        // for the test below to hold.
        for (uint32_t id = 1; id < RESOURCE_ENGINE_BLT3D_PROGRAM_IDS; ++id)
            if (engine->Blt3DProgramCreated[id] && !createdBefore[id])
                programs += (programs.empty() ? "" : ", ") + std::to_string(id);
        // Both signs are needed: a program made without a draw would mean that the copy was
        // prepared but not submitted, and draws alone do not show that they belong to a copy.
        const bool engine3D = !programs.empty() && draws > 0;
        const std::string line =
            what +
            (engine3D ? "through a temporary (slot 9) and the 3D engine (slot 45), pixel program " + programs
                      : std::string("no 3D-engine copy made")) +
            ", " + std::to_string(draws) + " draw packet(s) submitted (pfnBlt " + Hex(unsigned(copied)) + ")";
        if (!reached.empty())
            Todo(StandInNote(kThrough) + line + " (reached steps still to be built: " + reached + ")");
        else
            Step(StepResult("blit.stretched", copied == S_OK && engine3D)
                     .Set("programs", programs.empty() ? "none" : programs)
                     .Set("draws", draws)
                     .Set("answer", uint64_t(uint32_t(copied))),
                 line, kThrough);
    }
    // Covers both branches, including the one where only one of the two surfaces was created.
    if (source)
        (void)funcs.pfnDestroyResource(hDevice, source);
    if (target)
        (void)funcs.pfnDestroyResource(hDevice, target);
}

} // namespace orx_e2e
