// The command capture through the adapter-shared record's file callbacks.
#include <string>
#include <vector>

#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "hal_fixture.h"
#include "platform/registry/registry.h"

namespace {

// What the file callbacks saw, as text lines: "open <path> w<flag> d<flag>", "write <handle> <bytes> <first
// byte>", "close <handle>".
struct Files {
    std::vector<std::string> calls;
    std::u16string failPath;   // its open fails
    bool failByHandle = false; // ... by answering handle -1 (else by a negative result)
    // Handles count up from 10 in order of opening, so the expected lines show which file a write
    // or close belongs to.
    int32_t next = 10;
    std::string infoText;
    // -2 equals neither the failed handle -1 nor a handle counted from 10, so no write is taken
    // for the info text before that file opens.
    int32_t infoHandle = -2;
};
// The callbacks are plain functions without a context argument, so they reach the current test's
// record through this pointer.
Files* g_files = nullptr;

int32_t OpenFile(int32_t* handle, const char16_t* path, uint32_t write, uint32_t directory) {
    const std::string name = plat::reg::Narrow(path);
    // The call is logged before the failure check, so refused opens show up in the expected lists
    // too.
    g_files->calls.push_back("open " + name + " w" + std::to_string(write) + " d" + std::to_string(directory));
    if (path == g_files->failPath) {
        *handle = -1;
        // Both kinds of failure set the handle to -1. They differ only in the result, 0 or -5, so
        // the caller has to check both.
        return g_files->failByHandle ? 0 : -5;
    }
    *handle = g_files->next++;
    if (name.ends_with("info"))
        g_files->infoHandle = *handle;
    return 0;
}
int32_t WriteFile(int32_t handle, const void* data, uint32_t bytes, uint32_t* position) {
    const auto* b = static_cast<const uint8_t*>(data);
    // Only the size and first byte are logged, which is enough to tell image, ring and text apart.
    // The data must hold at least one byte.
    g_files->calls.push_back("write " + std::to_string(handle) + " " + std::to_string(bytes) + " " +
                             std::to_string(b[0]));
    if (handle == g_files->infoHandle)
        g_files->infoText.assign(static_cast<const char*>(data), bytes);
    *position = bytes;
    return 0;
}
void CloseFile(int32_t handle) {
    g_files->calls.push_back("close " + std::to_string(handle));
}

class Capture : public orx_test::HalTest {
protected:
    void SetUp() override {
        orx_test::HalTest::SetUp();
        g_files = &files_;
        // The image starts with 0x40, which appears as 64 in the write lines.
        for (size_t i = 0; i < sizeof image_; ++i)
            image_[i] = static_cast<uint8_t>(0x40 + i);
        // The first ring word is 0x70, stored low byte first, so ring writes show 112.
        for (uint32_t i = 0; i < kRingWords; ++i)
            ring_[i] = 0x70 + i;
        // The ring is 64 * 4 = 256 bytes long, and the last offset, 0x48, ends the used part at 72
        // bytes.
        ringRecord_ = {3, ring_, kRingWords * 4, 0x20, 0x30, 0x48};
        shared_.Files = {OpenFile, WriteFile, CloseFile};
        shared_.Capture = {sizeof image_, ring_};
        shared_.Ring = &ringRecord_;
        gpu_.LocalMemoryBase = reinterpret_cast<uintptr_t>(image_);
        adapter_.GpuInfo = &gpu_;
        hal_.Kind = HAL_CONTEXT_KIND_SHARED;
        hal_.AdapterShared = &shared_;
        hal_.HwAdapter = &adapter_;
    }
    void TearDown() override {
        // The pointer is cleared so that it does not outlive the files_ member it refers to.
        g_files = nullptr;
        orx_test::HalTest::TearDown();
    }

