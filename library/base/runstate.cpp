#include "library/base/runstate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "library/base/crc.h"
#include "library/base/errors.h"
#include "library/base/helpers.h"

namespace vorpex {

void EntryInfo::Load(const uint8_t* r) {
    Signature = GetLE32(r + 0);
    VersionMadeBy = GetLE16(r + 4);
    VersionNeeded = GetLE16(r + 6);
    Flags = GetLE16(r + 8);
    Method = GetLE16(r + 10);
    DosDateTime = GetLE32(r + 12);
    Crc32 = GetLE32(r + 16);
    CompressedSize = GetLE32(r + 20);
    UncompressedSize = GetLE32(r + 24);
    NameLength = GetLE16(r + 28);
    ExtraLength = GetLE16(r + 30);
    CommentLength = GetLE16(r + 32);
    DiskStart = GetLE16(r + 34);
    InternalAttr = GetLE16(r + 36);
    ExternalAttr = GetLE32(r + 38);
    LocalHeaderOffset = GetLE32(r + 42);
    WideCompressed = WideUncompressed = -1;
}

void EntryInfo::Store(uint8_t* r) const {
    PutLE32(r + 0, Signature);
    PutLE16(r + 4, VersionMadeBy);
    PutLE16(r + 6, VersionNeeded);
    PutLE16(r + 8, Flags);
    PutLE16(r + 10, Method);
    PutLE32(r + 12, DosDateTime);
    PutLE32(r + 16, Crc32);
    PutLE32(r + 20, CompressedSize);
    PutLE32(r + 24, UncompressedSize);
    PutLE16(r + 28, NameLength);
    PutLE16(r + 30, ExtraLength);
    PutLE16(r + 32, CommentLength);
    PutLE16(r + 34, DiskStart);
    PutLE16(r + 36, InternalAttr);
    PutLE32(r + 38, ExternalAttr);
    PutLE32(r + 42, LocalHeaderOffset);
}

namespace {
thread_local RunState* t_job = nullptr;
}

RunState& RunCtx() {
    if (t_job) return *t_job;
    static RunState state;
    return state;
}

JobScope::JobScope(RunState& state) : previous_(t_job), previousMask_(UnixModeMask()) {
    t_job = &state;
    // Files made for a job get no execute bits unless the job asks.
    SetUnixModeMask(0666);
}

JobScope::~JobScope() {
    t_job = previous_;
    SetUnixModeMask(previousMask_);
}

bool JobBound() { return t_job != nullptr; }

RunGuard::RunGuard() {
    bool expected = false;
    owns_ = RunCtx().active_.compare_exchange_strong(expected, true);
    if (owns_) RunCtx().LastPercent = 0;
}

RunGuard::~RunGuard() {
    if (!owns_) return;
    RunState& r = RunCtx();
    // Nothing stays open between runs, whatever ended this one.
    r.Archive.Close();
    r.Output.Close();
    r.Progress = nullptr;
    r.OutputRoot.clear();
    r.active_.store(false);
}

bool OpenArchive(const std::string& path) { return RunCtx().Archive.OpenRead(path); }

bool CloseArchive() { return RunCtx().Archive.Close(); }

bool CreateOutputFile(const std::string& path) {
    RunState& r = RunCtx();
    if (r.OutputMode != OutputModeKind::Files) return true;
    // The target directory itself is made as the user named it.
    const std::string& root = r.OutputRoot;
    if (!root.empty() && path.compare(0, root.size(), root) == 0 && !DirectoryExists(root)) ForceDirectories(root);
    return r.Output.Create(path, root);
}

bool CloseOutputFile() { return RunCtx().Output.Close(); }

bool DiscardOutputFile() { return RunCtx().Output.Discard(); }

bool WriteOutput(const uint8_t* buffer, size_t count) {
    RunState& r = RunCtx();
    switch (r.OutputMode) {
        case OutputModeKind::Files:
            try {
                return r.Output.Write(buffer, count) == count;
            } catch (const EInOutError&) {
                return false;
            }
        case OutputModeKind::Stream1:
            return r.OutStream1 && r.OutStream1->Put(buffer, count);
        case OutputModeKind::Memory: {
            if (!r.OutMemory || count > r.OutMemoryLeft) return false;
            if (count) std::memcpy(r.OutMemory, buffer, count);
            r.OutMemory += count;
            r.OutMemoryLeft -= count;
            return true;
        }
        case OutputModeKind::Nowhere:
            break;
    }
    return true;
}

void ProgressTick(bool force, int64_t total, int64_t done) {
    RunState& r = RunCtx();
    if (PercentDue(force, r.ProgressStep, r.LastPercent, total, done) && r.Progress) r.Progress(r.LastPercent);
}

void CopyStored(int64_t count, CrcKind kind) {
    if (count <= 0) return;
    RunState& r = RunCtx();
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 32768)) + 1);
    int64_t remaining = count;
    while (remaining > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, 32768));
        const size_t got = r.Archive.Read(buf.data(), want);
        if (got == 0) break;  // archive ended early: the CRC check reports it
        remaining -= static_cast<int64_t>(got);
        if (!WriteOutput(buf.data(), got)) throw E_RAISE(err::WriteError);
        if (kind == CrcKind::Crc16)
            Crc16Update(buf.data(), got, r.Crc16);
        else if (kind == CrcKind::Crc32)
            Crc32Update(buf.data(), got, r.Crc32);
        ProgressTick(true, count, count - remaining);
    }
}

bool OutputSink::Put(const uint8_t* data, size_t n) {
    if (writeFailed_ || overflowed_) return false;
    if (n > limit_ - written_) {
        const size_t fits = static_cast<size_t>(limit_ - written_);
        if (fits) Put(data, fits);
        overflowed_ = true;
        return false;
    }
    if (!WriteOutput(data, n)) {
        writeFailed_ = true;
        return false;
    }
    RunState& r = RunCtx();
    if (kind_ == CrcKind::Crc32)
        Crc32Update(data, n, r.Crc32);
    else if (kind_ == CrcKind::Crc16)
        Crc16Update(data, n, r.Crc16);
    written_ += n;
    if (total_ > 0) ProgressTick(force_, total_, static_cast<int64_t>(written_));
    return true;
}

size_t ArchiveSource::Pull(uint8_t* dst, size_t max) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(max, left_));
    if (want == 0) return 0;
    const size_t got = RunCtx().Archive.Read(dst, want);
    if (got == 0) {
        left_ = 0;  // the archive ended early
        return 0;
    }
    left_ -= got;
    if (progress_) ProgressTick(force_, static_cast<int64_t>(limit_), static_cast<int64_t>(limit_ - left_));
    return got;
}

}  // namespace vorpex
