// The output devices as the rest of the miniport reaches them (HDMI, TV, EDID for children).
#pragma once

#include "platform/kernel/nt_types.h"

struct VIEW_EXTENSION;
struct DEVICE_SETTINGS_RECORD;
struct VIDEO_REQUEST_PACKET;
struct HDMI_MODULE_STATE;
struct HDMI_PACKET;
struct HDMI_AVI_FIELDS;
struct HDMI_AUDIO_FIELDS;
struct HDMI_AUDIO_FORMAT;
struct HDMI_FORMAT_CHOICE;
struct HDMI_SAMPLE_BLOCK;
struct SINK_ITEM;
struct SINK_AUDIO_ITEM;
struct SINK_SPEAKER_ITEM;
struct SINK_TIMING_ROW;

// Request and result of a child's descriptor read. The request is the video port's child enumeration record:
// ChildIndex 1 to 14 names an output (ChildUidToOutputKind), 0 asks by ACPIHwId (0x100 CRT, 0x110 LCD, 0x120 DVI,
// 0x140 CRT2, 0x160 DVI2, 0x180 DVI3, 0x200 TV, 0x210 HDTV).
struct CHILD_EDID_REQUEST {
    ULONG Size;                // 20
    ULONG ChildDescriptorSize; // bytes of the descriptor buffer (256)
    ULONG ChildIndex;
    ULONG ACPIHwId;
    PVOID ChildHwDeviceExtension;
};
struct CHILD_EDID_RESULT {
    ULONG Kind; // 1: a monitor; Descriptor holds its EDID (Length bytes, 0 when it has none)
    ULONG Length;
    ULONG Extra; // the child's UID
    UCHAR Descriptor[256];
};
// ReadChildEdid's answers.
inline constexpr ULONG CHILD_EDID_REPORTED = 1246; // a child was reported
inline constexpr ULONG CHILD_EDID_NOT_NOW = 123;   // no such child now (or its EDID cannot be read)
inline constexpr ULONG CHILD_EDID_NO_MORE = 1248;  // no child of that index at all

