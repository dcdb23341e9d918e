// Reading whole streams into the strings (with and without byte-order marks), writing them
// back, copying streams into memory, and the content-type checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ole/bstr.h"
#include "platform/ole/memory_streams.h"
#include "platform/ole/storage_interfaces.h"
#include "support/narrow_strings.h"
#include "support/stream_text.h"
#include "support/system_strings.h"
#include "support/text_checks.h"

namespace {

// A memory stream holding `bytes`, positioned at `position`.
IStream* StreamOf(const std::vector<BYTE>& bytes, LONGLONG position = 0) {
  IStream* stream = nullptr;
  // TRUE ties the memory to the stream, so the last Release frees it. The caller owns the one
  // reference returned here and has to release it.
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  ULONG written = 0;
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  // Writing leaves the position at the end, so even a start at 0 needs this seek.
  LARGE_INTEGER at{};
  at.QuadPart = position;
  stream->Seek(at, STREAM_SEEK_SET, nullptr);
  return stream;
}

std::vector<BYTE> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Takes the size from a seek to the end, then reads from the start. The position is changed by
// this, so a test that checks the position must do so before calling here.
std::vector<BYTE> ContentOf(IStream* stream) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  stream->Seek(zero, STREAM_SEEK_END, &end);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::vector<BYTE> bytes(end.QuadPart);
  ULONG read = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

std::u16string ReadBstrText(const BString& s) {
  return s.GetText() ? std::u16string(s.GetText(), SysStringLen(s.GetText())) : u"<none>";
}

TEST(ReadStream, AStringTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    uint64_t length;
  };
  // Lengths are passed explicitly because the bytes contain zeros, and the literals are split
  // after the mark so that `\xFE` doesn't take in the following `a`. In the odd-byte case AC 20 is
  // U+20AC, which is 0x80 in the ANSI code page, and the left-over `z` is dropped. Two bytes FF FE
  // with nothing after them are read as ANSI characters.
  const Case cases[] = {
      {"plain", "abc", "abc", 3},
      {"empty", "", "", 0},
      {"marked UTF-16", std::string("\xFF\xFE" "a\0b\0", 6), "ab", 2},
      {"marked, stops at zero", std::string("\xFF\xFE" "a\0\0\0b\0", 8), "a", 1},
      {"marked, odd byte ignored", std::string("\xFF\xFE" "\xAC\x20z", 5), "\x80", 1},
      {"mark alone is text", std::string("\xFF\xFE", 2), "\xFF\xFE", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream starts at its end, so text comes back only if ReadStream rewinds first.
    IStream* stream = StreamOf(Bytes(c.bytes), static_cast<LONGLONG>(c.bytes.size()));
    AString s;
    s.Assign("previous");
    EXPECT_EQ(S_OK, s.ReadStream(stream));
    ASSERT_NE(nullptr, s.GetText());
    EXPECT_EQ(c.text, std::string(s.GetText()));
    EXPECT_EQ(c.length, s.GetStoredLength());
    stream->Release();
  }
  AString plain;
  IStream* stream = StreamOf(Bytes("abc"));
  plain.ReadStream(stream);
  EXPECT_EQ(4u, plain.GetCapacity());
  stream->Release();
}

TEST(ReadStream, BStringTable) {
  struct Case {
    const char* name;
    std::string bytes;
    int wide;
    const char16_t* text;
  };
  // With `wide` 0 a mark selects UTF-16 and is removed, provided that something follows it;
  // otherwise the bytes are ANSI. With `wide` 1 the bytes are UTF-16 from the first one, so FF FE
  // stays in the text as U+FEFF. An empty stream leaves no BSTR, whereas AString ends with an
  // empty buffer.
  const Case cases[] = {
      {"ANSI", "caf\xE9", 0, u"caf\u00E9"},
      {"mark needs three bytes", std::string("\xFF\xFE", 2), 0, u"\u00FF\u00FE"},
      {"marked", std::string("\xFF\xFE" "h\0i\0", 6), 0, u"hi"},
      {"wide from the first byte", std::string("h\0i\0", 4), 1, u"hi"},
      {"wide keeps a mark as text", std::string("\xFF\xFE" "h\0", 4), 1, u"\uFEFFh"},
      {"wide, odd byte ignored", std::string("h\0i", 3), 1, u"h"},
      {"empty", "", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IStream* stream = StreamOf(Bytes(c.bytes));
    BString s;
    s.Assign(u"previous");
    EXPECT_EQ(S_OK, s.ReadStream(stream, c.wide));
    EXPECT_EQ(c.text ? std::u16string(c.text) : u"<none>", ReadBstrText(s));
    stream->Release();
  }
}

TEST(WriteStream, WritesTheTextWithoutItsTerminator) {
  IStream* stream = StreamOf({});
  AString s;
  s.Assign("hello");
  EXPECT_EQ(S_OK, s.WriteStream(stream));
  EXPECT_EQ(Bytes("hello"), ContentOf(stream));
  stream->Release();

  // A buffer filled to its capacity is written whole.
  stream = StreamOf({});
  AString filled;
  char* buffer = filled.Allocate(3);
  // No terminator is stored, so WriteStream has to stop at the capacity instead of searching for a
  // zero.
  buffer[0] = 'x';
  buffer[1] = 'y';
  buffer[2] = 'z';
  EXPECT_EQ(S_OK, filled.WriteStream(stream));
  EXPECT_EQ(Bytes("xyz"), ContentOf(stream));
  stream->Release();

  // Without a buffer only Commit runs.
  stream = StreamOf(Bytes("kept"));
  AString none;
  // The stream is positioned at 0, so a stray write would overwrite the start of `kept`.
  EXPECT_EQ(S_OK, none.WriteStream(stream));
  EXPECT_EQ(Bytes("kept"), ContentOf(stream));
  stream->Release();
}

TEST(CopyStreamToMemory, FlagsChooseWhereCopyingStartsAndEnds) {
  IStream* source = StreamOf(Bytes("0123456789"), 4);
  IStream* copy = nullptr;
  ASSERT_EQ(S_OK, CopyStreamToMemory(0, source, &copy));
  EXPECT_EQ(Bytes("456789"), ContentOf(copy));
  copy->Release();

  LARGE_INTEGER at{};
  at.QuadPart = 7;
  // Moves the source off its start, so that the full ten digits can come only from
  // kCopyFromSourceStart.
  source->Seek(at, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(S_OK, CopyStreamToMemory(kCopyFromSourceStart | kRewindCopy, source, &copy));
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  copy->Seek(zero, STREAM_SEEK_CUR, &position);
  EXPECT_EQ(0u, position.QuadPart);  // positioned at its start
  EXPECT_EQ(Bytes("0123456789"), ContentOf(copy));
  copy->Release();
  source->Release();

  EXPECT_EQ(E_POINTER, CopyStreamToMemory(0, nullptr, &copy));
}

TEST(TextChecks, Table) {
  EXPECT_EQ(1, IsHtmlContentType(u"TEXT/HTML; charset=utf-8"));
  EXPECT_EQ(1, IsHtmlContentType(u"text/html"));
  EXPECT_EQ(0, IsHtmlContentType(u"text/htm"));
  EXPECT_EQ(0, IsHtmlContentType(u"text/plain"));
  EXPECT_EQ(0, IsHtmlContentType(nullptr));

  EXPECT_EQ(1, IsUtf8Charset(u"charset=UTF-8"));
  EXPECT_EQ(1, IsUtf8Charset(u"utf-8"));
  // Both `utf-8` and `UTF-8` are accepted, but mixed case is not: this is no case-insensitive
  // match, unlike the one for the HTML type.
  EXPECT_EQ(0, IsUtf8Charset(u"Utf-8"));
  EXPECT_EQ(0, IsUtf8Charset(u"utf8"));
  EXPECT_EQ(0, IsUtf8Charset(nullptr));

  // U+00FF is the last Latin-1 character and U+0100 the first beyond it.
  EXPECT_EQ(0, HasNonLatin1Chars(u"caf\u00E9\u00FF"));
  EXPECT_EQ(1, HasNonLatin1Chars(u"\u0100"));
  EXPECT_EQ(1, HasNonLatin1Chars(u"a\u20AC"));
  EXPECT_EQ(0, HasNonLatin1Chars(nullptr));
}

}  // namespace
