// The patch step: rewrite, verify and directory update of every planned partition.
#include "flash/patch.h"

#include <fcntl.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "flash/digest.h"
#include "flash/flash_phase.h"
#include "flash/patch_plan.h"
#include "orbo/platform.h"
#include "orbo_package.h"
#include "package.h"
#include "progress.h"

namespace {

using orbo::platform::Get;
using orbo::platform::kLogDebug;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// Pairs the malloc'd block buffers with free, so every early return of a copy or verify releases
// them.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

// Writes the patch progress when it differs from the last value this pass wrote (the file
// would read the same either way).
void ReportProgress(int& last) {
    int value = UPDTPatchProgress();
    if (value == last) return;
    UPDTSetProgress(kPhasePartitions, value);
    last = value;
}

// Opens both files of a copy or verify; logs and returns false on failure.
bool OpenPair(const char* func, const char* szSrc, const char* szDst, int dstFlags, MtdFd* src,
              MtdFd* dst) {
    // The source is always opened read-only. The destination's flags come from the caller:
    // O_WRONLY for a copy, O_RDONLY for a verify. Any result of 0 or below counts as a failure.
    src->reset(Get().DevOpen(szSrc, O_RDONLY));
    if (src->get() <= 0) {
        int e = errno;
        Logf(kLogErr, "%s:%d(%s) open [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, func, szSrc,
             e, std::strerror(e));
        return false;
    }
    // When the destination fails to open, the source stays in the caller's MtdFd, whose destructor
    // closes it on return.
    dst->reset(Get().DevOpen(szDst, dstFlags));
    if (dst->get() <= 0) {
        int e = errno;
        Logf(kLogErr, "%s:%d(%s) open [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, func, szDst,
             e, std::strerror(e));
        return false;
    }
    return true;
}

// Returns an empty Buffer on failure after one log line with errno; each caller checks it and
// returns -1.
Buffer Allocate(const char* func, int cbBlock) {
    Buffer buf(static_cast<char*>(std::malloc(static_cast<size_t>(cbBlock))));
    if (!buf) {
        int e = errno;
        Logf(kLogErr, "%s:%d(%s) malloc [%d] fail: (%d) %s.", __FILE_NAME__, __LINE__, func,
             cbBlock, e, std::strerror(e));
    }
    return buf;
}

void LogReadError(const char* func, const char* path) {
    int e = errno;
    Logf(kLogErr, "%s:%d(%s) read file [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, func, path,
         e, std::strerror(e));
}

// The errno printed is whatever the last call left. After a read that returned the end of the
// source, that is normally the 0 the loop stored before that read.
void LogLengthMismatch(const char* func, const char* path, uint64_t got, uint64_t want) {
    int e = errno;
    Logf(kLogErr, "%s:%d(%s) read file [%s] only %llu bytes, %llu bytes needed: (%d) %s.",
         __FILE_NAME__, __LINE__, func, path, static_cast<unsigned long long>(got),
         static_cast<unsigned long long>(want), e, std::strerror(e));
}

// A source longer than planned: stop before any byte beyond the planned length is used.
void LogTooLong(const char* func, const char* path, uint64_t want) {
    Logf(kLogErr, "%s:%d(%s) read file [%s] holds more than %llu bytes", __FILE_NAME__, __LINE__,
         func, path, static_cast<unsigned long long>(want));
}

}  // namespace

// The result runs from 60 to 100. With 3 MiB done of 12 MiB it is 60 + 40*3/12 = 70. With nothing
// to write it stays at 60, which also keeps the division away from zero.
int UPDTPatchProgress() {
    const UpdateContext& c = gUpdateContext;
    if (c.ullBytesTotal == 0) return 60;
    return 60 + static_cast<int>(static_cast<int64_t>(40 * c.ullBytesDone) /
                                 static_cast<int64_t>(c.ullBytesTotal));
}