// ---- HDMI transmitter, HDMI audio and the sink EDID decoder (records in hdmi_records.h)
// The adapter's HDMI module state, made with its initial values on first use (null when the pool is exhausted
// or the view has no adapter); released with the audio work buffer, DPC object, decoder lists and the audio
// region's mapping at stop.
HDMI_MODULE_STATE* HdmiModuleOf(VIEW_EXTENSION* view);
void HdmiReleaseModule(VIEW_EXTENSION* view);
// Frees the work buffer (after clearing its pointer under the DPC's lock) and the DPC object.
void HdmiReleaseAudioWork(HDMI_MODULE_STATE* module);
// Transmitter start-up after each configuration of the outputs (only while the I2S path is on); the enable
// sequences A and B and disable of the HDMI request (TRUE; FALSE without module state).
void HdmiInitTransmitter(VIEW_EXTENSION* view);
BOOLEAN HdmiTransmitterEnable(VIEW_EXTENSION* view);
BOOLEAN HdmiTransmitterEnableAlt(VIEW_EXTENSION* view);
BOOLEAN HdmiTransmitterDisable(VIEW_EXTENSION* view);
// Data-island packets: bit n of a byte; BCH parity (x^8 + x^7 + x^6 + 1) of bytes fed from bit 0; the parity of
// the header and the four subpackets; the InfoFrame checksum into byte 4 over `count` bytes.
UCHAR HdmiGetBit(UCHAR byte, ULONG n);
UCHAR HdmiBchParity(const UCHAR* bytes, ULONG count);
void HdmiPacketParity(HDMI_PACKET* packet);
void HdmiPacketChecksum(HDMI_PACKET* packet, ULONG count);
// Writes a packet into slot base + index through the palette ports (SR47 restored). 0.
ULONG HdmiWritePacket(VIEW_EXTENSION* view, const HDMI_PACKET* packet, ULONG length, ULONG index);
// The InfoFrames: 0, or 87 without writing when neither the length nor the type field is its frame's.
ULONG HdmiWriteAviInfoFrame(VIEW_EXTENSION* view, const HDMI_AVI_FIELDS* fields);
ULONG HdmiWriteAudioInfoFrame(VIEW_EXTENSION* view, const HDMI_AUDIO_FIELDS* fields);
// The AVI InfoFrame of the HDMI3 mode (colour format sent as RGB when zeroColourFormat is nonzero).
void HdmiSendAviInfoFrame(VIEW_EXTENSION* view, ULONG zeroColourFormat);
// The audio clock regeneration packet carrying N and CTS in all four subpackets (slot index 1).
void HdmiWriteClockRegeneration(VIEW_EXTENSION* view, ULONG n, ULONG cts);
// The HDMI audio engine and format.
void HdmiAudioDpcWork(VIEW_EXTENSION* view);
void HdmiAudioInitI2S(VIEW_EXTENSION* view);
void HdmiAudioSetPacketMode(VIEW_EXTENSION* view, ULONG hdmiMode);
void HdmiAudioSetChannels(VIEW_EXTENSION* view, ULONG channels, ULONG hdmiMode, ULONG start);
void HdmiAudioSetFormat(VIEW_EXTENSION* view, const HDMI_AUDIO_FORMAT* format);
// The clock class (from the pixel clock in 100 Hz units), table column and InfoFrame codes of a format.
void HdmiAudioSelectFormat(ULONG pixelClock100Hz, ULONG sampleRate, ULONG bitsPerSample, HDMI_FORMAT_CHOICE* out);
void HdmiAudioSendSamples(VIEW_EXTENSION* view, const UCHAR* samples, ULONG bytes);
// 0, or 87 when the audio region is not mapped or the sample width is not 8, 16, 24 or 32.
ULONG HdmiAudioPacketize(VIEW_EXTENSION* view, const HDMI_SAMPLE_BLOCK* block);
// IEC 60958 even parity of a subpacket: bit 3 for the left channel, bit 7 for the right.
UCHAR HdmiSampleParity(const UCHAR* subpacket);
void HdmiAudioDisableI2S(VIEW_EXTENSION* view, ULONG unused);
void HdmiAudioTestSetup(VIEW_EXTENSION* view);
void HdmiAudioFillTestTone(VIEW_EXTENSION* view);
// The sink decoder: HdmiDecodeSinkEdid reads the sink's 256 EEPROM bytes once over DDC and decodes them (1, or
// 0 when the base block is refused); HdmiDecodeSinkBytes decodes a caller's bytes, which must stay valid while
// the items are taken. The Next functions answer 1 with an item, 0 when done.
UCHAR HdmiDdcReadByte(VIEW_EXTENSION* view, ULONG offset);
ULONG HdmiDdcReadBytes(VIEW_EXTENSION* view, ULONG offset, ULONG count, UCHAR* buffer);
ULONG HdmiDecodeSinkEdid(VIEW_EXTENSION* view);
ULONG HdmiDecodeSinkBytes(HDMI_MODULE_STATE* module, const UCHAR* bytes, ULONG length);
void HdmiFreeSinkLists(HDMI_MODULE_STATE* module);
void EdidReadSinkHeader(HDMI_MODULE_STATE* module);
ULONG EdidValidateSink(HDMI_MODULE_STATE* module);
// The n-th (1-based) detailed-descriptor slot's offset, -1 past the last.
LONG EdidDetailedTimingOffset(const HDMI_MODULE_STATE* module, ULONG n);
// The first payload offset above `previous` of a data block with the tag in the CEA block at blockBase (data
// blocks over `length` bytes from its byte 4), stepping `step` bytes; -1 when none.
LONG EdidFindDataBlockByte(const HDMI_MODULE_STATE* module, LONG previous, ULONG blockBase, ULONG length, UCHAR tag,
                           ULONG step);
