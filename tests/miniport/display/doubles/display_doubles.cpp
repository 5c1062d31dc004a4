#include "display_doubles.h"

#include <algorithm>

#include "miniport/cbios/cbios_services.h"
#include "miniport/outputs/output_services.h"

namespace orx_test {
DisplayDoubles& Doubles() {
    static DisplayDoubles d;
    return d;
}
void ResetDoubles() {
    // Assigning a fresh object also drops the installed answer, so ScriptModeTable has to be
    // called again after a reset.
    Doubles() = DisplayDoubles{};
}
} // namespace orx_test

namespace orx_test {
// The back-end's INT 10h slot: logs the run with the context's calling-view fields, then answers.
ULONG ScriptedInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    auto& bios = Doubles().bios;
    size_t run = bios.runs.size();
    // The packet is copied before the answer runs, because the answer overwrites the registers the
    // log must show.
    bios.runs.push_back({context, *packet, context->pCallingView, context->bCallingViewIndex});
    if (bios.answer)
        return bios.answer(*packet, run);
    packet->Eax = CBIOS_SUCCESS;
    return 0;
}

namespace {
// Compares the low 16 bits of the mode and returns the first matching row; the pointer holds until
// the rows change.
const ModeRow* RowOf(ULONG mode) {
    for (const ModeRow& r : Doubles().modeTable.rows)
        if (r.mode == (mode & 0xFFFF))
            return &r;
    return nullptr;
}
// The refresh at `cursor` of a row and the next cursor (0 after the last).
bool RefreshAt(ULONG mode, ULONG cursor, ULONG* hz, ULONG* next) {
    const ModeRow* r = RowOf(mode);
    if (!r || cursor >= r->refresh.size())
        return false;
    *hz = r->refresh[cursor];
    *next = Doubles().modeTable.endlessRefresh ? cursor + 1 : (cursor + 1 == r->refresh.size() ? 0 : cursor + 1);
    // With three rates the endless cursor runs 0, 1, 2, 1, 2 and so on. A row with a single rate
    // hands out cursor 1, which the next call refuses.
    if (Doubles().modeTable.endlessRefresh && *next >= r->refresh.size())
        *next = 1;
    return true;
}
} // namespace

void ScriptModeTable() {
    Doubles().bios.answer = [](CBIOS_REG_PACKET& p, size_t) {
        const ModeTableDouble& t = Doubles().modeTable;
        const ULONG function = p.Eax & 0xFFFF;
        // For 0x4F14 the BX subfunction goes into the upper half, so BX 0x0202 gives 0x02024F14;
        // entries in the failing list use the same form.
        const ULONG key = function == 0x4F14 ? function | (p.Ebx & 0xFFFF) << 16 : function;
        bool ok = std::find(t.failing.begin(), t.failing.end(), key) == t.failing.end();
        ULONG hz = 0, next = 0;
        if (ok && key == (0x4F14 | 0x0202u << 16)) {
            const ULONG cursor = p.Edx & 0xFFFF;
            ok = cursor < t.rows.size() || (t.endlessModes && !t.rows.empty());
            if (ok) {
                const size_t row = cursor < t.rows.size() ? cursor : 0;
                p.Ecx = t.rows[row].mode;
                // With three rows the endless cursor runs 0, 2, 1, 3, 2, 1, 3: it never returns to
                // 0, and 3 lies past the rows and reads row 0. The normal cursor runs 0, 1, 2, 0.
                p.Edx = t.endlessModes ? (cursor + 1) % t.rows.size() + 1 : (row + 1 == t.rows.size() ? 0 : row + 1);
            }
        } else if (ok && key == (0x4F14 | 0x0302u << 16)) {
            const ModeRow* r = RowOf(p.Ecx);
            ok = r != nullptr;
            if (ok) {
                p.Esi = r->model << 16 | r->bpp;
                p.Edi = r->width << 16 | r->height;
            }
        } else if (ok && key == 0x4F88) {
            ok = RefreshAt(p.Ecx, p.Edx & 0xFFFF, &hz, &next);
            if (ok) {
                p.Ebx = hz * 100;
                p.Edx = next;
            }
        } else if (ok && key == (0x4F14 | 0x0004u << 16)) {
            p.Ecx = t.connected;
            p.Edx = t.detectionStatus;
        } else if (ok && key == (0x4F14 | 0x0103u << 16)) {
            p.Ecx = t.active;
        } else if (ok && key == (0x4F14 | 0x0406u << 16)) {
            p.Ecx = t.panelScaling;
        } else if (ok && key == (0x4F14 | 0x0201u << 16)) {
            ok = RefreshAt(p.Ecx, p.Edx & 0xFFFF, &hz, &next);
            if (ok) {
                p.Edi = hz;
                p.Edx = next;
            }
        }
        // A call that matches no branch arrives here with ok still true and succeeds; a call in
        // the failing list has skipped the branches and left the other registers alone.
        p.Eax = ok ? CBIOS_SUCCESS : CBIOS_FAILURE;
        return ULONG(0);
    };
}
} // namespace orx_test

ULONG HdmiGetFormatTiming(VIEW_EXTENSION*, ULONG device, ULONG format, UCHAR record[20]) {
    auto& d = orx_test::Doubles().formatTiming;
    d.calls.emplace_back(device, format);
    // Without a fill script each format counts as unknown and answers 3, but the call is logged
    // all the same.
    return d.fill && d.fill(device, format, record) ? 0 : 3;
}
