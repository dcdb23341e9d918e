// The buffered writer of a directory's save: whatever the pieces and the buffer's size, the
// stream gets every byte once and in order (the buffer is never cleared, so a byte sent from
// a place not yet written would show here), and a failure is kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ole.h"
#include "platform/ole/memory_streams.h"
#include "storekit/directories/buffered_stream_writer.h"
#include "tests/storekit/cache_test_support.h"

namespace {

using vntest::StreamBytes;

TEST(BufferedStreamWriter, EveryPieceReachesTheStreamInOrder) {
  const struct {
    const char* name;
    size_t bufferBytes;
    std::vector<size_t> pieces;  // lengths; 0 is an empty piece
  } cases[] = {
      {"small pieces, never full", 64, {4, 4, 10, 1}},
      {"pieces that fill the buffer exactly, twice", 16, {4, 12, 8, 8, 3}},
      {"a piece that straddles the buffer's end", 16, {10, 10, 10}},
      {"a piece as long as the buffer", 16, {3, 16, 2}},
      {"a piece longer than the buffer, after and before small ones", 16, {5, 40, 7, 1}},
      {"a buffer of one byte", 1, {1, 3, 1, 0, 2}},
      {"empty pieces among the others", 8, {0, 5, 0, 3, 0, 9, 0}},
      {"a buffer of none is one byte", 0, {2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    std::string expected;
    {
      BufferedStreamWriter writer(stream, c.bufferBytes);
      char next = 'a';
      for (size_t length : c.pieces) {
        std::string piece;
        for (size_t i = 0; i < length; ++i) {
          piece.push_back(next);
          next = next == 'z' ? 'a' : static_cast<char>(next + 1);
        }
        expected += piece;
        const BYTE empty = 0;
        const BYTE* bytes = piece.empty() ? &empty : reinterpret_cast<const BYTE*>(piece.data());
        ASSERT_EQ(writer.Put(bytes, piece.size()), S_OK);
        EXPECT_EQ(writer.Written(), expected.size());
      }
      ASSERT_EQ(writer.PutU32(0x64636261), S_OK);  // "abcd", lowest byte first
      expected += "abcd";
      ASSERT_EQ(writer.Flush(), S_OK);
      EXPECT_EQ(writer.Written(), expected.size());
    }
    EXPECT_EQ(StreamBytes(stream), expected);
    stream->Release();
  }
}

TEST(BufferedStreamWriter, TheFirstFailureIsKeptAndNothingMoreIsWritten) {
  BufferedStreamWriter noStream(nullptr, 16);
  const BYTE bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(noStream.Put(bytes, sizeof bytes), E_POINTER);
  EXPECT_EQ(noStream.PutU32(7), E_POINTER);
  EXPECT_EQ(noStream.Flush(), E_POINTER);

  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  {
    BufferedStreamWriter writer(stream, 16);
    EXPECT_EQ(writer.Put(bytes, sizeof bytes), S_OK);
    EXPECT_EQ(writer.Put(nullptr, 2), E_POINTER);  // a piece with no bytes
    EXPECT_EQ(writer.Put(bytes, sizeof bytes), E_POINTER);
    EXPECT_EQ(writer.Flush(), E_POINTER);
  }
  EXPECT_EQ(StreamBytes(stream), "");
  stream->Release();
}

}  // namespace
