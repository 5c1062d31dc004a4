// The graphics kernel's VidPN objects: topology, paths, source and target mode sets, and the interfaces through
// which the miniport reads and fills them.
#include "platform/dxgk/vidpn.h"

#include <algorithm>
#include <type_traits>

namespace plat::dxgk {

using SourceSet = VidPn::SourceSet;
using TargetSet = VidPn::TargetSet;

// Models a VidPN in memory and serves the miniport's calls on it through tables of static
// functions taking plain handles. A handle is the address of a VidPn or of one of its mode sets,
// so the functions cast it back and work on the containers there. Acquiring or creating a path,
// set or mode raises outstanding_; releasing, adding or assigning it lowers the count again.
// Created objects wait in separate lists until then. Tests build the state with the VidPn methods
// near the end, read it back with others, and arm single failures through FailNext.
struct VidPn::Internals {
    static VidPn* Of(HANDLE h) { return static_cast<VidPn*>(h); }
    static SourceSet* Src(HANDLE h) { return static_cast<SourceSet*>(h); }
    static TargetSet* Tgt(HANDLE h) { return static_cast<TargetSet*>(h); }

    // An injected failure of the named function, once.
    static bool Fails(VidPn* v, const char* name, NTSTATUS* status) {
        // The key is the literal that the calling function passes, so a failure armed under
        // another name just stays in the map. status is written only when the answer is true.
        auto it = v->failNext_.find(name);
        if (it == v->failNext_.end())
            return false;
        *status = it->second;
        // Erased on use, so a retry of the same call goes through.
        v->failNext_.erase(it);
        return true;
    }