namespace {

// UPDTCopyFile, adding every byte copied to `hash` when there is one.
int CopyFile(const char* szSrc, const char* szDst, uint64_t ullLength, int cbBlock,
             ORBOSHA256* hash) {
    const char* const func = "UPDTCopyFile";
    // These argument checks return -1 without a log line and before any device is opened.
    if (szSrc == nullptr || szDst == nullptr || ullLength == 0 || cbBlock <= 0) return -1;
    MtdFd src, dst;
    if (!OpenPair(func, szSrc, szDst, O_WRONLY, &src, &dst)) return -1;
    Buffer buf = Allocate(func, cbBlock);
    if (!buf) return -1;
    uint64_t copied = 0;
    // INT_MIN can never be a progress value, so the first block always writes the progress file.
    int last = INT_MIN;
    for (;;) {
        // Cleared so that a failing read, or the end check below, reports the errno of this read
        // alone.
        errno = 0;
        ssize_t n = Get().DevRead(src.get(), buf.get(), static_cast<size_t>(cbBlock));
        // A return of 0 marks the end of the source. Whether the length was reached is checked
        // after the loop.
        if (n == 0) break;
        if (n < 0) {
            LogReadError(func, szSrc);
            return -1;
        }
        // This is checked before the write, so no byte beyond ullLength reaches the device. With
        // ullLength 20000 and a 20001-byte source, the second 16 KiB read returns 3617 bytes;
        // 16384 + 3617 > 20000, so the pass fails and those bytes are not written.
        if (copied + static_cast<uint64_t>(n) > ullLength) {
            LogTooLong(func, szSrc, ullLength);
            return -1;
        }
        ssize_t w = Get().DevWrite(dst.get(), buf.get(), static_cast<size_t>(n));
        if (w != n) {
            // A short write that sets no errno is reported as EIO.
            int e = w < 0 ? errno : EIO;
            Logf(kLogErr, "%s:%d(%s) write file [%s] error: (%d) %s.", __FILE_NAME__, __LINE__,
                 func, szDst, e, std::strerror(e));
            return -1;
        }
        // The hash is fed only after a complete write, so it covers exactly the bytes sent to the
        // device.
        if (hash != nullptr) ORBOSha256Update(hash, buf.get(), static_cast<unsigned long>(n));
        copied += static_cast<uint64_t>(n);
        // The global counter also counts bytes of failed attempts. UPDTDoPatch rewinds it at the
        // start of each attempt.
        gUpdateContext.ullBytesDone += static_cast<uint64_t>(n);
        ReportProgress(last);
    }
    if (copied != ullLength) {
        LogLengthMismatch(func, szSrc, copied, ullLength);
        return -1;
    }
    return 0;
}

// UPDTVerifyFile, adding every byte read back from the destination to `hash` when there is one.
int VerifyFile(const char* szSrc, const char* szDst, uint64_t ullLength, int cbBlock,
               ORBOSHA256* hash) {
    const char* const func = "UPDTVerifyFile";
    if (szSrc == nullptr || szDst == nullptr || ullLength == 0 || cbBlock <= 0) return -1;
    MtdFd src, dst;
    if (!OpenPair(func, szSrc, szDst, O_RDONLY, &src, &dst)) return -1;
    Buffer want = Allocate(func, cbBlock);
    if (!want) return -1;
    Buffer have = Allocate(func, cbBlock);
    if (!have) return -1;
    uint64_t compared = 0;
    int last = INT_MIN;
    for (;;) {
        errno = 0;
        ssize_t n = Get().DevRead(src.get(), want.get(), static_cast<size_t>(cbBlock));
        if (n == 0) break;
        if (n < 0) {
            LogReadError(func, szSrc);
            return -1;
        }
        if (compared + static_cast<uint64_t>(n) > ullLength) {
            LogTooLong(func, szSrc, ullLength);
            return -1;
        }
        errno = 0;
        // The device is read for exactly as many bytes as the source block returned, which keeps
        // both files at the same offset.
        ssize_t m = Get().DevRead(dst.get(), have.get(), static_cast<size_t>(n));
        if (m != n) {
            LogReadError(func, szDst);
            return -1;
        }
        // The offset logged is the start of the differing block, not of the first differing byte.
        if (std::memcmp(want.get(), have.get(), static_cast<size_t>(n)) != 0) {
            Logf(kLogErr, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%llX",
                 __FILE_NAME__, __LINE__, func, szSrc, szDst,
                 static_cast<unsigned long long>(compared));
            return -1;
        }
        // Hashes the bytes read back from the device. They equal the source block here, but only
        // the device's bytes are required to carry the signed digest.
        if (hash != nullptr) ORBOSha256Update(hash, have.get(), static_cast<unsigned long>(n));
        compared += static_cast<uint64_t>(n);
        gUpdateContext.ullBytesDone += static_cast<uint64_t>(n);
        ReportProgress(last);
    }
    if (compared != ullLength) {
        LogLengthMismatch(func, szSrc, compared, ullLength);
        return -1;
    }
    return 0;
}

struct HashDeleter {
    void operator()(ORBOSHA256* h) const { ORBOSha256Free(h); }
};
using Hash = std::unique_ptr<ORBOSHA256, HashDeleter>;

// After a pass that fed `hash`: true when what it saw has the signed digest (or there is none to
// compare with). Logged otherwise.
bool SignedBytes(const char* what, const std::string& file, ORBOSHA256* hash,
                 const std::string& signedHex) {
    // With no hash, the package's manifest gave no digest, so there is nothing to compare and the
    // pass is accepted.
    if (hash == nullptr) return true;
    unsigned char digest[ORBO_SHA256_SIZE];
    // A failing finalize counts as a mismatch and writes no log line of its own.
    if (ORBOSha256Final(hash, digest) != 0) return false;
    const std::string found = UPDTDigestHex(digest);
    if (found == signedHex) return true;
    Logf(kLogErr, "%s:%d(%s) the bytes %s for [%s] are not the signed image: sha256 %s, signed %s",
         __FILE_NAME__, __LINE__, "UPDTDoPatch", what, file.c_str(), found.c_str(),
         signedHex.c_str());
    return false;
}

}  // namespace

