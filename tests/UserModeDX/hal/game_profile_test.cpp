// The game profile file: the checksum walk over outside data and the kept copy.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "UserModeDX/hal/game_profile.h"
#include "doubles/service_doubles.h"
#include "hal_fixture.h"
#include "platform/kernel/control.h"
#include "platform/win32/control.h"

namespace {

// Hands byte arrays to the profile loader as if they were the file, and checks when the loader
// keeps its copy, replaces it or drops it. A file is a checksum word followed by records: a name,
// an end byte and three more bytes. The sum starts at 0xFFFF and adds the first name byte and the
// end byte of a record. The tests set the bytes with SetWholeFileBytes, call LoadGameProfile and
// compare what state_ holds. state_ owns a pool block, so DropCopy has to run before it is reset.
class GameProfile : public orx_test::HalTest {
protected:
    void SetUp() override {
        orx_test::HalTest::SetUp();
        ASSERT_NE(mkdtemp(folder_), nullptr);
        plat::SetFileSandbox(folder_);
    }
    // The copy goes back to the pool while the base fixture is still up. The file is removed
    // before the folder because rmdir fails on a folder that is not empty.
    void TearDown() override {
        orx_test::SetWholeFileBytes(nullptr);
        DropCopy();
        orx_test::HalTest::TearDown();
        std::remove((std::string(folder_) + "/TzGameProfile.cfg").c_str());
        rmdir(folder_);
    }
    void DropCopy() {
        // Clearing state_ after the release keeps a second call from freeing the same block again.
        if (state_.GameProfile) {
            POOL_BLOCK_RELEASE release{GAME_PROFILE_POOL_KIND, state_.GameProfile};
            FreePoolBlock(&hal_, &release);
        }
        state_ = {};
    }
    // A file: the checksum word, then the bytes of the records.
    static std::vector<uint8_t> File(uint32_t checksum, const std::vector<uint8_t>& records) {
        // Low byte first: 0xFFFF + 0x42 = 0x10041 becomes 41 00 01 00.
        std::vector<uint8_t> bytes{uint8_t(checksum), uint8_t(checksum >> 8), uint8_t(checksum >> 16),
                                   uint8_t(checksum >> 24)};
        bytes.insert(bytes.end(), records.begin(), records.end());
        return bytes;
    }
    bool KeptCopyIs(const std::vector<uint8_t>& bytes) const {
        // The heap's own block size is compared too, so the copy must be exactly as long as the
        // file, checksum word included.
        return state_.GameProfile && state_.GameProfileBytes == bytes.size() &&
               plat::win32::HeapBlockSize(GetPrivateHeap(), state_.GameProfile) == bytes.size() &&
               std::memcmp(state_.GameProfile, bytes.data(), bytes.size()) == 0;
    }

