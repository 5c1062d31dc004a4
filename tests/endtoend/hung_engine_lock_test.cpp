// An application's locks while the engine hangs, through the loaded modules' device functions: a lock that may
// not wait is told the surface is still being drawn (D3DERR_WASSTILLDRAWING) and comes back at once; a lock that
// waits ends, once the graphics kernel gives the engine up, with the device lost (D3DDDIERR_DEVICEREMOVED, which
// the Direct3D 9 runtime reports as D3DERR_DEVICELOST), never with an answer that tells of memory; after the
// kernel's timeout recovery the same surface locks, and the device draws and its work completes.
#include <gtest/gtest.h>

#include <memory>

#include "orx_build_paths.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_lock.h"
#include "tools/lib/loaded_session.h"

namespace {

using orx_tools::loaded_run::ClearTarget;
using orx_tools::loaded_run::DrawTriangle;

TEST(HungEngineLock, NoWaitThenLostThenRecoveredAndDrawing) {
    orx_tools::loaded_run::Session session(ORX_MODULE_DIR);
    ASSERT_TRUE(session.Ok());
    auto& d = session.Driver();
    plat::dxgk::GpuScheduler& gpu = session.Gpu();
    ASSERT_EQ(gpu.WaitIdle(), STATUS_SUCCESS);

    // The engine hangs while the target's clear is on its way.
    gpu.Engine().Halt();
    ASSERT_EQ(ClearTarget(d), S_OK);
    ASSERT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
    const ULONG hung = gpu.LastSubmittedFence();
    ASSERT_FALSE(gpu.FenceDone(hung));

    struct Step {
        const char* name;
        uint32_t flags;
        HRESULT answer;
    };
    const Step whileHung[] = {
        {"a lock that may not wait", D3DDDI_LOCK_DONOTWAIT, D3DERR_WASSTILLDRAWING},
        {"a read-only lock that may not wait", D3DDDI_LOCK_DONOTWAIT | D3DDDI_LOCK_READONLY, D3DERR_WASSTILLDRAWING},
        {"a lock that waits", 0, D3DDDIERR_DEVICEREMOVED},
    };
    for (const Step& step : whileHung) {
        SCOPED_TRACE(step.name);
        D3DDDIARG_LOCK lock{};
        lock.hResource = session.Target();
        lock.Flags = step.flags;
        EXPECT_EQ(d.funcs.pfnLock(d.handle, &lock), step.answer);
        EXPECT_EQ(lock.pSurfData, nullptr) << "a refused lock hands out no address";
    }
    ASSERT_TRUE(gpu.LastHang().has_value()) << "the waiting lock met the hang";

    // The kernel's timeout recovery: the engine runs again, the lost work is retired.
    ASSERT_EQ(gpu.RecoverFromTimeout(), STATUS_SUCCESS);
    ASSERT_TRUE(gpu.FenceDone(hung));
    for (const uint32_t flags : {uint32_t{D3DDDI_LOCK_DONOTWAIT}, uint32_t{0}}) {
        SCOPED_TRACE(flags);
        D3DDDIARG_LOCK lock{};
        lock.hResource = session.Target();
        lock.Flags = flags;
        ASSERT_EQ(d.funcs.pfnLock(d.handle, &lock), S_OK);
        EXPECT_NE(lock.pSurfData, nullptr);
        const D3DDDIARG_UNLOCK unlock{session.Target(), 0, 0};
        EXPECT_EQ(d.funcs.pfnUnlock(d.handle, &unlock), S_OK);
    }
    // The device draws again and the engine completes its work.
    EXPECT_EQ(ClearTarget(d), S_OK);
    EXPECT_EQ(DrawTriangle(d), S_OK);
    ASSERT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
    const ULONG after = gpu.LastSubmittedFence();
    EXPECT_GT(after, hung);
    EXPECT_EQ(gpu.WaitForFence(after), STATUS_SUCCESS);
}

} // namespace
