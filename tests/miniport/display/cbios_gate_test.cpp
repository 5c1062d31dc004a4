// The BIOS call gate against a scripted BIOS object shared by two views.
#include <gtest/gtest.h>

#include <cstring>

#include "display_fixture.h"

namespace {

using orx_test::BiosRun;
using orx_test::DisplayTest;
using orx_test::Doubles;

// Value-initialisation zeroes the words that are not passed in, so two packets built from the same
// Eax and Ebx are equal in full and can be handed to Same.
CBIOS_REG_PACKET Packet(ULONG eax, ULONG ebx) {
    CBIOS_REG_PACKET p{};
    p.Eax = eax;
    p.Ebx = ebx;
    return p;
}

// A byte comparison over the whole structure, so a change to a single register word, Reserved
// included, makes it false.
bool Same(const CBIOS_REG_PACKET& a, const CBIOS_REG_PACKET& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

class CbiosGate : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // With the flag at 1, sub-function 0x0006 is not a local call, which is what the retry
        // tests below need. At 0 the gate treats it as local and never retries it.
        hw->AdapterEnabledAtStart = 1;
    }
    // Assigns the whole ViewFlags word of both views, so other flags are dropped and the two views
    // stay in step.
    void SetNewCbios(bool on) {
        for (VIEW_EXTENSION* v : {view0, view1})
            v->ViewFlags = on ? VIEW_FLAG_NEW_CBIOS : 0;
    }
    // The BIOS answers AX = first for the first run and 0x004F afterwards; -1: the object has no back-end.
    void FirstAnswer(int first) {
        // Without a back-end the gate answers 2 and the script below stays installed but is not
        // called.
        bios->ops.pfnInt10 = first < 0 ? nullptr : orx_test::ScriptedInt10;
        // The lambda outlives this call, so it holds its own copy of first. The run index restarts
        // when Runs() is cleared: a test that clears the list gets the first answer again on its
        // next call.
        Doubles().bios.answer = [first](CBIOS_REG_PACKET& p, size_t run) {
            p.Eax = run == 0 ? ULONG(first) : CBIOS_SUCCESS;
            return ULONG(0);
        };
    }
    std::vector<BiosRun>& Runs() { return Doubles().bios.runs; }
};

TEST_F(CbiosGate, NewCbiosViewsRefuseModeSetAndDeviceSet) {
    struct Call {
        ULONG eax, ebx;
        // The two 0x4F14 rows differ only in bit 15 of Ebx: 0x8003 is refused on a new view while
        // 0x0003 reaches the BIOS.
        bool refusedWhenNew;
    } calls[] = {{0x4F02, 0x0112, true}, {0x4F14, 0x8003, true}, {0x4F14, 0x0003, false}};
    for (bool isNew : {false, true}) {
        for (const Call& c : calls) {
            SCOPED_TRACE(testing::Message() << "new " << isNew << " EAX " << std::hex << c.eax << " EBX " << c.ebx);
            orx_test::ResetDoubles();
            SetNewCbios(isNew);
            CBIOS_REG_PACKET p = Packet(c.eax, c.ebx);
            // A non-zero word beyond Eax and Ebx, so a refusal that cleared the packet would fail
            // the comparison with before.
            p.Ecx = 0x11;
            const CBIOS_REG_PACKET before = p;
            // A refused call answers 0 just like one that ran. Only the unchanged packet and the
            // empty run list tell them apart.
            EXPECT_EQ(CallCbios(view1, &p), 0u);
            if (isNew && c.refusedWhenNew) {
                EXPECT_TRUE(Same(p, before));
                EXPECT_TRUE(Runs().empty());
            } else {
                ASSERT_EQ(Runs().size(), 1u);
                EXPECT_EQ(p.Eax, CBIOS_SUCCESS);
            }
        }
    }
}

