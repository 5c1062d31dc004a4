// Vertex fetch programming: the element and stream counts and the fetch descriptor bytes of the current
// declaration, fitted to the strides of the bound streams. The fetch unit walks each stream by the descriptors
// alone, so a stride larger than the bytes the declaration reads is padded with skip descriptors and a smaller
// one cuts the stream's descriptors. The adjusted list lives only in the register image; FetchAdjusted
// remembers that the image no longer holds the declaration's own descriptors.
#include <array>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kBlockFetchControl = RegisterBlockOf(R_001A00_VERTEX_FETCH); // 0x1A00
constexpr uint32_t kBlockVertexSetup = RegisterBlockOf(R_001C00_VERTEX_SETUP);  // 0x1C00
constexpr uint32_t kBlockStreams = RegisterBlockOf(R_001C10_STREAM_ADDRESS);    // 0x1C10 + 4s
constexpr uint32_t kBlockStrides =
    RegisterBlockOf(R_001C50_STREAM_STRIDES); // 0x1C50: one stride byte (dwords) per stream
constexpr uint32_t kBlockDescriptors =
    RegisterBlockOf(R_001C60_FETCH_DESCRIPTORS); // 0x1C60: four descriptor bytes per register
constexpr uint32_t kImageStrides = 664;
constexpr uint32_t kImageDescriptors = 668;
static_assert(kImageStrides == kHwRegBlocks[kBlockStrides].firstIndex);
static_assert(kImageDescriptors == kHwRegBlocks[kBlockDescriptors].firstIndex);

constexpr uint8_t kSkipFour = FETCH_DESC_SKIP | 3; // 0x43
constexpr uint32_t kWorkBytes = HW_DECL_MAX_ELEMENTS;

uint32_t DescriptorDwords(uint8_t byte) {
    return (byte & FETCH_DESC_DWORDS_MASK) + 1u;
}

uint32_t StrideByte(const HW_REG_IMAGE& image, uint32_t stream) {
    return (image.words[kImageStrides + stream / 4] >> (8 * (stream % 4))) & 0xFF;
}
void SetStrideByte(HW_REG_IMAGE& image, uint32_t stream, uint32_t value) {
    uint32_t& word = image.words[kImageStrides + stream / 4];
    const uint32_t shift = 8 * (stream % 4);
    word = (word & ~(0xFFu << shift)) | (value & 0xFF) << shift;
}

// The descriptor list being rebuilt: at most kWorkBytes bytes; an append past them fails the rebuild.
struct WorkList {
    std::array<uint8_t, kWorkBytes> bytes{};
    uint32_t length = 0;
    bool overflow = false;

    void Append(uint8_t byte) {
        if (length >= kWorkBytes) {
            overflow = true;
            return;
        }
        bytes[length++] = byte;
    }
    uint8_t* Last() { return length ? &bytes[length - 1] : nullptr; }
};

// Copies the declaration's descriptors from position k while the dwords copied stay below limit.
uint32_t CopyDescriptors(WorkList& list, const uint8_t* source, uint32_t sourceBytes, uint32_t& k, uint32_t limit) {
    uint32_t copied = 0;
    while (copied < limit && k < sourceBytes && !list.overflow) {
        const uint8_t byte = source[k++];
        list.Append(byte);
        copied += DescriptorDwords(byte);
    }
    return copied;
}

// A skip byte for e dwords (1 to 4).
uint8_t SkipByte(uint32_t e) {
    return static_cast<uint8_t>(FETCH_DESC_SKIP | (e % 4 == 0 ? 3 : e % 4 - 1));
}

// The final byte of the list becomes a fetched element with the last-descriptor bit (bits 6-7 = 10).
void MakeLast(uint8_t* byte) {
    if (byte)
        *byte = static_cast<uint8_t>((*byte & 0x3F) | FETCH_DESC_LAST);
}

// The element count recorded in the compile state of the current vertex shader (none: -1).
int32_t CompiledInputCount(CONTEXT_3D* c, VS_COMPILE_STATE** state) {
    *state = nullptr;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, c->currentVertexShader);
    if (!entry || !entry->Program || !entry->Program->CompileState)
        return -1;
    *state = entry->Program->CompileState;
    return (*state)->InputCount;
}

} // namespace

