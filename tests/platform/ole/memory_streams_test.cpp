/*
 * Tests the IStream and ILockBytes objects that keep their bytes in an HGLOBAL block. Streams
 * carry a position, and clones share the memory but not that position; lock bytes take an explicit
 * offset on each call. The cases follow content and size through writes, seeks, resizing and
 * copies, then check who frees the block once the last object is released. Small helpers wrap the
 * 64-bit structs, report the position and read a stream from its start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "com_test_objects.h"
#include "platform/ole.h"

namespace {

ULARGE_INTEGER Unsigned(ULONGLONG value) {
  ULARGE_INTEGER result;
  result.QuadPart = value;
  return result;
}

LARGE_INTEGER Signed(LONGLONG value) {
  LARGE_INTEGER result;
  result.QuadPart = value;
  return result;
}

// Seeking by zero from the current position reports it without moving, so the checks can call this
// between steps.
ULONGLONG Position(IStream* stream) {
  ULARGE_INTEGER position{};
  EXPECT_EQ(stream->Seek(Signed(0), STREAM_SEEK_CUR, &position), S_OK);
  return position.QuadPart;
}

// Returns at most 64 bytes, so it suits short streams only. It moves the position to the end of
// what it read, and later steps have to seek again or build on that.
std::string ReadAll(IStream* stream) {
  EXPECT_EQ(stream->Seek(Signed(0), STREAM_SEEK_SET, nullptr), S_OK);
  std::string text(64, '\0');
  ULONG read = 0;
  EXPECT_EQ(stream->Read(text.data(), static_cast<ULONG>(text.size()), &read), S_OK);
  text.resize(read);
  return text;
}

// GlobalFlags answers GMEM_INVALID_HANDLE for a handle that has been freed, which makes the
// deletion of a block observable.
bool HandleIsLive(HGLOBAL memory) { return (GlobalFlags(memory) & GMEM_INVALID_HANDLE) == 0; }

TEST(MemoryStream, ReadWriteSeekAndSizeOnNewMemory) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write("hello world", 11, &written), S_OK);
  EXPECT_EQ(written, 11u);
  EXPECT_EQ(Position(stream), 11u);

  ULARGE_INTEGER position{};
  // 11 - 5 gives position 6, which leaves the five bytes of "world".
  ASSERT_EQ(stream->Seek(Signed(-5), STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 6u);
  char buffer[16] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_OK);  // short reads succeed
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(std::string(buffer, read), "world");

  // Before the start: refused, and the position stays.
  EXPECT_EQ(stream->Seek(Signed(-12), STREAM_SEEK_END, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(Signed(-1), STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  // The valid origins are 0, 1 and 2, so 3 is the first value past them.
  EXPECT_EQ(stream->Seek(Signed(0), 3, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(Position(stream), 11u);

  // Positions are 64-bit; past the end reads nothing, and a write fills the gap with zeros.
  ASSERT_EQ(stream->Seek(Signed(0x100000005LL), STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 0x100000005ULL);
  EXPECT_EQ(stream->Read(buffer, 4, &read), S_OK);
  EXPECT_EQ(read, 0u);
  // The content ends at 11, so bytes 11 to 13 become zeros and the mark lands at 14, 15 bytes in
  // all.
  ASSERT_EQ(stream->Seek(Signed(14), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
  EXPECT_EQ(ReadAll(stream), std::string("hello world\0\0\0!", 15));

  ASSERT_EQ(stream->SetSize(Unsigned(5)), S_OK);
  EXPECT_EQ(ReadAll(stream), "hello");
  // The two added bytes must read as zeros, not as the " w" that stood there before the cut.
  ASSERT_EQ(stream->SetSize(Unsigned(7)), S_OK);
  EXPECT_EQ(ReadAll(stream), std::string("hello\0\0", 7));

  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(stream->Revert(), S_OK);
  EXPECT_EQ(stream->LockRegion(Unsigned(0), Unsigned(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->UnlockRegion(Unsigned(0), Unsigned(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
  // A null buffer with a non-zero count is refused in both directions.
  EXPECT_EQ(stream->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Write(nullptr, 1, &written), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Release(), 0u);
}

// A block keeps its memory when it shrinks, and a write past the end grows it without
// zeroing what it writes: the bytes cut off must not come back in the gap before the write,
// nor in what SetSize adds.
TEST(MemoryStream, BytesCutOffNeverComeBackWhenTheStreamGrowsAgain) {
  // The fill reaches well past kWriteAt, so stale bytes would show anywhere from 10 to 2999 if the
  // gap were not zeroed.
  constexpr ULONG kFilled = 4096, kCut = 10, kWriteAt = 3000;
  struct Case {
    const char* what;
    bool bySetSize;
  } cases[] = {{"a write past the end", false}, {"SetSize", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    const std::string filled(kFilled, 'x');
    ASSERT_EQ(stream->Write(filled.data(), kFilled, nullptr), S_OK);
    ASSERT_EQ(stream->SetSize(Unsigned(kCut)), S_OK);
    if (c.bySetSize) {
      // Gives both cases the same size, 3001 bytes; only the last byte differs, zero here and the
      // mark in the other branch.
      ASSERT_EQ(stream->SetSize(Unsigned(kWriteAt + 1)), S_OK);
    } else {
      ASSERT_EQ(stream->Seek(Signed(kWriteAt), STREAM_SEEK_SET, nullptr), S_OK);
      ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
    }
    ASSERT_EQ(stream->Seek(Signed(0), STREAM_SEEK_SET, nullptr), S_OK);
    // The filler is neither an x nor a zero, so bytes that Read failed to deliver cannot pass for
    // either expected value.
    std::string read(kWriteAt + 1, '?');
    ULONG got = 0;
    ASSERT_EQ(stream->Read(read.data(), kWriteAt + 1, &got), S_OK);
    ASSERT_EQ(got, kWriteAt + 1);
    EXPECT_EQ(read.substr(0, kCut), std::string(kCut, 'x'));
    EXPECT_EQ(read.substr(kCut, kWriteAt - kCut), std::string(kWriteAt - kCut, '\0'));
    EXPECT_EQ(read.back(), c.bySetSize ? '\0' : '!');
    EXPECT_EQ(stream->Release(), 0u);
  }
}

TEST(MemoryStream, StatWithAndWithoutName) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(stream->Write("abc", 3, nullptr), S_OK);
  for (DWORD flag : {STATFLAG_DEFAULT, STATFLAG_NONAME}) {
    STATSTG stat;
    // Filling the struct with a non-zero pattern exposes any checked field that Stat leaves unset.
    std::memset(&stat, 0xCC, sizeof(stat));
    ASSERT_EQ(stream->Stat(&stat, flag), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize.QuadPart, 3u);
    EXPECT_EQ(stat.pwcsName, nullptr);  // memory has no name to give
    EXPECT_EQ(stat.grfLocksSupported, 0u);
    EXPECT_EQ(stat.clsid, CLSID_NULL);
  }
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
  // 0x10 is not one of the STATFLAG values, so it has to be refused and not ignored.
  EXPECT_EQ(stream->Stat(&stat, 0x10), STG_E_INVALIDFLAG);
  stream->Release();
}

TEST(MemoryStream, ClonesShareMemoryButNotThePosition) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(stream->Write("0123456789", 10, nullptr), S_OK);
  ASSERT_EQ(stream->Seek(Signed(2), STREAM_SEEK_SET, nullptr), S_OK);
  IStream* clone = nullptr;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  // The clone starts where its source stood, at 2; from then on the two positions move apart.
  EXPECT_EQ(Position(clone), 2u);
  // Overwrites the "23" at the clone's position. The source sees the new bytes, yet its own
  // position stays at 2.
  ASSERT_EQ(clone->Write("ab", 2, nullptr), S_OK);
  EXPECT_EQ(Position(stream), 2u);
  EXPECT_EQ(ReadAll(stream), "01ab456789");

  // Copying onto a clone of itself reads each chunk before writing it.
  ASSERT_EQ(stream->Seek(Signed(0), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(clone->Seek(Signed(5), STREAM_SEEK_SET, nullptr), S_OK);
  ULARGE_INTEGER read{}, written{};
  // Copies "01ab" from offset 0 over offsets 5 to 8, so "01ab4" is followed by "01ab" and the
  // untouched 9. Source and clone each advance by four.
  ASSERT_EQ(stream->CopyTo(clone, Unsigned(4), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 4u);
  EXPECT_EQ(written.QuadPart, 4u);
  EXPECT_EQ(Position(stream), 4u);
  EXPECT_EQ(ReadAll(clone), "01ab401ab9");

  HGLOBAL fromStream = nullptr, fromClone = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream, &fromStream), S_OK);
  ASSERT_EQ(GetHGlobalFromStream(clone, &fromClone), S_OK);
  EXPECT_EQ(fromStream, fromClone);
  EXPECT_EQ(GlobalSize(fromStream), 10u);
  // The block is read directly to show that the handle holds the stream's current bytes, not a
  // copy made earlier.
  const char* bytes = static_cast<const char*>(GlobalLock(fromStream));
  EXPECT_EQ(std::string(bytes, 10), "01ab401ab9");
  GlobalUnlock(fromStream);

  // Deleted with the last object using the memory.
  stream->Release();
  // The clone still uses the block, so releasing the stream that created it must not free it.
  EXPECT_TRUE(HandleIsLive(fromStream));
  clone->Release();
  EXPECT_FALSE(HandleIsLive(fromStream));
}

TEST(MemoryStream, CopyToAnotherStreamStopsAtTheEnd) {
  IStream* source = nullptr;
  IStream* target = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &source), S_OK);
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
  std::string big(200000, 'x');
  big[199999] = 'y';
  ASSERT_EQ(source->Write(big.data(), static_cast<ULONG>(big.size()), nullptr), S_OK);
  // Starting at 1 shows that CopyTo begins at the current position: 199999 of the 200000 bytes are
  // expected.
  ASSERT_EQ(source->Seek(Signed(1), STREAM_SEEK_SET, nullptr), S_OK);
  ULARGE_INTEGER read{}, written{};
  // The largest possible count asks for everything up to the end, and the two totals report what
  // was really moved.
  ASSERT_EQ(source->CopyTo(target, Unsigned(~0ULL), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, big.size() - 1);
  EXPECT_EQ(written.QuadPart, big.size() - 1);
  STATSTG stat{};
  ASSERT_EQ(target->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, big.size() - 1);
  EXPECT_EQ(source->CopyTo(nullptr, Unsigned(1), nullptr, nullptr), STG_E_INVALIDPOINTER);
  source->Release();
  target->Release();
}

TEST(MemoryStream, CopyToItsOwnCloneCopiesOnlyWhatItHeld) {
  // The clone appends at the end while the source reads on: an unbounded copy
  // must stop at the size the stream had, not chase its own writes.
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(stream->Write("abcdef", 6, nullptr), S_OK);
  IStream* clone = nullptr;
  ASSERT_EQ(stream->Clone(&clone), S_OK);  // positioned at the end, as the source
  // Only the source goes back to 0; the clone stays at 6, so its writes extend the very block
  // being read.
  ASSERT_EQ(stream->Seek(Signed(0), STREAM_SEEK_SET, nullptr), S_OK);
  ULARGE_INTEGER read{}, written{};
  // Six bytes are read from 0 to 5 and appended at 6 to 11, which makes the twelve bytes checked
  // below.
  ASSERT_EQ(stream->CopyTo(clone, Unsigned(~0ULL), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 6u);
  EXPECT_EQ(written.QuadPart, 6u);
  ASSERT_EQ(stream->Seek(Signed(0), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(ReadAll(stream), "abcdefabcdef");
  clone->Release();
  stream->Release();
}

TEST(MemoryStream, ExistingMemoryIsTheInitialContentAndOwnershipIsRespected) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 4);
  std::memcpy(GlobalLock(memory), "data", 4);
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  // FALSE leaves the block with the caller: the stream may grow it, but must not free it on its
  // last Release.
  ASSERT_EQ(CreateStreamOnHGlobal(memory, FALSE, &stream), S_OK);
  EXPECT_EQ(ReadAll(stream), "data");
  // ReadAll left the position at 4, so this appends and grows the block to 6 bytes.
  ASSERT_EQ(stream->Write("++", 2, nullptr), S_OK);
  HGLOBAL current = nullptr;
  // Asked for after the write because growing a block may yield another handle; the test does not
  // rely on memory still being the current one.
  ASSERT_EQ(GetHGlobalFromStream(stream, &current), S_OK);
  stream->Release();
  ASSERT_TRUE(HandleIsLive(current));  // not ours to free
  EXPECT_EQ(GlobalSize(current), 6u);
  // GlobalFree returns null on success.
  EXPECT_EQ(GlobalFree(current), nullptr);

  HGLOBAL freed = GlobalAlloc(GMEM_MOVEABLE, 1);
  GlobalFree(freed);
  EXPECT_EQ(CreateStreamOnHGlobal(freed, TRUE, &stream), E_INVALIDARG);
  // stream still held the released pointer from above, so null here proves that the failed call
  // cleared it.
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
  EXPECT_EQ(GetHGlobalFromStream(nullptr, &current), E_INVALIDARG);
}

TEST(MemoryLockBytes, EveryMethodOnMemory) {
  ILockBytes* bytes = nullptr;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
  ULONG count = 0;
  // Writing at 4 into empty memory also creates bytes 0 to 3 as zeros, yet count covers only the
  // four bytes passed in.
  ASSERT_EQ(bytes->WriteAt(Unsigned(4), "tail", 4, &count), S_OK);
  EXPECT_EQ(count, 4u);
  char buffer[16] = {};
  // A read longer than the content succeeds and reports the 8 bytes available; one that starts
  // past the end succeeds with 0.
  ASSERT_EQ(bytes->ReadAt(Unsigned(0), buffer, sizeof(buffer), &count), S_OK);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(std::string(buffer, 8), std::string("\0\0\0\0tail", 8));
  ASSERT_EQ(bytes->ReadAt(Unsigned(100), buffer, 4, &count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(bytes->Flush(), S_OK);
  // Cuts the last two bytes, leaving four zeros and "ta", which the block itself must show below.
  ASSERT_EQ(bytes->SetSize(Unsigned(6)), S_OK);
  STATSTG stat{};
  ASSERT_EQ(bytes->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.type, STGTY_LOCKBYTES);
  EXPECT_EQ(stat.cbSize.QuadPart, 6u);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(bytes->LockRegion(Unsigned(0), Unsigned(1), LOCK_EXCLUSIVE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(bytes->UnlockRegion(Unsigned(0), Unsigned(1), LOCK_EXCLUSIVE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(bytes->ReadAt(Unsigned(0), nullptr, 1, &count), STG_E_INVALIDPOINTER);
  IStream* notLockBytes = nullptr;
  // The object offers bytes by offset only and must not pass itself off as a stream, although both
  // kinds sit on the same sort of memory.
  EXPECT_EQ(bytes->QueryInterface(IID_IStream, reinterpret_cast<void**>(&notLockBytes)), E_NOINTERFACE);

  HGLOBAL memory = nullptr;
  ASSERT_EQ(GetHGlobalFromILockBytes(bytes, &memory), S_OK);
  EXPECT_EQ(GlobalSize(memory), 6u);
  EXPECT_EQ(std::memcmp(GlobalLock(memory), "\0\0\0\0ta", 6), 0);
  GlobalUnlock(memory);
  EXPECT_EQ(bytes->Release(), 0u);
  // Created with TRUE, so the last Release frees the block along with the object.
  EXPECT_FALSE(HandleIsLive(memory));
}

TEST(MemoryLockBytes, ObjectsNotOnGlobalMemoryHaveNoMemoryToGive) {
  // Only QueryInterface (the first slot, shared by every interface) is called on it.
  auto* foreign = new ole_test::TestObject<IUnknown>(IID_IUnknown);
  // Starts non-null so that the check after the first call shows a failure clearing it.
  HGLOBAL memory = reinterpret_cast<HGLOBAL>(1);
  EXPECT_EQ(GetHGlobalFromStream(reinterpret_cast<IStream*>(foreign), &memory), E_INVALIDARG);
  EXPECT_EQ(memory, nullptr);
  EXPECT_EQ(GetHGlobalFromILockBytes(reinterpret_cast<ILockBytes*>(foreign), &memory), E_INVALIDARG);
  EXPECT_EQ(GetHGlobalFromILockBytes(nullptr, &memory), E_INVALIDARG);
  // Zero shows that the failed lookups left no reference behind on the object.
  EXPECT_EQ(foreign->Release(), 0u);
}

}  // namespace