    // ---- mode sets, one template for both kinds
    template <class Set, class Mode> static NTSTATUS NumModes(Set* set, SIZE_T* count) {
        if (!set || !count)
            return STATUS_INVALID_PARAMETER;
        *count = set->modes.size();
        return STATUS_SUCCESS;
    }
    // Hands out the set's own mode, not a copy, and the caller owes one release for it. An
    // injected failure returns before the out pointer is cleared, an empty set after it.
    template <class Set, class Mode> static NTSTATUS First(Set* set, const Mode** mode, const char* name) {
        if (!set || !mode)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS s;
        if (Fails(set->owner, name, &s))
            return s;
        *mode = nullptr;
        if (set->modes.empty())
            return STATUS_GRAPHICS_DATASET_IS_EMPTY;
        *mode = set->modes.front().get();
        ++set->owner->outstanding_;
        return STATUS_SUCCESS;
    }
    // Finds the current mode by address, so it must be one the set already holds; a created mode
    // not yet added gives STATUS_INVALID_PARAMETER. Stepping on does not release the current mode:
    // a walk over three modes raises the count by three, and each needs its own release.
    template <class Set, class Mode> static NTSTATUS Next(Set* set, const Mode* mode, const Mode** next) {
        if (!set || !mode || !next)
            return STATUS_INVALID_PARAMETER;
        *next = nullptr;
        for (size_t i = 0; i < set->modes.size(); ++i)
            if (set->modes[i].get() == mode) {
                if (i + 1 == set->modes.size())
                    return STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
                *next = set->modes[i + 1].get();
                ++set->owner->outstanding_;
                return STATUS_SUCCESS;
            }
        return STATUS_INVALID_PARAMETER;
    }
    // STATUS_GRAPHICS_MODE_NOT_PINNED is a success code, so a caller that only tests for failure
    // must also check the mode for null. Nothing is counted in that case.
    template <class Set, class Mode> static NTSTATUS Pinned(Set* set, const Mode** mode, const char* name) {
        if (!set || !mode)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS s;
        if (Fails(set->owner, name, &s))
            return s;
        *mode = nullptr;
        if (set->pinned < 0)
            return STATUS_GRAPHICS_MODE_NOT_PINNED;
        *mode = set->modes[size_t(set->pinned)].get();
        ++set->owner->outstanding_;
        return STATUS_SUCCESS;
    }
    // Treats two cases differently. A mode that belongs to the set stays there and only the count
    // falls; a mode that was created but never added is destroyed, so its pointer is dead after
    // the call.
    template <class Set, class Mode>
    static NTSTATUS Release(Set* set, const Mode* mode, std::vector<std::unique_ptr<Mode>>& created) {
        if (!set || !mode)
            return STATUS_INVALID_PARAMETER;
        for (auto& m : set->modes)
            if (m.get() == mode) {
                --set->owner->outstanding_;
                return STATUS_SUCCESS;
            }
        for (auto it = created.begin(); it != created.end(); ++it)
            if (it->get() == mode) {
                created.erase(it);
                --set->owner->outstanding_;
                return STATUS_SUCCESS;
            }
        return STATUS_INVALID_PARAMETER;
    }
    // The new mode is zeroed except for its Id and is parked in the VidPN's list, not in the set.
    // It joins a set only through Add.
    template <class Set, class Mode>
    static NTSTATUS Create(Set* set, Mode** mode, std::vector<std::unique_ptr<Mode>>& created, const char* name) {
        if (!set || !mode)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS s;
        if (Fails(set->owner, name, &s))
            return s;
        created.push_back(std::make_unique<Mode>());
        // Source and target modes draw on one counter, so no two modes numbered by this VidPN
        // share an id.
        created.back()->Id = set->owner->nextModeId_++;
        *mode = created.back().get();
        ++set->owner->outstanding_;
        return STATUS_SUCCESS;
    }
    // Accepts only a mode that Create made and that is still waiting. Ownership moves into the set
    // while the address stays the same, and the count raised by Create is settled here, so no
    // release follows a successful add.
    template <class Set, class Mode>
    static NTSTATUS Add(Set* set, const Mode* mode, std::vector<std::unique_ptr<Mode>>& created, const char* name) {
        if (!set || !mode)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS s;
        if (Fails(set->owner, name, &s))
            return s;
        // A refused duplicate stays in the created list and stays counted, so the caller still has
        // to release it.
        for (auto& m : set->modes)
            if (Same(*m, *mode))
                return STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET;
        for (auto it = created.begin(); it != created.end(); ++it)
            if (it->get() == mode) {
                // The move must come before the erase, which would otherwise destroy the mode.
                set->modes.push_back(std::move(*it));
                created.erase(it);
                --set->owner->outstanding_;
                return STATUS_SUCCESS;
            }
        return STATUS_INVALID_PARAMETER;
    }
    // Id is left out on purpose of the match: created modes get fresh ids, so comparing them would
    // let equal modes pass as different.
    static bool Same(const D3DKMDT_VIDPN_SOURCE_MODE& a, const D3DKMDT_VIDPN_SOURCE_MODE& b) {
        const auto &x = a.Format.Graphics, &y = b.Format.Graphics;
        return x.VisibleRegionSize.cx == y.VisibleRegionSize.cx && x.VisibleRegionSize.cy == y.VisibleRegionSize.cy &&
               x.PrimSurfSize.cx == y.PrimSurfSize.cx && x.PrimSurfSize.cy == y.PrimSurfSize.cy &&
               x.Stride == y.Stride && x.PixelFormat == y.PixelFormat &&
               x.PixelValueAccessMode == y.PixelValueAccessMode;
    }
    // Refresh rates are compared by cross-multiplying, so equal fractions match without a
    // division: for 60/1 and 60000/1000 both products are 60000. Total size, horizontal frequency
    // and pixel rate play no part.
    static bool Same(const D3DKMDT_VIDPN_TARGET_MODE& a, const D3DKMDT_VIDPN_TARGET_MODE& b) {
        const auto &x = a.VideoSignalInfo, &y = b.VideoSignalInfo;
        return x.ActiveSize.cx == y.ActiveSize.cx && x.ActiveSize.cy == y.ActiveSize.cy &&
               x.VSyncFreq.Numerator * y.VSyncFreq.Denominator == y.VSyncFreq.Numerator * x.VSyncFreq.Denominator &&
               x.ScanLineOrdering == y.ScanLineOrdering;
    }
    // Stores the index, not the id. The index stays right because modes are only appended to a
    // set; code that removed or reordered them would have to adjust pinned. A later pin replaces
    // the earlier one, and an unknown id leaves the old pin in place.
    template <class Set> static NTSTATUS Pin(Set* set, ULONG id) {
        if (!set)
            return STATUS_INVALID_PARAMETER;
        for (size_t i = 0; i < set->modes.size(); ++i)
            if (set->modes[i]->Id == id) {
                set->pinned = long(i);
                return STATUS_SUCCESS;
            }
        return STATUS_INVALID_PARAMETER;
    }