void ProgramVertexFetch(HAL_CONTEXT* hal, VS_DECL_RECORD* record) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!record || !c || !c->shaderSupport || !c->state.regImage)
        return;
    SHADER_SUPPORT& support = *c->shaderSupport;
    HW_REG_IMAGE& image = *c->state.regImage;
    const HW_VERTEX_DECL& decl = record->Decl;
    const uint32_t originalFlags = support.flags;
    const uint32_t originalChange = support.changeFlags;
    uint32_t flags = support.flags;
    uint32_t change = support.changeFlags; // FetchReprogram and StrideCheckSkip, as the draw module sets them
    const uint32_t streamCount = decl.StreamCount < HW_DECL_MAX_STREAMS ? decl.StreamCount : HW_DECL_MAX_STREAMS;

    // 1-2. The declaration's own counts and descriptors when it changed.
    const uint8_t* source = nullptr;
    uint32_t pad = 0, moved = 0, rebuilt = 0, mismatch = 0;
    const uint32_t changed = (flags & SHADER_FLAG_DECL_CHANGED) ? 1 : 0;
    uint32_t fetchControl = image.words[IMG_REG_1A00];
    uint32_t vertexSetup = image.words[IMG_REG_1C00];
    const uint32_t vertexSetupBefore = vertexSetup;
    bool fetchControlWritten = false;
    if (changed) {
        source = record->FetchBytes;
        fetchControl = W_001A00_ELEMENTS(fetchControl, decl.RealElementCount - 1u);
        vertexSetup = W_001C00_STREAM_COUNT(vertexSetup, decl.StreamCount - 1u);
        fetchControlWritten = true;
    }
    // 3-4.
    const bool single = decl.StreamCount == 1 && !(change & DRAW_CHANGE_STRIDE_CHECK_SKIP);
    flags &= ~SHADER_FLAG_DECL_CHANGED;
    change &= ~DRAW_CHANGE_FETCH_REPROGRAM;
    uint32_t check = flags & SHADER_FLAG_STRIDE_CHECK;
    if (change & DRAW_CHANGE_STRIDE_CHECK_SKIP) {
        check = 0;
        change &= ~DRAW_CHANGE_STRIDE_CHECK_SKIP;
    }
    uint32_t n = record->FetchDwordCount < VS_DECL_FETCH_WORDS ? record->FetchDwordCount : VS_DECL_FETCH_WORDS;
    const uint32_t sourceBytes = 4 * n;
    WorkList list;
    std::array<uint32_t, HW_DECL_MAX_STREAMS> strides{};
    for (uint32_t j = 0; j < HW_DECL_MAX_STREAMS; ++j)
        strides[j] = StrideByte(image, j);
    bool stridesWritten = false;

    if (!check) {
        // 5. Without a stride check the declaration's own descriptors come back.
        if (flags & SHADER_FLAG_FETCH_ADJUSTED) {
            source = record->FetchBytes;
            flags &= ~SHADER_FLAG_FETCH_ADJUSTED;
        }
    } else if (n != 0) {
        // 7. Compare the bytes read from each stream with its bound stride.
        for (uint32_t i = 0; i < streamCount; ++i) {
            if (decl.Streams[i].Bytes / 4u != strides[i]) {
                mismatch = 1;
                break;
            }
        }
        if (single && mismatch) {
            const uint32_t bound = decl.Streams[0].Stream < CONTEXT3D_STREAMS ? decl.Streams[0].Stream : 0;
            const uint32_t s = (c->streams[bound].stride / 4u) & 0xFF;
            const uint32_t t = (decl.TotalBytes / 4u) & 0xFF;
            if (s > t) {
                pad = s - t;
                mismatch = 0;
            }
        }
        // 8. Rebuild the list stream by stream with one running read position.
        source = record->FetchBytes;
        if (mismatch) {
            uint32_t k = 0;
            for (uint32_t j = 0; j < streamCount && !list.overflow; ++j) {
                const uint32_t d = decl.Streams[j].Bytes / 4u;
                const uint32_t b = strides[j];
                const uint32_t start = list.length;
                const uint32_t streamStart = k;
                CopyDescriptors(list, record->FetchBytes, sourceBytes, k, d);
                if (d < b) {
                    // The stride is larger: skip the rest of it.
                    const uint32_t e = b - d;
                    const uint32_t q = (e + 3) / 4;
                    if (uint8_t* last = list.Last(); last && (*last & FETCH_DESC_LAST)) {
                        *last &= static_cast<uint8_t>(~FETCH_DESC_LAST);
                        moved = 1;
                    }
                    for (uint32_t r = 1; r < q; ++r)
                        list.Append(kSkipFour);
                    list.Append(SkipByte(e));
                    if (moved)
                        MakeLast(list.Last());
                } else if (d > b) {
                    uint8_t* last = list.Last();
                    if (last && list.length > start && DescriptorDwords(*last) > d - b) {
                        // The last element of the stream reaches past the stride: fetch fewer of its dwords.
                        *last = static_cast<uint8_t>((*last & ~FETCH_DESC_DWORDS_MASK) |
                                                     ((*last - (d - b)) & FETCH_DESC_DWORDS_MASK));
                    } else {
                        list.length = start;
                        k = streamStart;
                        if (b == 0) {
                            // A stream without a stride takes the declaration's: the next validation runs again.
                            strides[j] = d & 0xFF;
                            stridesWritten = true;
                            change |= DRAW_CHANGE_FETCH_REPROGRAM;
                            CopyDescriptors(list, record->FetchBytes, sourceBytes, k, d);
                        } else {
                            const uint32_t copied = CopyDescriptors(list, record->FetchBytes, sourceBytes, k, b);
                            if (copied > b) {
                                // The element that crosses the stride: skip its dwords inside the stride.
                                uint8_t* cut = list.Last();
                                const uint32_t f = DescriptorDwords(*cut) - (copied - b);
                                *cut = SkipByte(f);
                            }
                            if (j + 1 == streamCount)
                                MakeLast(list.Last());
                            // The stream's descriptors past the stride are not fetched: the next stream starts
                            // after them.
                            for (uint32_t done = copied; done < d && k < sourceBytes;)
                                done += DescriptorDwords(record->FetchBytes[k++]);
                            rebuilt = 1;
                        }
                    }
                }
            }
            if (list.overflow) {
                // The rebuilt list would not fit the fetch unit's descriptors: the draw fails, nothing changes.
                support.flags = originalFlags;
                support.changeFlags = originalChange;
                c->validateError = 1;
                return;
            }
            source = list.bytes.data();
            n = (list.length + 3) / 4;
            for (uint32_t i = list.length; i < 4 * n; ++i)
                list.bytes[i] = 0; // bytes a dropped stream left behind
            if (rebuilt) {
                uint32_t fetched = 0;
                for (uint32_t i = 0; i < list.length; ++i) {
                    if (!(list.bytes[i] & FETCH_DESC_SKIP))
                        ++fetched;
                    if (list.bytes[i] & FETCH_DESC_LAST)
                        break;
                }
                fetchControl = W_001A00_ELEMENTS(fetchControl, fetched - 1u);
                fetchControlWritten = true;
            }
        }
        // Remember whether the fetch list had to be fitted to the bound strides.
        flags = mismatch ? (flags | SHADER_FLAG_FETCH_ADJUSTED) : (flags & ~SHADER_FLAG_FETCH_ADJUSTED);
    }

    // 10. The descriptors into block 5.
    if (source && n != 0) {
        if (!rebuilt) {
            fetchControl = W_001A00_ELEMENTS(fetchControl, decl.RealElementCount + moved - 1u);
            fetchControlWritten = true;
        }
        // Only descriptors that differ from the image go out again: the engine holds the image's words.
        bool descriptorsChanged = false;
        for (uint32_t w = 0; w < n; ++w) {
            const uint8_t* p = source + 4 * w;
            const uint32_t word = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
            descriptorsChanged |= image.words[kImageDescriptors + w] != word;
            image.words[kImageDescriptors + w] = word;
        }
        if (descriptorsChanged)
            MarkRegisterBlockDirty(c, kBlockDescriptors, 0, n);
    }
    if (stridesWritten) {
        for (uint32_t j = 0; j < HW_DECL_MAX_STREAMS; ++j)
            SetStrideByte(image, j, strides[j]);
        MarkRegisterBlockDirty(c, kBlockStreams, 0, decl.StreamCount);
        MarkRegisterBlockDirty(c, kBlockStrides, 0, (decl.StreamCount + 3u) / 4u);
    }
    if (fetchControlWritten && image.words[IMG_REG_1A00] != fetchControl) {
        image.words[IMG_REG_1A00] = fetchControl;
        MarkRegisterBlockDirty(c, kBlockFetchControl, 0, 1);
    }
    image.words[IMG_REG_1C00] = vertexSetup;
    support.flags = flags;
    support.changeFlags = change;
    // 11. A vertex shader that reads fewer inputs than the declaration has skips the rest of the vertex (the
    // mapping rewrites the fetch registers and FetchAdjusted itself).
    if (hal->Kind == HAL_CONTEXT_KIND_DEVICE && single && c->vsActive) {
        if (mismatch) {
            pad = 0;
        } else {
            VS_COMPILE_STATE* state = nullptr;
            if (CompiledInputCount(c, &state) != static_cast<int32_t>(decl.RealElementCount)) {
                const uint32_t r = MapVertexShaderInputs(c, state, changed);
                if (r != 0)
                    pad = r;
            }
        }
    }
    // 12. The dwords skipped after each vertex of a single stream.
    image.words[IMG_REG_1C00] = W_001C00_STREAM_PAD(image.words[IMG_REG_1C00], pad);
    // The word goes out only when it changed: the fetch of every draw from application memory comes here.
    if (image.words[IMG_REG_1C00] != vertexSetupBefore)
        MarkRegisterBlockDirty(c, kBlockVertexSetup, 0, 1);
}

