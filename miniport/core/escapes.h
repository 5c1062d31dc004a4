// Escapes: the private channel from user-mode processes into the miniport. The video-request escape (version
// check and sub-commands, most tunnelled into the video-request dispatcher) and the fence escape (the shared
// counter, the fence page's mapping into the caller, and fence slots).
#pragma once

#include "miniport/core/adapter_context.h"
#include "miniport/core/timeout_power.h"
#include "platform/dxgk/escape_records.h"
#include "shared/escape_records.h"

// Buffers of a video-request escape longer than this are refused.
inline constexpr ULONG ESCAPE_MAX_BUFFER_BYTES = 0x10000;

// The private video request codes of the tunnelled sub-commands, by sub-command.
inline constexpr ULONG TUNNEL_CODE_SUBCOMMAND_1 = 0x232400;
inline constexpr ULONG TUNNEL_CODE_SUBCOMMAND_7 = 0x23240C;
inline constexpr ULONG TUNNEL_CODE_SUBCOMMAND_21 = 0x23242C;
inline constexpr ULONG TUNNEL_CODE_SUBCOMMAND_34 = 0x232444;
inline constexpr ULONG TUNNEL_CODE_SUBCOMMAND_60 = 0x232414;
inline constexpr ULONG TUNNEL_CODE_SUBCOMMAND_65 = 0x232544;
inline constexpr ULONG TUNNEL_CODE_SUBCOMMAND_95 = 0x232408;
inline constexpr ULONG TUNNEL_CODE_SUBCOMMAND_140 = 0x23264C;

// 0 when the version is the interface's, else STATUS_UNSUCCESSFUL.
NTSTATUS CheckEscapeVersion(VIEW_EXTENSION* view, ULONG version);

// Runs the sub-command of a code-0x3000 request. The request's buffers are kernel copies of the caller's,
// and its status block is the miniport's own; the bytes of the output that hold the answer are counted in
// the status block's Information field.
NTSTATUS HandleVideoRequestEscape(VIEW_EXTENSION* view, ESCAPE_REQUEST* request);

// The lowest free fence slot from 2 on, handed to the current process with its 16 bytes zeroed; 0 and the
// index, or STATUS_UNSUCCESSFUL when none is free.
NTSTATUS AllocateFenceSlot(VIEW_EXTENSION* view, ULONG* index);
// Gives a slot back: STATUS_INVALID_PARAMETER (and nothing changes) for an index outside 2 to 1023 or a
// slot the current process does not hold.
NTSTATUS FreeFenceSlot(VIEW_EXTENSION* view, ULONG index);

// The fence page's address in the current process, mapped on the first call of each process; null when the
// mapping cannot be made.
PVOID MapFencePage(VIEW_EXTENSION* view);
// At process exit: removes the process's mapping of the page and gives back its slots.
void ReleaseProcessFenceResources(VIEW_EXTENSION* view, HANDLE processId);
// At stop: removes every process's mapping of the page (before the page is freed) and the exit routine.
void ReleaseFencePageMappings(VIEW_EXTENSION* view);