int UPDTCopyFile(const char* szSrc, const char* szDst, uint64_t ullLength, int cbBlock) {
    return CopyFile(szSrc, szDst, ullLength, cbBlock, nullptr);
}

int UPDTVerifyFile(const char* szSrc, const char* szDst, uint64_t ullLength, int cbBlock) {
    return VerifyFile(szSrc, szDst, ullLength, cbBlock, nullptr);
}

int UPDTDoPatch(FlashState& state) {
    UpdateContext& ctx = gUpdateContext;
    // The flash state must hold at least one directory entry; the geometry tracking starts from
    // them.
    if (state.count() < 1) {
        Logf(kLogErr, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    PatchInfo* plan = ctx.patchInfo;
    const int count = ctx.partitionCount;
    // The rebalancing runs only when some entry's image needs more erase blocks than its partition
    // has.
    if (UPDTHasNegativeBalance(plan, count)) {
        Logf(kLogDebug, "%s(%d): NEED RESIZE THE PARTITION", __func__, __LINE__);
        if (ErrUPDTAdjustPartitionSize(plan, count) == -1) {
            Logf(kLogErr, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }
    uint64_t planned = 0;
    for (int i = 0; i < count; ++i) {
        if (plan[i].fneedupdate == 1) planned += plan[i].datalen;
    }
    // Doubled because every planned byte is counted twice, once while copying and once while
    // verifying. With a previous total of 0 and 3 MiB planned, ullBytesTotal becomes 6 MiB.
    ctx.ullBytesTotal = (ctx.ullBytesTotal + planned) * 2;

    state.geometry.Reset(state.entries(), state.count());
    std::vector<GeometryTarget> targets;
    // The targets are taken after any rebalancing, so they hold the adjusted starts and sizes.
    for (int i = 0; i < count; ++i) targets.push_back({plan[i].start, plan[i].size});

    uint64_t finished = 0;  // data length of the entries already written
    for (int i = 0; i < count; ++i) {
        PatchInfo& p = plan[i];
        if (p.fneedupdate != 1) {
            Logf(kLogDebug, "%s: skip updating [%s]", __func__, p.part);
            continue;
        }
        const char* device = SzUPDTGetDeviceByName(p.part);
        if (device == nullptr) {
            Logf(kLogErr, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        // The move comes before the unlock and erase. The erase covers the size the device reports
        // at that time, so it must see the partition's new extent.
        if (state.geometry.Move(i, plan, targets.data(), count) != 0) {
            Logf(kLogErr, "%s: ORBOMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        // The image's signed digest, when the package's manifest lists it: both the bytes copied
        // and the bytes read back must have it, whatever the file holds by then.
        std::string signedHex;
        Hash hash;
        // A hash is made only when a signed digest is listed. Failing to create it ends the whole
        // patch with no log line here.
        if (UPDTSignedDigest(p.file, &signedHex, nullptr)) {
            hash.reset(ORBOSha256New());
            if (!hash) return -1;
        }
        const std::string source = UPDTImageSource(p.file);
        if (source.empty()) return -1;
        bool written = false;
        // Any failure of unlock, erase, copy, digest or verify starts the next attempt from the
        // unlock. After three failed attempts, the partition is left erased or partly written.
        for (int attempt = 0; attempt < kPatchAttempts && !written; ++attempt) {
            // Rewinds the counter to the bytes of the partitions already finished, counted twice.
            // With 1 MiB finished, it is reset to 2 MiB, so a retry does not add its bytes a
            // second time.
            ctx.ullBytesDone = 2 * finished;
            UPDTSetProgress(kPhasePartitions, UPDTPatchProgress());
            if (ORBOMTDUnlockPartition(device) != 0) {
                Logf(kLogErr, "%s: unlock [%s] fail", __func__, device);
                continue;
            }
            Logf(kLogDebug, "%s:%d(%s) Try to Erase MTD Partition(%s), [%d/%d]...", __FILE_NAME__,
                 __LINE__, __func__, device, attempt, kPatchAttempts);
            if (ORBOMTDErasePartition(device) != 0) {
                Logf(kLogErr, "%s: ORBOMTDErasePartition() fail", __func__);
                continue;
            }
            Logf(kLogDebug, "%s:%d(%s) Try to Write MTD Partition(%s), [%d/%d]...", __FILE_NAME__,
                 __LINE__, __func__, device, attempt, kPatchAttempts);
            // The hash is finalized into a scratch array before each copy and that result is
            // dropped. The copy then feeds the same hash object.
            if (hash) {
                unsigned char restart[ORBO_SHA256_SIZE];
                ORBOSha256Final(hash.get(), restart);
            }
            // SignedBytes runs only after a complete copy, because the || stops at a failing copy.
            if (CopyFile(source.c_str(), device, p.datalen, kCopyBlockSize, hash.get()) != 0 ||
                !SignedBytes("written", p.file, hash.get(), signedHex)) {
                continue;
            }
            Logf(kLogDebug, "%s:%d(%s) Try to Verify MTD Partition(%s), [%d/%d]...", __FILE_NAME__,
                 __LINE__, __func__, device, attempt, kPatchAttempts);
            // The same hash object is fed again, now with the bytes read back in 8 KiB blocks, and
            // checked against the same signed digest.
            if (VerifyFile(source.c_str(), device, p.datalen, kVerifyBlockSize, hash.get()) != 0 ||
                !SignedBytes("read back", p.file, hash.get(), signedHex)) {
                continue;
            }
            written = true;
        }
        if (!written) {
            Logf(kLogErr, "%s:%d(%s) Try to Update [%s] %d counts failed ...", __FILE_NAME__,
                 __LINE__, __func__, device, kPatchAttempts);
            return -1;
        }
        // Value-initialized, so the strncpy of at most size-1 bytes always leaves the name
        // NUL-terminated and the unset fields zero.
        FisEntryUpdate record{};
        std::strncpy(record.name, p.part, sizeof record.name - 1);
        record.base = p.start;
        record.length = p.size;
        record.datalen = p.datalen;
        // The entry is sent only after a verified write. If it fails, the partition holds the new
        // image but its directory entry is unchanged, and the patch stops.
        if (ORBOMTDModifyFISEntry(ctx.gszDevMtdPartition, &record) != 0) {
            Logf(kLogErr, "%s: ORBOMTDModifyFISEntry() fail", __func__);
            return -1;
        }
        Logf(kLogDebug, "%s: Finish updating [%s]", __func__, p.part);
        // Counts toward the rewind of ullBytesDone on the next partition's attempts.
        finished += p.datalen;
    }
    return 0;
}