ULONG EdidNextItem(HDMI_MODULE_STATE* module, SINK_ITEM* item);
ULONG EdidNextAudio(HDMI_MODULE_STATE* module, SINK_AUDIO_ITEM* audio);
ULONG EdidNextSpeaker(HDMI_MODULE_STATE* module, SINK_SPEAKER_ITEM* speaker);
const char* EdidAudioFormatName(ULONG code);
// The rate texts (bit 6 down to 0), then the size texts (bit 2 down to 0); "undef" for a byte of 0.
void EdidAudioText(const SINK_AUDIO_ITEM* audio, char* out, ULONG size);
const SINK_TIMING_ROW* EdidVideoCodeRow(ULONG code);
// The HDMI settings of record kind 2, 3 or 4 (HDMI1-3) loaded, sent to the emulated BIOS and the output's bit
// added to the refresh-initialised devices.
void HdmiInitDeviceSettings(VIEW_EXTENSION* view, ULONG hdmiDeviceKind);
// The settings record of an HDMI output's device bit (kind and bit filled in), or null for any other bit.
DEVICE_SETTINGS_RECORD* HdmiSettingsOfDevice(VIEW_EXTENSION* view, ULONG device);
// The registry values of one HDMI record: each read fills its field, a missing value gets its default, written.
void ReadHdmiFormat(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
void ReadHdmiAutoMode(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
void ReadHdmiSignal(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
void ReadHdmiAudioEnabled(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
void WriteHdmiFormatDefault(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
void WriteHdmiAutoModeDefault(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
void WriteHdmiAudioEnabledDefault(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
// The HDMI settings requests 0x232C34 (port state), 0x232C38 (get) and 0x232C3C (set): the status goes to
// *outStatus and the request's status block (87 for an input shorter than 16 bytes, 122 for an output shorter
// than 8, 1 for another code). TRUE.
BOOLEAN HdmiSettingsIoctl(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* request, ULONG* outStatus);
// The EDID of a child output into `descriptor` (request->ChildDescriptorSize bytes, zeroed by the caller), kept in
// the output's record with its preferred timing; blocks built for the panel, TV and HDTV. A reported child gets
// result->Kind 1 and its UID in result->Extra, *length the EDID bytes in the descriptor. CHILD_EDID_REPORTED,
// CHILD_EDID_NOT_NOW or CHILD_EDID_NO_MORE (which also renews the largest-mode outputs). The caller holds the
// hardware mutex; callerArgument is not used.
ULONG ReadChildEdid(VIEW_EXTENSION* view, const CHILD_EDID_REQUEST* request, CHILD_EDID_RESULT* result,
                    UCHAR* descriptor, ULONG* length, ULONG_PTR callerArgument);
// The connected CRTs and DVIs whose EDID offers the largest mode (kept in LargestEdidDevices on the chips that use
// it); each record's LargestEdidMode.
void EdidSelectLargestDevices(VIEW_EXTENSION* view);
// The refresh defaults: the CRTs' current mode and refresh from the registry; the DVIs' from their EDID's
// preferred timing, then their panel-mode fields (native size, scaling) for the current mode.
void ResetCrtRefreshDefaults(VIEW_EXTENSION* view);
void ApplyDviRefreshDefaults(VIEW_EXTENSION* view);
void UpdateDviPanelModes(VIEW_EXTENSION* view);

// The timing of a CEA format number on an HDMI device, into a 20-byte record: format (32 bits), width at 2,
// height at 4, interlaced byte at 6, field rate x 100 at 8, second field rate x 100 at 10 (0 when none), aspect
// byte at 12 (0 4:3, 1 16:9). 0, or 3 when the format is unknown.
ULONG HdmiGetFormatTiming(VIEW_EXTENSION* view, ULONG device, ULONG format, UCHAR record[20]);
// The EDID queries. The preferred timing: the first usable detailed timing (progressive, nonzero totals), each
// descriptor's resolution and refresh, 1024x768 at 60 when none is usable.
void EdidParseDetailedTimings(VIEW_EXTENSION* view, const UCHAR* edid, ULONG* outResolution, ULONG* outRefresh,
                              ULONG outResolutions[4], ULONG outRefreshes[4]);
// The largest mode of the established, accepted standard and detailed timings (1024x768 when none).
void EdidLargestMode(VIEW_EXTENSION* view, const UCHAR* edid, ULONG* outResolution);
// 1 when one of the EDID's detailed timings, established or standard modes has the resolution at the refresh.
ULONG EdidMatchDetailedTiming(VIEW_EXTENSION* view, const UCHAR* edid, ULONG resolution, ULONG refresh);
// EDID blocks for the outputs without one: the bytes built (256), or 0 for a buffer shorter than 256 bytes, no
// panel (all-ones size) or, for the TV and HDTV, a refused TV state call (0x4F14/0x0107).
ULONG SynthesizePanelEdid(VIEW_EXTENSION* view, UCHAR* buffer, ULONG length);
ULONG SynthesizeTvEdid(VIEW_EXTENSION* view, UCHAR* buffer, ULONG length);
ULONG SynthesizeHdtvEdid(VIEW_EXTENSION* view, UCHAR* buffer, ULONG length);
// The CR and SR registers through the adapter's PORT_IO_OPS: a read writes the index byte and reads the data
// port; a write is one 16-bit access of value << 8 | index to the index port. The caller holds the hardware
// mutex (an access is an index step and a data step).
UCHAR ReadCR(VIEW_EXTENSION* view, UCHAR index);
void WriteCR(VIEW_EXTENSION* view, UCHAR index, UCHAR value);
UCHAR ReadSR(VIEW_EXTENSION* view, UCHAR index);
void WriteSR(VIEW_EXTENSION* view, UCHAR index, UCHAR value);
// The TV encoder: its identification (read once per adapter into HW_DEVICE_EXTENSION::TvEncoderId), its
// output type (0 to 10), and its 31 properties (indexes 0 to 30, bit fields of the sequencer registers): the
// property read and write answer 1, or 0 for another index (the video requests answer 87 then). The HDMI audio
// request of the video requests: FALSE when it failed.
void TvEncoderIdentify(VIEW_EXTENSION* view);
ULONG TvEncoderGetType(VIEW_EXTENSION* view);
ULONG TvEncoderGetProperty(VIEW_EXTENSION* view, ULONG index, ULONG* value);
ULONG TvEncoderSetProperty(VIEW_EXTENSION* view, ULONG index, ULONG value);
BOOLEAN HdmiAudioIoctl(VIEW_EXTENSION* view, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength);

// The TV and HDMI steps of the display-device configuration. A record is a device record or a display
// controller's output record, as each names.
// The highest refresh of the device's table at the resolution index that is at most `refresh` (hertz).
ULONG PickRefreshAtMost(VIEW_EXTENSION* view, PVOID deviceRecord, ULONG resolutionIndex, ULONG refresh);
// The TV's or HDTV's stored standard and signal (TvLoadStandard) sent to the encoder (pfnSetTvOutput) when they
// were found; the output's device record takes the output mode. The last status (87 for another record).
ULONG ReadTvOutputSettings(VIEW_EXTENSION* view, PVOID deviceRecord);
// The record is the HDMI output's DEVICE_SETTINGS_RECORD (HdmiSettingsOfDevice).
void HdmiApplyDeviceSettings(VIEW_EXTENSION* view, PVOID deviceRecord);
// The fit of the view's mode into the TV or HDTV record's output mode: mode size, full, visible and narrowest
// sizes, ranges, steps, the levels of the shrink contraction set and the levels left. Clears
// OUTPUT_SCALING_BIT27 in both controllers. A view or output size of 0 leaves the fit as it was.
void TvFitModeToOutput(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
// The horizontal step and narrowest visible width of the fit from its full and visible widths.
void TvComputeScaleStep(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
// The position geometry of a TV or HDTV record (its controller's scaler flags decide the vertical case): the
// vertical position limit; the position levels and remaining travel from the position centre (1 when both levels
// lay within their ranges, 0 otherwise or while a step is 0); the position centre from the levels.
ULONG TvComputePositionLimit(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
ULONG TvComputePositionRange(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
void TvPositionFromLevels(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
// Append to the 0-terminated name (capacity characters with the terminator) the TV settings' value-name suffix:
// "TV" with the standard's name (NTSC for 0-1, PAL for 2-7) or "HDTV", then the output mode as width.height;
// the mode form adds the view's width.height in shrink mode. FALSE when the name did not fit (it stays
// terminated).
BOOLEAN TvBuildValueName(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record, WCHAR* name, ULONG capacity);
BOOLEAN TvBuildModeValueName(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record, WCHAR* name, ULONG capacity);
// The TV scaling and position functions take a TV or HDTV DEVICE_SETTINGS_RECORD, or where a record is a PVOID
// also the TV's or HDTV's OUTPUT_DEVICE_RECORD or a display controller's OUTPUT_SCALING_RECORD (the TV or HDTV
// it drives); any other record does nothing (87 where a status is answered). Load and set functions answer 0
// or the registry's or the hardware operation's status.
// The TV or HDTV settings record that such a record names (its kind, and for a controller its Iga, filled in).
DEVICE_SETTINGS_RECORD* TvSettingsOfRecord(VIEW_EXTENSION* view, PVOID record);
// The controller's TV timing words from the scaled record's fit and position (only while the controller's
// scaler is on), rotated with the view; sets OUTPUT_TV_TIMING_VALID and OUTPUT_TV_TIMING_SET.
void TvComputeOverscanTiming(VIEW_EXTENSION* view, PVOID outputRecord);
// Contraction status: the stored value (else the encoder's state) into both contraction sets; the default
// applied and written; the status of the set in use written and, unless a source mode is being programmed, the
// fit and the horizontal level renewed. Reload applies the default when the load failed.
ULONG TvLoadContractionStatus(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
ULONG TvApplyContractionStatus(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
ULONG TvSetContractionStatus(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
ULONG TvReloadContractionStatus(VIEW_EXTENSION* view, PVOID deviceRecord);
// Contraction factor: the stored levels of the set in use (defaults when above the maxima), the defaults
// applied, the levels sent and written; refresh loads and sends, or applies the defaults.
ULONG TvApplyContractionFactor(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
ULONG TvRefreshContraction(VIEW_EXTENSION* view, PVOID deviceRecord);
// Position: the stored position (1 when it lay outside its range and the defaults were taken), the hardware
// position written or the defaults applied, the defaults applied, the position sent and written.
ULONG TvLoadAndApplyPosition(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
ULONG TvApplyPosition(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
// A position request's amounts, signed, from a requester.
struct TV_POSITION_AMOUNTS {
    LONG Horizontal;
    LONG Vertical;
};
// Moves the picture by the amounts within the position range and, with the controller's scaler on, the free
// contraction levels: 1 done, 0 refused (too large, or no fit yet) with nothing changed.
ULONG TvAdjustPosition(VIEW_EXTENSION* view, const TV_POSITION_AMOUNTS* request, DEVICE_SETTINGS_RECORD* record);
// The contraction and position step counts of the record's output (pfnGetTvAdjustmentRange).
ULONG TvCallPositionOp(VIEW_EXTENSION* view, ULONG* horizontal, ULONG* vertical, DEVICE_SETTINGS_RECORD* record);
// The restores after a display configuration: contraction, position and the four picture controls of one record
// (stops at the first failure, whose status it answers); and the TV's controls, sharpness, flicker filter,
// contraction, position and (family 11) luma/chroma filters, answering 1.
ULONG TvRestoreSettings(VIEW_EXTENSION* view, PVOID outputRecord);
ULONG TvRestoreAllSettings(VIEW_EXTENSION* view);
// The TV output mode for the view's desktop (0 without a TV), and the HDTV's from HDTVTechnology (0 for a
// format outside the list); width << 16 | height.
ULONG TvDesktopModeForStandard(VIEW_EXTENSION* view);
ULONG TvOutputMode(VIEW_EXTENSION* view);
ULONG HdtvOutputMode(VIEW_EXTENSION* view);
void HdmiAudioResetEngine(VIEW_EXTENSION* view);
void HdmiAudioSetDefaultFormat(VIEW_EXTENSION* view);
// The TV and HDTV settings kept in the registry and in the records (a record is the TV or HDTV
// DEVICE_SETTINGS_RECORD). Kinds: 1 the current value, 2 the range (maximum), 3 the encoder's default. Results
// are 0 or a status.
ULONG TvLoadStandard(VIEW_EXTENSION* view, PVOID deviceRecord);
ULONG TvSaveStandard(VIEW_EXTENSION* view, PVOID deviceRecord);
// The encoder's TV standards and HDTV capabilities into HW_DEVICE_EXTENSION: 0, 87 or the gate's status.
ULONG TvQueryCapabilities(VIEW_EXTENSION* view);
ULONG TvLoadColorControls(VIEW_EXTENSION* view, PVOID deviceRecord, ULONG subfunction, ULONG kind, ULONG* value);
ULONG TvSaveColorControls(VIEW_EXTENSION* view, PVOID deviceRecord, ULONG subfunction, ULONG level);
ULONG TvLoadFlickerFilter(VIEW_EXTENSION* view, ULONG kind);
ULONG TvSaveFlickerFilter(VIEW_EXTENSION* view);
ULONG TvLoadSharpness(VIEW_EXTENSION* view, ULONG kind);
ULONG TvSaveSharpness(VIEW_EXTENSION* view);
// The aperture is sent with the flicker filter and written; the kind is not used (both are one operation).
ULONG TvSaveAperture(VIEW_EXTENSION* view, ULONG kind);
ULONG TvSaveApertureType(VIEW_EXTENSION* view);
ULONG TvLoadPosition(VIEW_EXTENSION* view, PVOID deviceRecord);
// The luma or chroma filter of the TV encoder on (nonzero) or off; the other filter as stored.
ULONG TvSetLumaFilter(VIEW_EXTENSION* view, ULONG value);
ULONG TvSetChromaFilter(VIEW_EXTENSION* view, ULONG value);
ULONG TvLoadContractionFactor(VIEW_EXTENSION* view, PVOID deviceRecord);
ULONG TvSetContractionFactor(VIEW_EXTENSION* view, PVOID deviceRecord);
ULONG TvSetPosition(VIEW_EXTENSION* view, PVOID deviceRecord);
// Re-derives the position ranges of the TV (kind 0) or HDTV (kind 1) through the operations table.
void TvUpdatePositionRange(VIEW_EXTENSION* view, ULONG kind);
// Turns the TV encoder on after a device switch or detection (by its type; nothing on chip 0x3122 or while
// CR6B bit 2 is clear), then pulses its CR3D start bit.
void TvEncoderEnable(VIEW_EXTENSION* view);
// The candidate outputs again and, with a DVI connected, the DVIs' refresh defaults and panel modes.
void EdidUpdateDeviceRefresh(VIEW_EXTENSION* view);