uint32_t ValidateVertexFetch(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !c->shaderSupport)
        return 0;
    if ((c->shaderSupport->changeFlags & DRAW_CHANGE_FETCH_REPROGRAM) ||
        (c->shaderSupport->flags & SHADER_FLAG_DECL_CHANGED) ||
        (hal->Kind == HAL_CONTEXT_KIND_DEVICE && c->shaderSupport->fetchProgramHandle != c->currentVertexShader))
        ProgramVertexFetch(hal, c->currentDecl);
    return 0;
}

uint32_t ValidateVertexFetchSwTnl(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !c->shaderSupport || !c->state.regImage || !c->currentDecl ||
        !(c->shaderSupport->flags & SHADER_FLAG_DECL_CHANGED))
        return 0;
    const VS_DECL_RECORD& record = *c->currentDecl;
    HW_REG_IMAGE& image = *c->state.regImage;
    const uint32_t n = record.FetchDwordCount < VS_DECL_FETCH_WORDS ? record.FetchDwordCount : VS_DECL_FETCH_WORDS;
    if (n != 0) {
        for (uint32_t w = 0; w < n; ++w) {
            const uint8_t* p = record.FetchBytes + 4 * w;
            image.words[kImageDescriptors + w] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        }
        MarkRegisterBlockDirty(c, kBlockDescriptors, 0, n);
    }
    image.words[IMG_REG_1A00] = W_001A00_ELEMENTS(image.words[IMG_REG_1A00], record.Decl.RealElementCount - 1u);
    image.words[IMG_REG_1C00] = W_001C00_STREAM_COUNT(image.words[IMG_REG_1C00], record.Decl.StreamCount - 1u);
    MarkRegisterBlockDirty(c, kBlockFetchControl, 0, 1);
    MarkRegisterBlockDirty(c, kBlockVertexSetup, 0, 1);
    c->shaderSupport->flags &= ~SHADER_FLAG_DECL_CHANGED;
    return 0;
}