    // mkdtemp replaces the six X in place, so this must be a writable array that ends in them.
    char folder_[20] = "/tmp/orx_gpf_XXXXXX";
    HAL_CONTEXT hal_{};
    ADAPTER_MULTI_GPU_STATE state_{};
};

TEST_F(GameProfile, TheChecksumDecidesWhetherTheFileIsKept) {
    const std::vector<uint8_t> longName(2000, 'N');
    std::vector<uint8_t> longRecord = longName;
    longRecord.insert(longRecord.end(), {1, 0, 0, 0});
    struct Row {
        const char* what;
        std::vector<uint8_t> file;
        bool kept;
    };
    // In the row with two records, 0x41 and 0x02 are added, three bytes are passed over, and the
    // second record starts at offset 6 with 0x61 and 0x03. 0x42 is a later name byte and does not
    // count.
    const Row rows[] = {
        {"8 bytes: no record, the seed alone", File(0xFFFF, {0x01, 0x02, 0x03, 0x04}), true},
        {"8 bytes with another sum", File(0xFFFE, {0x01, 0x02, 0x03, 0x04}), false},
        {"name 0x41, value 1 adds 0x42", File(0xFFFF + 0x42, {0x41, 0x01, 0, 0, 0}), true},
        {"... and is refused without it", File(0xFFFF, {0x41, 0x01, 0, 0, 0}), false},
        {"a value byte 0x80 ends the name and adds -128", File(0xFFFF + 0x42 - 128, {0x42, 0x43, 0x80, 0, 0, 0}), true},
        {"an empty name adds only its end byte", File(0xFFFF + 5 + 0x41 + 2, {0x05, 0, 0, 0, 0x41, 0x02, 0, 0, 0}),
         true},
        {"two records", File(0xFFFF + 0x41 + 2 + 0x61 + 3, {0x41, 0x42, 0x02, 0, 0, 0, 0x61, 0x03, 0, 0, 0, 0}), true},
        {"a 2000-byte name adds its first byte only", File(0xFFFF + 'N' + 1, longRecord), true},
        {"a name running to the end ends the walk",
         File(0xFFFF + 0x41 + 1, {0x41, 0x01, 0, 0, 0, 0x50, 0x51, 0x52, 0x53, 0x54}), true},
        {"shorter than the checksum", {0xFF, 0xFF}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        DropCopy();
        orx_test::SetWholeFileBytes(&r.file);
        LoadGameProfile(&hal_, &state_);
        EXPECT_EQ(orx_test::WholeFileReads(), 1u);
        EXPECT_EQ(KeptCopyIs(r.file), r.kept);
        if (!r.kept) {
            EXPECT_EQ(state_.GameProfile, nullptr);
        }
    }
}

TEST_F(GameProfile, ARecordReadStaysInsideTheDataAndCutsTheNameCopy) {
    // The end byte is the last one here, yet the record is accepted and Next is 2000 + 4 = 2004,
    // past the 2001 bytes held. A walk therefore has to compare the position with the size before
    // it reads on.
    std::vector<uint8_t> data(2000, 'N');
    data.push_back(0x03);
    GAME_PROFILE_RECORD record;
    ASSERT_EQ(ReadGameProfileRecord(data, 0, &record), 1u);
    EXPECT_EQ(record.NameBytes, 2000u);
    EXPECT_EQ(std::strlen(record.Name), GAME_PROFILE_NAME_BUFFER - 1) << "the copy is cut at 1023 bytes";
    EXPECT_EQ(record.FirstNameByte, 'N');
    EXPECT_EQ(record.EndByte, 3);
    EXPECT_EQ(record.Next, 2004u);
    EXPECT_EQ(SumGameProfile(File(0, data)), 0xFFFFu + 'N' + 3) << "the cut does not change the sum";

    data.pop_back();
    EXPECT_EQ(ReadGameProfileRecord(data, 0, &record), 0u) << "the name runs to the end";
    EXPECT_EQ(ReadGameProfileRecord(data, 5000, &record), 0u) << "a position past the data";
    EXPECT_EQ(record.NameBytes, 0u);
}

TEST_F(GameProfile, FailuresKeepOrDropTheCopyAsTheyShould) {
    const std::vector<uint8_t> good = File(0xFFFF + 0x42, {0x41, 0x01, 0, 0, 0});
    orx_test::SetWholeFileBytes(&good);
    LoadGameProfile(&hal_, &state_);
    ASSERT_TRUE(KeptCopyIs(good));

    // A failed allocation keeps the copy there was.
    const std::vector<uint8_t> other = File(0xFFFF, {0, 0, 0, 0});
    orx_test::SetWholeFileBytes(&other);
    // The next heap allocation fails, so the old copy must not have been released by then.
    plat::win32::HeapFailNth(1);
    LoadGameProfile(&hal_, &state_);
    EXPECT_TRUE(KeptCopyIs(good));

    // A read that gives nothing leaves it as well.
    const std::vector<uint8_t> empty;
    orx_test::SetWholeFileBytes(&empty);
    LoadGameProfile(&hal_, &state_);
    EXPECT_TRUE(KeptCopyIs(good));

    // A good file replaces it; a bad sum drops it.
    orx_test::SetWholeFileBytes(&other);
    LoadGameProfile(&hal_, &state_);
    EXPECT_TRUE(KeptCopyIs(other));
    const std::vector<uint8_t> bad = File(0x1234, {0, 0, 0, 0});
    orx_test::SetWholeFileBytes(&bad);
    // Dropping the copy clears the size together with the pointer, so the two stay in step.
    LoadGameProfile(&hal_, &state_);
    EXPECT_EQ(state_.GameProfile, nullptr);
    EXPECT_EQ(state_.GameProfileBytes, 0u);
}

TEST_F(GameProfile, TheRunningSystemReadsNoProfile) {
    LoadGameProfile(&hal_, &state_);
    EXPECT_EQ(orx_test::WholeFileReads(), 0u) << "the real primitive answered";
    EXPECT_EQ(state_.GameProfile, nullptr);
    EXPECT_EQ(state_.GameProfileBytes, 0u);
    // A null state is accepted.
    LoadGameProfile(&hal_, nullptr);
}

} // namespace