TEST_F(CbiosGate, OnlyLocalCallsRecordTheCallingView) {
    const ULONG subs[] = {0x0307, 0x0A07, 0x0007, 0x0107, 0x0207, 0x0006};
    for (UCHAR enabled : {0, 1}) {
        for (ULONG sub : subs) {
            SCOPED_TRACE(testing::Message() << "enabled " << int(enabled) << " BX " << std::hex << sub);
            orx_test::ResetDoubles();
            hw->AdapterEnabledAtStart = enabled;
            // Retries are on, so a failed call that ran once can only have been held back by being
            // local.
            PreloadDword("VKTDW_UsingCBIOS", 1);
            FirstAnswer(0x014F);
            // With the adapter not enabled at start each listed sub-function is local; otherwise
            // only 0x0307 and 0x0A07 are.
            const bool local = enabled == 0 || sub == 0x0307 || sub == 0x0A07;

            // A TV picture control from view 1 is local either way and puts view 1 there.
            CBIOS_REG_PACKET first = Packet(0x4F14, 0x0307);
            CallCbios(view1, &first);
            ASSERT_EQ(bios->pCallingView, view1);
            // Besides dropping the first call's run, this restarts the run index, so the call
            // under test meets the failing answer too.
            Runs().clear();

            CBIOS_REG_PACKET p = Packet(0x4F14, sub);
            // The query gets its own copy, so whatever it does to the packet cannot alter the call
            // that follows.
            CBIOS_REG_PACKET q = p;
            EXPECT_EQ(IsLocalCbiosCall(view0, &q), local);
            CallCbios(view0, &p);
            EXPECT_EQ(bios->pCallingView, local ? view0 : view1);
            ASSERT_FALSE(Runs().empty());
            // The double noted the calling view at the time of the run. Checking pCallingView
            // afterwards would not show whether it was set before or after the BIOS was entered.
            EXPECT_EQ(Runs()[0].callingView, local ? view0 : view1) << "recorded before the run";
            // A local call is never retried, even when it fails with retries on.
            EXPECT_EQ(Runs().size(), local ? 1u : 2u);
        }
    }
}

TEST_F(CbiosGate, NonLocalFailuresRunOnceMoreWhenTheSettingSaysSo) {
    // 0x0001014F: only a whole EAX of 0x0000014F counts as the failure that is retried.
    const int answers[] = {0x014F, 0x0000, 0x004F, 0x0001014F, -1};
    for (bool isNew : {false, true}) {
        for (int setting : {-1, 0, 1}) {
            for (int first : answers) {
                SCOPED_TRACE(testing::Message() << "new " << isNew << " setting " << setting << " first " << first);
                orx_test::ResetDoubles();
                // Removes the value stored by an earlier round. Without it, setting -1 would run
                // with the previous 1 instead of no value.
                plat::reg::Reset();
                SetNewCbios(isNew);
                if (setting >= 0)
                    PreloadDword("VKTDW_UsingCBIOS", ULONG(setting));
                FirstAnswer(first);
                // With no stored value the default follows the view: retry on a new one, no retry
                // on an old one. A stored value overrides that either way, so 0 switches retries
                // off on new views.
                const bool retry = setting < 0 ? isNew : setting != 0;
                CBIOS_REG_PACKET p = Packet(0x4F14, 0x0006);
                ULONG result = CallCbios(view0, &p);
                const bool secondRun = retry && first == 0x014F;
                EXPECT_EQ(Runs().size(), first < 0 ? 0u : secondRun ? 2u : 1u);
                // The result reports only whether the BIOS could be entered. A BIOS failure such
                // as 0x014F still yields 0 and is visible in Eax alone.
                EXPECT_EQ(result, first < 0 ? 2u : 0u);
                if (first < 0) {
                    EXPECT_TRUE(Same(p, Packet(0x4F14, 0x0006))) << "no back-end leaves the packet";
                } else {
                    EXPECT_EQ(p.Eax, secondRun ? CBIOS_SUCCESS : ULONG(first));
                }
            }
        }
    }
}