    // ---- source mode sets
    static NTSTATUS SrcNum(HANDLE h, SIZE_T* c) { return NumModes<SourceSet, D3DKMDT_VIDPN_SOURCE_MODE>(Src(h), c); }
    static NTSTATUS SrcFirst(HANDLE h, const D3DKMDT_VIDPN_SOURCE_MODE** m) {
        return First(Src(h), m, "SourceAcquireFirstModeInfo");
    }
    static NTSTATUS SrcNext(HANDLE h, const D3DKMDT_VIDPN_SOURCE_MODE* m, const D3DKMDT_VIDPN_SOURCE_MODE** n) {
        return Next(Src(h), m, n);
    }
    static NTSTATUS SrcPinned(HANDLE h, const D3DKMDT_VIDPN_SOURCE_MODE** m) {
        return Pinned(Src(h), m, "SourceAcquirePinnedModeInfo");
    }
    // The handle is tested here because the created list is reached through owner before the
    // template's own null test could run.
    static NTSTATUS SrcRelease(HANDLE h, const D3DKMDT_VIDPN_SOURCE_MODE* m) {
        return Src(h) ? Release(Src(h), m, Src(h)->owner->newSourceModes_) : STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS SrcCreate(HANDLE h, D3DKMDT_VIDPN_SOURCE_MODE** m) {
        return Src(h) ? Create(Src(h), m, Src(h)->owner->newSourceModes_, "SourceCreateNewModeInfo")
                      : STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS SrcAdd(HANDLE h, const D3DKMDT_VIDPN_SOURCE_MODE* m) {
        return Src(h) ? Add(Src(h), m, Src(h)->owner->newSourceModes_, "SourceAddMode") : STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS SrcPin(HANDLE h, ULONG id) { return Pin(Src(h), id); }

    // ---- target mode sets
    static NTSTATUS TgtNum(HANDLE h, SIZE_T* c) { return NumModes<TargetSet, D3DKMDT_VIDPN_TARGET_MODE>(Tgt(h), c); }
    // The target wrappers differ from the source ones only in the cast, the created list and the
    // names used for injected failures.
    static NTSTATUS TgtFirst(HANDLE h, const D3DKMDT_VIDPN_TARGET_MODE** m) {
        return First(Tgt(h), m, "TargetAcquireFirstModeInfo");
    }
    static NTSTATUS TgtNext(HANDLE h, const D3DKMDT_VIDPN_TARGET_MODE* m, const D3DKMDT_VIDPN_TARGET_MODE** n) {
        return Next(Tgt(h), m, n);
    }
    static NTSTATUS TgtPinned(HANDLE h, const D3DKMDT_VIDPN_TARGET_MODE** m) {
        return Pinned(Tgt(h), m, "TargetAcquirePinnedModeInfo");
    }
    static NTSTATUS TgtRelease(HANDLE h, const D3DKMDT_VIDPN_TARGET_MODE* m) {
        return Tgt(h) ? Release(Tgt(h), m, Tgt(h)->owner->newTargetModes_) : STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS TgtCreate(HANDLE h, D3DKMDT_VIDPN_TARGET_MODE** m) {
        return Tgt(h) ? Create(Tgt(h), m, Tgt(h)->owner->newTargetModes_, "TargetCreateNewModeInfo")
                      : STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS TgtAdd(HANDLE h, const D3DKMDT_VIDPN_TARGET_MODE* m) {
        return Tgt(h) ? Add(Tgt(h), m, Tgt(h)->owner->newTargetModes_, "TargetAddMode") : STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS TgtPin(HANDLE h, ULONG id) { return Pin(Tgt(h), id); }

    // ---- topology
    static NTSTATUS NumPaths(HANDLE h, SIZE_T* c) {
        if (!h || !c)
            return STATUS_INVALID_PARAMETER;
        *c = Of(h)->paths_.size();
        return STATUS_SUCCESS;
    }
    // A source without paths is no error here: the count is 0 and the call succeeds.
    static NTSTATUS NumPathsFromSource(HANDLE h, ULONG source, SIZE_T* c) {
        if (!h || !c)
            return STATUS_INVALID_PARAMETER;
        *c = size_t(std::count_if(Of(h)->paths_.begin(), Of(h)->paths_.end(),
                                  [&](auto& p) { return p.VidPnSourceId == source; }));
        return STATUS_SUCCESS;
    }
    // paths_ holds its records by value and may move them as it grows, so the miniport gets a heap
    // copy whose address holds until ReleasePath. The copy is a snapshot: later changes to the
    // topology do not show in it.
    static const D3DKMDT_VIDPN_PRESENT_PATH* Copy(VidPn* v, const D3DKMDT_VIDPN_PRESENT_PATH& p) {
        v->pathCopies_.push_back(std::make_unique<D3DKMDT_VIDPN_PRESENT_PATH>(p));
        ++v->outstanding_;
        return v->pathCopies_.back().get();
    }
    static NTSTATUS FirstPath(HANDLE h, const D3DKMDT_VIDPN_PRESENT_PATH** p) {
        if (!h || !p)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS s;
        if (Fails(Of(h), "AcquireFirstPathInfo", &s))
            return s;
        *p = nullptr;
        if (Of(h)->paths_.empty())
            return STATUS_GRAPHICS_DATASET_IS_EMPTY;
        *p = Copy(Of(h), Of(h)->paths_.front());
        return STATUS_SUCCESS;
    }
    // The position is found by the source and target ids, since p is a copy and its address does
    // not occur in paths_. p stays acquired and needs its own release.
    static NTSTATUS NextPath(HANDLE h, const D3DKMDT_VIDPN_PRESENT_PATH* p, const D3DKMDT_VIDPN_PRESENT_PATH** n) {
        if (!h || !p || !n)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS s;
        if (Fails(Of(h), "AcquireNextPathInfo", &s))
            return s;
        *n = nullptr;
        auto& paths = Of(h)->paths_;
        for (size_t i = 0; i < paths.size(); ++i)
            if (paths[i].VidPnSourceId == p->VidPnSourceId && paths[i].VidPnTargetId == p->VidPnTargetId) {
                if (i + 1 == paths.size())
                    return STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
                *n = Copy(Of(h), paths[i + 1]);
                return STATUS_SUCCESS;
            }
        return STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY;
    }
    static NTSTATUS EnumTargets(HANDLE h, ULONG source, SIZE_T index, ULONG* target) {
        if (!h || !target)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS s;
        if (Fails(Of(h), "EnumPathTargetsFromSource", &s))
            return s;
        // Counts this source's paths only, because the right side of && runs only after the source
        // matched. With paths 0 to 5, 1 to 6 and 0 to 7, source 0 and index 1 give target 7; index
        // 2 finds nothing and leaves seen at 2.
        SIZE_T seen = 0;
        for (auto& p : Of(h)->paths_)
            if (p.VidPnSourceId == source && seen++ == index) {
                *target = p.VidPnTargetId;
                return STATUS_SUCCESS;
            }
        // Zero means that the source has no path at all; otherwise the index ran past its last
        // one, which is how an enumeration normally ends.
        return seen == 0 ? STATUS_GRAPHICS_DATASET_IS_EMPTY : STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
    }
    static NTSTATUS PathInfo(HANDLE h, ULONG source, ULONG target, const D3DKMDT_VIDPN_PRESENT_PATH** p) {
        if (!h || !p)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS s;
        if (Fails(Of(h), "AcquirePathInfo", &s))
            return s;
        for (auto& path : Of(h)->paths_)
            if (path.VidPnSourceId == source && path.VidPnTargetId == target) {
                *p = Copy(Of(h), path);
                return STATUS_SUCCESS;
            }
        *p = nullptr;
        return STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY;
    }
    static NTSTATUS ReleasePath(HANDLE h, const D3DKMDT_VIDPN_PRESENT_PATH* p) {
        if (!h || !p)
            return STATUS_INVALID_PARAMETER;
        // Destroys the record in the list that holds it and tells whether it did, so newPaths_ is
        // searched only when pathCopies_ had no match.
        auto release = [&](std::vector<std::unique_ptr<D3DKMDT_VIDPN_PRESENT_PATH>>& list) {
            for (auto it = list.begin(); it != list.end(); ++it)
                if (it->get() == p) {
                    list.erase(it);
                    --Of(h)->outstanding_;
                    return true;
                }
            return false;
        };
        return release(Of(h)->pathCopies_) || release(Of(h)->newPaths_) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    // Only ContentTransformation is taken over; a changed importance, for example, is ignored. The
    // record is matched by its ids, so it need not be an acquired copy.
    static NTSTATUS UpdatePath(HANDLE h, const D3DKMDT_VIDPN_PRESENT_PATH* p) {
        if (!h || !p)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS s;
        if (Fails(Of(h), "UpdatePathSupportInfo", &s))
            return s;
        for (auto& path : Of(h)->paths_)
            if (path.VidPnSourceId == p->VidPnSourceId && path.VidPnTargetId == p->VidPnTargetId) {
                path.ContentTransformation = p->ContentTransformation;
                return STATUS_SUCCESS;
            }
        return STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY;
    }
    // The record starts zeroed, so the caller sets both ids before adding it. There is no hook for
    // an injected failure.
    static NTSTATUS CreatePath(HANDLE h, D3DKMDT_VIDPN_PRESENT_PATH** p) {
        if (!h || !p)
            return STATUS_INVALID_PARAMETER;
        Of(h)->newPaths_.push_back(std::make_unique<D3DKMDT_VIDPN_PRESENT_PATH>());
        ++Of(h)->outstanding_;
        *p = Of(h)->newPaths_.back().get();
        return STATUS_SUCCESS;
    }
    // Takes only a record from CreatePath. On success the topology holds a copy and the record is
    // destroyed, so p must be neither used nor released afterwards.
    static NTSTATUS AddPathInfo(HANDLE h, D3DKMDT_VIDPN_PRESENT_PATH* p) {
        if (!h || !p)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS s;
        if (Fails(Of(h), "AddPath", &s))
            return s;
        auto& created = Of(h)->newPaths_;
        for (auto it = created.begin(); it != created.end(); ++it)
            if (it->get() == p) {
                // A refusal leaves the record in newPaths_ and counted, so the caller still
                // releases it. With a path 0 to 5 present, 1 to 5 is refused but 0 to 6 is
                // accepted, as one source may feed several targets.
                for (auto& path : Of(h)->paths_)
                    if (path.VidPnTargetId == p->VidPnTargetId)
                        return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY; // a target has one path
                Of(h)->paths_.push_back(*p);
                created.erase(it);
                --Of(h)->outstanding_;
                return STATUS_SUCCESS;
            }
        return STATUS_INVALID_PARAMETER;
    }

    // ---- the VidPN
    static NTSTATUS GetTopology(HANDLE h, HANDLE* t, const DXGK_VIDPNTOPOLOGY_INTERFACE** i);
    // Acquiring an id that has no set creates an empty one and keeps it in the map. The miniport
    // then sees an empty set instead of an error, and Sources or Targets return non-null for that
    // id from then on.
    template <class Set>
    static NTSTATUS AcquireSet(VidPn* v, std::map<ULONG, std::unique_ptr<Set>>& sets, ULONG id, HANDLE* out,
                               const char* name) {
        NTSTATUS s;
        if (Fails(v, name, &s))
            return s;
        auto& slot = sets[id];
        if (!slot) {
            slot = std::make_unique<Set>();
            slot->owner = v;
        }
        // The two set types name their id field differently, and if constexpr drops the branch
        // that would not compile. The id is written on each acquire because an assigned set may
        // have been created under another id.
        if constexpr (std::is_same_v<Set, SourceSet>)
            slot->source = id;
        else
            slot->target = id;
        *out = slot.get();
        ++v->outstanding_;
        return STATUS_SUCCESS;
    }
    // A set in the map stays there and only the count falls; a created set that was never assigned
    // is destroyed together with its modes.
    template <class Set>
    static NTSTATUS ReleaseSet(VidPn* v, std::map<ULONG, std::unique_ptr<Set>>& sets,
                               std::vector<std::unique_ptr<Set>>& created, HANDLE h) {
        for (auto& [id, set] : sets)
            if (set.get() == h) {
                --v->outstanding_;
                return STATUS_SUCCESS;
            }
        for (auto it = created.begin(); it != created.end(); ++it)
            if (it->get() == h) {
                created.erase(it);
                --v->outstanding_;
                return STATUS_SUCCESS;
            }
        return STATUS_INVALID_PARAMETER;
    }
    // The new set stays out of the map, so reading the VidPN does not show it until AssignSet.
    // owner has to be filled in here, because the mode functions reach the counter and the created
    // modes through it.
    template <class Set>
    static NTSTATUS CreateSet(VidPn* v, std::vector<std::unique_ptr<Set>>& created, ULONG id, HANDLE* out,
                              const char* name) {
        NTSTATUS s;
        if (Fails(v, name, &s))
            return s;
        created.push_back(std::make_unique<Set>());
        created.back()->owner = v;
        if constexpr (std::is_same_v<Set, SourceSet>)
            created.back()->source = id;
        else
            created.back()->target = id;
        *out = created.back().get();
        ++v->outstanding_;
        return STATUS_SUCCESS;
    }
    // Only a set from CreateSet that is still waiting can be assigned; a set already in the map
    // gives STATUS_INVALID_PARAMETER.
    template <class Set>
    static NTSTATUS AssignSet(VidPn* v, std::map<ULONG, std::unique_ptr<Set>>& sets,
                              std::vector<std::unique_ptr<Set>>& created, std::map<ULONG, size_t>& counts, ULONG id,
                              HANDLE h, const char* name) {
        NTSTATUS s;
        if (Fails(v, name, &s))
            return s;
        for (auto it = created.begin(); it != created.end(); ++it)
            if (it->get() == h) {
                // This destroys the set that was there, with its modes, so a handle or mode
                // acquired from it must be released beforehand.
                sets[id] = std::move(*it);
                created.erase(it);
                // A new id starts at 0, so its first assignment gives 1. Sets built by
                // AddSourceMode or made on acquire are not counted.
                ++counts[id];
                --v->outstanding_;
                return STATUS_SUCCESS;
            }
        return STATUS_INVALID_PARAMETER;
    }

    // Only declared here: the body hands out the address of an interface table, and the tables can
    // be filled only once this struct is complete.
    static NTSTATUS AcqSrcSet(HANDLE h, ULONG id, HANDLE* s, const DXGK_VIDPNSOURCEMODESET_INTERFACE** i);
    static NTSTATUS RelSrcSet(HANDLE h, HANDLE s) {
        return h ? ReleaseSet(Of(h), Of(h)->sources_, Of(h)->newSources_, s) : STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS NewSrcSet(HANDLE h, ULONG id, HANDLE* s, const DXGK_VIDPNSOURCEMODESET_INTERFACE** i);
    static NTSTATUS AsgSrcSet(HANDLE h, ULONG id, HANDLE s) {
        return h ? AssignSet(Of(h), Of(h)->sources_, Of(h)->newSources_, Of(h)->sourceAssignments_, id, s,
                             "AssignSourceModeSet")
                 : STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS AcqTgtSet(HANDLE h, ULONG id, HANDLE* s, const DXGK_VIDPNTARGETMODESET_INTERFACE** i);
    static NTSTATUS RelTgtSet(HANDLE h, HANDLE s) {
        return h ? ReleaseSet(Of(h), Of(h)->targets_, Of(h)->newTargets_, s) : STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS NewTgtSet(HANDLE h, ULONG id, HANDLE* s, const DXGK_VIDPNTARGETMODESET_INTERFACE** i);
    static NTSTATUS AsgTgtSet(HANDLE h, ULONG id, HANDLE s) {
        return h ? AssignSet(Of(h), Of(h)->targets_, Of(h)->newTargets_, Of(h)->targetAssignments_, id, s,
                             "AssignTargetModeSet")
                 : STATUS_INVALID_PARAMETER;
    }
};

namespace {

using I = VidPn::Internals;

// Entries are matched to the struct by position. Some share a signature, such as SrcFirst and
// SrcPinned, so a swapped pair would compile and send calls to the wrong function.
const DXGK_VIDPNSOURCEMODESET_INTERFACE kSourceSetInterface = {
    I::SrcNum, I::SrcFirst, I::SrcNext, I::SrcPinned, I::SrcRelease, I::SrcCreate, I::SrcAdd, I::SrcPin,
};
const DXGK_VIDPNTARGETMODESET_INTERFACE kTargetSetInterface = {
    I::TgtNum, I::TgtFirst, I::TgtNext, I::TgtPinned, I::TgtRelease, I::TgtCreate, I::TgtAdd, I::TgtPin,
};
const DXGK_VIDPNTOPOLOGY_INTERFACE kTopologyInterface = {
    I::NumPaths, I::NumPathsFromSource, I::FirstPath,  I::NextPath,   I::EnumTargets,
    I::PathInfo, I::ReleasePath,        I::UpdatePath, I::CreatePath, I::AddPathInfo,
};

} // namespace

// The topology is no object of its own: its handle is the VidPN's. Nothing is counted, as the
// interface has no call that releases a topology.
NTSTATUS VidPn::Internals::GetTopology(HANDLE h, HANDLE* t, const DXGK_VIDPNTOPOLOGY_INTERFACE** i) {
    if (!h || !t || !i)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS s;
    if (Fails(Of(h), "GetTopology", &s))
        return s;
    *t = h;
    *i = &kTopologyInterface;
    return STATUS_SUCCESS;
}
// The interface pointer is set before AcquireSet can fail, so the status, not a filled i, tells
// whether s is valid.
NTSTATUS VidPn::Internals::AcqSrcSet(HANDLE h, ULONG id, HANDLE* s, const DXGK_VIDPNSOURCEMODESET_INTERFACE** i) {
    if (!h || !s || !i)
        return STATUS_INVALID_PARAMETER;
    *i = &kSourceSetInterface;
    return AcquireSet(Of(h), Of(h)->sources_, id, s, "AcquireSourceModeSet");
}
NTSTATUS VidPn::Internals::NewSrcSet(HANDLE h, ULONG id, HANDLE* s, const DXGK_VIDPNSOURCEMODESET_INTERFACE** i) {
    if (!h || !s || !i)
        return STATUS_INVALID_PARAMETER;
    *i = &kSourceSetInterface;
    return CreateSet(Of(h), Of(h)->newSources_, id, s, "CreateNewSourceModeSet");
}
NTSTATUS VidPn::Internals::AcqTgtSet(HANDLE h, ULONG id, HANDLE* s, const DXGK_VIDPNTARGETMODESET_INTERFACE** i) {
    if (!h || !s || !i)
        return STATUS_INVALID_PARAMETER;
    *i = &kTargetSetInterface;
    return AcquireSet(Of(h), Of(h)->targets_, id, s, "AcquireTargetModeSet");
}
NTSTATUS VidPn::Internals::NewTgtSet(HANDLE h, ULONG id, HANDLE* s, const DXGK_VIDPNTARGETMODESET_INTERFACE** i) {
    if (!h || !s || !i)
        return STATUS_INVALID_PARAMETER;
    *i = &kTargetSetInterface;
    return CreateSet(Of(h), Of(h)->newTargets_, id, s, "CreateNewTargetModeSet");
}

namespace {
// RelSrcSet and RelTgtSet have the same type, as do the two assign functions, so the compiler
// cannot catch a source entry in a target slot.
const DXGK_VIDPN_INTERFACE kVidPnInterface = {
    DXGK_VIDPN_INTERFACE_VERSION_V1,
    I::GetTopology,
    I::AcqSrcSet,
    I::RelSrcSet,
    I::NewSrcSet,
    I::AsgSrcSet,
    I::AcqTgtSet,
    I::RelTgtSet,
    I::NewTgtSet,
    I::AsgTgtSet,
};
} // namespace

VidPn::VidPn() = default;
// The members own the sets, modes and path records through unique_ptr, so handles given out end
// with the VidPN, released or not.
VidPn::~VidPn() = default;

// Writes straight into the topology without failure injection or counting. Unlike AddPathInfo it
// does not compare targets, so the caller keeps them distinct.
void VidPn::AddPath(ULONG source, ULONG target, D3DKMDT_VIDPN_PRESENT_PATH_SCALING scaling,
                    D3DKMDT_VIDPN_PRESENT_PATH_ROTATION rotation) {
    D3DKMDT_VIDPN_PRESENT_PATH p{};
    p.VidPnSourceId = source;
    p.VidPnTargetId = target;
    // Read before the push, so the first path gets 1 and the second 2.
    p.ImportanceOrdinal = ULONG(paths_.size() + 1);
    p.ContentTransformation.Scaling = scaling;
    p.ContentTransformation.Rotation = rotation;
    paths_.push_back(p);
}

// Builds directly in sources_, so neither outstanding_ nor the assignment count changes. Equal
// modes are not filtered out; each call appends one with a new id.
ULONG VidPn::AddSourceMode(ULONG source, ULONG width, ULONG height, D3DDDIFORMAT format, bool pin,
                           D3DKMDT_PIXEL_VALUE_ACCESS_MODE access) {
    auto& set = sources_[source];
    if (!set) {
        set = std::make_unique<SourceSet>();
        set->owner = this;
        set->source = source;
    }
    auto mode = std::make_unique<D3DKMDT_VIDPN_SOURCE_MODE>();
    mode->Id = nextModeId_++;
    mode->Type = D3DKMDT_RMT_GRAPHICS;
    auto& g = mode->Format.Graphics;
    g.PrimSurfSize = g.VisibleRegionSize = {width, height};
    // Bytes per line without padding: 1 per pixel for P8, 2 for R5G6B5 and 4 for other formats. A
    // width of 1024 gives 1024, 2048 or 4096.
    g.Stride = width * (format == D3DDDIFMT_P8 ? 1 : format == D3DDDIFMT_R5G6B5 ? 2 : 4);
    g.PixelFormat = format;
    g.PixelValueAccessMode = access;
    // Read before the move below, which leaves mode null.
    const ULONG id = mode->Id;
    set->modes.push_back(std::move(mode));
    // The mode just appended is the last one, hence size minus one. Without pin, an earlier pin
    // stays in force.
    if (pin)
        set->pinned = long(set->modes.size() - 1);
    return id;
}

ULONG VidPn::AddTargetMode(ULONG target, ULONG width, ULONG height, ULONG refresh, bool pin,
                           D3DDDI_VIDEO_SIGNAL_SCANLINE_ORDERING ordering) {
    auto& set = targets_[target];
    if (!set) {
        set = std::make_unique<TargetSet>();
        set->owner = this;
        set->target = target;
    }
    auto mode = std::make_unique<D3DKMDT_VIDPN_TARGET_MODE>();
    mode->Id = nextModeId_++;
    auto& v = mode->VideoSignalInfo;
    v.VideoStandard = D3DKMDT_VSS_OTHER;
    // Total and active size are equal, so the mode has no blanking; the horizontal frequency and
    // pixel rate stay zero.
    v.TotalSize = v.ActiveSize = {width, height};
    // A whole number over 1: a refresh of 60 becomes 60/1.
    v.VSyncFreq = {refresh, 1};
    v.ScanLineOrdering = ordering;
    const ULONG id = mode->Id;
    set->modes.push_back(std::move(mode));
    if (pin)
        set->pinned = long(set->modes.size() - 1);
    return id;
}

// Looks the set up with find, so an unknown source gives false and no empty set appears in the
// map.
bool VidPn::PinSourceMode(ULONG source, ULONG id) {
    auto it = sources_.find(source);
    return it != sources_.end() && I::Pin(it->second.get(), id) == STATUS_SUCCESS;
}
bool VidPn::PinTargetMode(ULONG target, ULONG id) {
    auto it = targets_.find(target);
    return it != targets_.end() && I::Pin(it->second.get(), id) == STATUS_SUCCESS;
}

// The pointer goes stale once an assignment replaces the set, so fetch it again after a call that
// may assign one.
const VidPn::SourceSet* VidPn::Sources(ULONG source) const {
    auto it = sources_.find(source);
    return it == sources_.end() ? nullptr : it->second.get();
}
const VidPn::TargetSet* VidPn::Targets(ULONG target) const {
    auto it = targets_.find(target);
    return it == targets_.end() ? nullptr : it->second.get();
}
// A missing set and a set without a pin both give null.
const D3DKMDT_VIDPN_SOURCE_MODE* VidPn::PinnedSourceMode(ULONG source) const {
    const SourceSet* set = Sources(source);
    return set && set->pinned >= 0 ? set->modes[size_t(set->pinned)].get() : nullptr;
}
const D3DKMDT_VIDPN_TARGET_MODE* VidPn::PinnedTargetMode(ULONG target) const {
    const TargetSet* set = Targets(target);
    return set && set->pinned >= 0 ? set->modes[size_t(set->pinned)].get() : nullptr;
}
// No entry exists before the first assignment, so a missing id reads as 0.
size_t VidPn::SourceAssignments(ULONG source) const {
    auto it = sourceAssignments_.find(source);
    return it == sourceAssignments_.end() ? 0 : it->second;
}
size_t VidPn::TargetAssignments(ULONG target) const {
    auto it = targetAssignments_.find(target);
    return it == targetAssignments_.end() ? 0 : it->second;
}
// One slot per name: arming a name twice keeps the last status, which waits until that function
// runs. Mode functions carry their kind in the name, as in SourceAddMode and TargetAddMode.
void VidPn::FailNext(const char* function, NTSTATUS status) {
    failNext_[function] = status;
}

// The handle is only tested for null, since one static table serves every VidPN and the miniport
// passes the handle again with each call. On failure iface is left untouched.
NTSTATUS QueryVidPnInterface(HANDLE vidPn, ULONG version, const DXGK_VIDPN_INTERFACE** iface) {
    if (!vidPn || !iface)
        return STATUS_INVALID_PARAMETER;
    if (version != DXGK_VIDPN_INTERFACE_VERSION_V1)
        return STATUS_NOT_SUPPORTED;
    *iface = &kVidPnInterface;
    return STATUS_SUCCESS;
}

} // namespace plat::dxgk