    static constexpr uint32_t kRingWords = 64;
    Files files_;
    uint8_t image_[96];
    uint32_t ring_[kRingWords];
    CMDBUF_RING_RECORD ringRecord_{};
    ADAPTER_SHARED_RECORD shared_{};
    HW_GPU_INFO gpu_{};
    HW_ADAPTER adapter_{};
    HAL_CONTEXT hal_{};
};

using Calls = std::vector<std::string>;

TEST_F(Capture, FilesCarryTheImageAndTheRingsRealSize) {
    // This path writes the full 256 bytes of the ring, not just the used 72, and closes the image
    // before it opens the command file.
    WriteCaptureFiles(&hal_);
    EXPECT_EQ(files_.calls, (Calls{"open \\??\\C:\\Tz_REC\\fb w1 d0", "write 10 96 64", "close 10",
                                   "open \\??\\C:\\Tz_REC\\cmd w1 d0", "write 11 256 112", "close 11"}));
}

TEST_F(Capture, FilesStopAtTheFirstFileThatDoesNotOpen) {
    struct Row {
        std::u16string fail;
        bool byHandle;
        Calls calls;
    };
    // A failed image open ends the capture without a write or close. When the command file fails,
    // the image has already been written and closed.
    const Row rows[] = {
        {CAPTURE_GPU_IMAGE, false, {"open \\??\\C:\\Tz_REC\\fb w1 d0"}},
        {CAPTURE_GPU_IMAGE, true, {"open \\??\\C:\\Tz_REC\\fb w1 d0"}},
        {CAPTURE_COMMANDS,
         false,
         {"open \\??\\C:\\Tz_REC\\fb w1 d0", "write 10 96 64", "close 10", "open \\??\\C:\\Tz_REC\\cmd w1 d0"}},
    };
    for (const Row& r : rows) {
        // A fresh record restarts the handles at 10, and g_files stays valid because the object is
        // assigned in place.
        files_ = Files{};
        files_.failPath = r.fail;
        files_.failByHandle = r.byHandle;
        WriteCaptureFiles(&hal_);
        EXPECT_EQ(files_.calls, r.calls);
    }
}

TEST_F(Capture, InfoWritesTheUsedRingTheImageAndTheText) {
    // The folder is opened as a directory and closed at once. The three files are then all opened
    // before the first write, so a failed open can still prevent any output.
    WriteCaptureInfo(&hal_);
    EXPECT_EQ(files_.calls,
              (Calls{"open \\??\\C:\\Tz_REC w0 d1", "close 10", "open \\??\\C:\\Tz_REC\\cmd w1 d0",
                     "open \\??\\C:\\Tz_REC\\fb w1 d0", "open \\??\\C:\\Tz_REC\\info w1 d0", "write 11 72 112",
                     "write 12 96 64", "write 13 " + std::to_string(files_.infoText.size()) + " 69", "close 11",
                     "close 12", "close 13"}));
    // The text carries the low 32 bits of the ring address as eight hex digits, and the ninth char
    // holds the terminator.
    char start[9];
    snprintf(start, sizeof start, "%08X", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ring_)));
    EXPECT_EQ(files_.infoText, std::string("Engine status MM31c90 = 00000000\r\n") + "lpcmDMAManager->pBeg = " + start +
                                   "\r\nlpcmDMAManager->ppInUseByHW = 00000020\r\n"
                                   "lpcmDMAManager->LastIssuedEventTag = 00000030\r\n"
                                   "lpcmDMAManager->UnUseBySW = 00000048\r\n");

    // A used part beyond the ring is cut at the ring's end.
    files_ = Files{};
    ringRecord_.DriverEndOffset = 0x10000;
    WriteCaptureInfo(&hal_);
    // Entry 5 is the first write, after the folder's open and close and three file opens. The
    // offset 0x10000 is 65536, cut to the ring's 256 bytes.
    EXPECT_EQ(files_.calls[5], "write 11 256 112");
}

TEST_F(Capture, InfoWritesNothingUnlessAllThreeOpen) {
    for (const std::u16string fail : {CAPTURE_COMMANDS, CAPTURE_GPU_IMAGE, CAPTURE_INFO}) {
        files_ = Files{};
        files_.failPath = fail;
        WriteCaptureInfo(&hal_);
        size_t writes = 0, opens = 0, closes = 0;
        for (const std::string& c : files_.calls) {
            writes += c.starts_with("write");
            opens += c.starts_with("open");
            closes += c.starts_with("close");
        }
        EXPECT_EQ(writes, 0u);
        // The remaining files are still tried after one fails, which makes four opens with the
        // folder.
        EXPECT_EQ(opens, 4u);
        EXPECT_EQ(closes, 3u) << "the folder and the two files that opened";
    }
}

TEST_F(Capture, WithoutCallbacksOrRecordNothingHappens) {
    // One missing callback out of the three is enough to stop both functions before they open
    // anything.
    shared_.Files.pfnClose = nullptr;
    WriteCaptureFiles(&hal_);
    WriteCaptureInfo(&hal_);
    hal_.AdapterShared = nullptr;
    WriteCaptureFiles(&hal_);
    WriteCaptureInfo(&hal_);
    EXPECT_TRUE(files_.calls.empty());
}

} // namespace