TEST_F(CbiosGate, TheSecondRunSeesTheCallersWordsEvenAfterReentry) {
    for (bool reenter : {false, true}) {
        SCOPED_TRACE(reenter ? "re-entered" : "plain");
        orx_test::ResetDoubles();
        PreloadDword("VKTDW_UsingCBIOS", 1);
        // Runs are numbered in order of entry. With re-entry the outer attempt is 0, the inner
        // call 1 and the retry 2, so only the outer attempt takes the failing branch.
        Doubles().bios.answer = [this, reenter](CBIOS_REG_PACKET& p, size_t run) -> ULONG {
            if (run == 0) {
                if (reenter) {
                    CBIOS_REG_PACKET inner = Packet(0x4F14, 0x0000);
                    // Enters the gate again on the same view before the outer run has returned. If
                    // the words kept for the retry lived in shared state, this call would replace
                    // them.
                    CallCbios(view0, &inner);
                    EXPECT_EQ(inner.Eax, CBIOS_SUCCESS);
                }
                // Overwrites all seven words, so a retry that reused the packet as the BIOS left
                // it would differ from caller in each one.
                p = CBIOS_REG_PACKET{0x0000014F, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
                return 0;
            }
            p.Eax = CBIOS_SUCCESS;
            return 0;
        };
        const CBIOS_REG_PACKET caller{0x4F14, 0x0106, 0x1234, 0x5678, 0x9ABC, 0xDEF0, 0};
        CBIOS_REG_PACKET p = caller;
        EXPECT_EQ(CallCbios(view0, &p), 0u);
        ASSERT_EQ(Runs().size(), reenter ? 3u : 2u);
        EXPECT_TRUE(Same(Runs()[0].in, caller));
        if (reenter) {
            EXPECT_EQ(Runs()[1].in.Ebx, 0x0000u);
        }
        // back() is the retry in both rounds: index 1 when plain, index 2 when re-entered.
        EXPECT_TRUE(Same(Runs().back().in, caller)) << "not the words the failed run left";
        EXPECT_EQ(p.Eax, CBIOS_SUCCESS);
    }
}

// The same view calls twice with only the stored value changed in between. A setting remembered
// from the first call would leave the second at one run.
TEST_F(CbiosGate, RegistryChangeTakesEffectOnTheNextCall) {
    FirstAnswer(0x014F);
    PreloadDword("VKTDW_UsingCBIOS", 0);
    CBIOS_REG_PACKET p = Packet(0x4F14, 0x0006);
    CallCbios(view0, &p);
    EXPECT_EQ(Runs().size(), 1u);
    Runs().clear();
    PreloadDword("VKTDW_UsingCBIOS", 1);
    p = Packet(0x4F14, 0x0006);
    CallCbios(view0, &p);
    EXPECT_EQ(Runs().size(), 2u);
}

TEST_F(CbiosGate, RetrySettingOfTheWrongLengthCountsAsMissing) {
    std::vector<uint8_t> long64(64, 0);
    const std::vector<uint8_t> values[] = {{1, 0}, {}, long64};
    for (bool isNew : {false, true}) {
        // Iterates by copy because the first byte is altered for each view kind while values stays
        // const.
        for (std::vector<uint8_t> bytes : values) {
            // The first dword says the opposite of the default, so a value taken would show.
            if (bytes.size() >= 4)
                bytes[0] = isNew ? 0 : 1;
            SCOPED_TRACE(testing::Message() << "new " << isNew << ", " << bytes.size() << " bytes");
            orx_test::ResetDoubles();
            SetNewCbios(isNew);
            FirstAnswer(0x014F);
            PreloadBytes("VKTDW_UsingCBIOS", bytes);
            CBIOS_REG_PACKET p = Packet(0x4F14, 0x0006);
            CallCbios(view0, &p);
            // For a new view the 64-byte value starts with a zero dword. Taken as the setting it
            // would give one run; ignored, the default gives two.
            EXPECT_EQ(Runs().size(), isNew ? 2u : 1u) << "the default stands";
        }
    }
}

TEST_F(CbiosGate, RunsOnViewZerosBiosObjectWithTheCallersModeSetFlag) {
    auto other = std::make_unique<CBIOS_CONTEXT>();
    // The second object has a working back-end, so a gate that used view 1's own object would
    // still succeed. Only the recorded context would give it away.
    other->ops.pfnInt10 = orx_test::ScriptedInt10;
    view1->CbiosContext = other.get();
    view1->ModeSetFlag = 1;
    view0->ModeSetFlag = 0;
    CBIOS_REG_PACKET p = Packet(0x4F14, 0x0006);
    CallCbios(view1, &p);
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0].context, Context());
    EXPECT_EQ(Runs()[0].modeSetFlag, 1);
    p = Packet(0x4F14, 0x0006);
    CallCbios(view0, &p);
    EXPECT_EQ(Runs()[1].modeSetFlag, 0);
    // CallPrimaryCbios neither records a view nor retries.
    PreloadDword("VKTDW_UsingCBIOS", 1);
    hw->AdapterEnabledAtStart = 0;
    FirstAnswer(0x014F);
    Runs().clear();
    // Null beforehand, so a recorded view would show. Through CallCbios the 0x0307 packet below
    // would be local and set this field.
    bios->pCallingView = nullptr;
    p = Packet(0x4F14, 0x0307);
    EXPECT_EQ(CallPrimaryCbios(view1, &p), 0u);
    EXPECT_EQ(Runs().size(), 1u);
    EXPECT_EQ(bios->pCallingView, nullptr);
}

TEST_F(CbiosGate, WithoutABiosObjectEveryCallAnswersTwo) {
    // Only view 0 loses its object, yet the calls below come from view 1: both gates look for the
    // BIOS through view 0.
    view0->CbiosContext = nullptr;
    CBIOS_REG_PACKET p = Packet(0x4F14, 0x0006);
    EXPECT_EQ(CallCbios(view1, &p), 2u);
    EXPECT_EQ(CallPrimaryCbios(view1, &p), 2u);
    // One packet went through both calls, so this single check covers both of them.
    EXPECT_TRUE(Same(p, Packet(0x4F14, 0x0006)));
    EXPECT_TRUE(Runs().empty());
}

} // namespace
