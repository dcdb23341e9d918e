// The compressed RTF codec: header, CRC, and the LZ77 token runs over a 4096-byte ring that
// starts with the preset RTF dictionary.
#include "mapi/rtf/rtf_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/mapi/base/errors.h"
#include "platform/mapi/rtf/rtf.h"

namespace vnp::mapi {
namespace {

constexpr size_t kCompSizeOffset = 0;
constexpr size_t kRawSizeOffset = 4;
constexpr size_t kCompTypeOffset = 8;
constexpr size_t kCrcOffset = 12;
constexpr size_t kCompSizeCovers = 12;  // COMPSIZE counts the bytes after itself

constexpr size_t kDictionarySize = 4096;
constexpr size_t kDictionaryMask = kDictionarySize - 1;
constexpr size_t kMinMatch = 2;
constexpr size_t kMaxMatch = 17;
constexpr size_t kTokensPerRun = 8;
constexpr ULONG kCrcPolynomial = 0xEDB88320;
// Candidates examined per position: bounds the work on very repetitive input.
constexpr int kMaxChainSteps = 256;

constexpr char kPresetDictionary[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kPresetSize = sizeof(kPresetDictionary) - 1;
static_assert(kPresetSize == 207, "the preset dictionary is 207 bytes");

constexpr std::array<ULONG, 256> MakeCrcTable() {
  std::array<ULONG, 256> table{};
  for (ULONG i = 0; i < 256; ++i) {
    ULONG value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ kCrcPolynomial : value >> 1;
    table[i] = value;
  }
  return table;
}
constexpr std::array<ULONG, 256> kCrcTable = MakeCrcTable();

ULONG ReadLe32(const BYTE* p) {
  return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
         (static_cast<ULONG>(p[3]) << 24);
}

void WriteLe32(BYTE* p, ULONG value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
}

std::vector<BYTE> HeaderedBlob(size_t contentSize, size_t rawSize, ULONG compType) {
  std::vector<BYTE> blob(kRtfHeaderSize + contentSize);
  WriteLe32(&blob[kCompSizeOffset], static_cast<ULONG>(contentSize + kCompSizeCovers));
  WriteLe32(&blob[kRawSizeOffset], static_cast<ULONG>(rawSize));
  WriteLe32(&blob[kCompTypeOffset], compType);
  return blob;
}

HRESULT DecodeTokens(const BYTE* in, size_t size, size_t rawSize, std::vector<BYTE>* out) {
  BYTE dictionary[kDictionarySize] = {};
  std::memcpy(dictionary, kPresetDictionary, kPresetSize);
  size_t writePos = kPresetSize;
  // Each input byte yields at most kMaxMatch / kMinMatch output bytes: never trust rawSize alone.
  out->clear();
  out->reserve(rawSize < size * kMaxMatch ? rawSize : size * kMaxMatch);
  size_t pos = 0;
  while (pos < size) {
    const BYTE control = in[pos++];
    for (size_t bit = 0; bit < kTokensPerRun; ++bit) {
      if ((control & (1u << bit)) == 0) {
        if (pos >= size) return MAPI_E_CORRUPT_DATA;
        if (out->size() >= rawSize) return MAPI_E_CORRUPT_DATA;
        const BYTE literal = in[pos++];
        out->push_back(literal);
        dictionary[writePos] = literal;
        writePos = (writePos + 1) & kDictionaryMask;
        continue;
      }
      if (pos + 2 > size) return MAPI_E_CORRUPT_DATA;
      const unsigned word = (static_cast<unsigned>(in[pos]) << 8) | in[pos + 1];
      pos += 2;
      size_t offset = word >> 4;
      const size_t length = (word & 0xF) + kMinMatch;
      if (offset == writePos) return out->size() == rawSize ? S_OK : MAPI_E_CORRUPT_DATA;
      if (out->size() + length > rawSize) return MAPI_E_CORRUPT_DATA;
      for (size_t i = 0; i < length; ++i) {
        const BYTE value = dictionary[offset];
        offset = (offset + 1) & kDictionaryMask;
        out->push_back(value);
        dictionary[writePos] = value;
        writePos = (writePos + 1) & kDictionaryMask;
      }
    }
  }
  return MAPI_E_CORRUPT_DATA;  // the input ended before the end marker
}

// The LZFu encoder. Dictionary positions are absolute (0-206 the preset, then the input),
// so a byte is always found in the preset or the input and never needs the ring itself.
class Encoder {
 public:
  Encoder(const BYTE* input, size_t size) : input_(input), size_(size) {
    head_.fill(-1);
    prev_.fill(-1);
    for (size_t t = 0; t < kPresetSize; ++t) Insert(static_cast<long long>(t));
  }

  std::vector<BYTE> Run() {
    std::vector<BYTE> out = HeaderedBlob(0, size_, dwMagicCompressedRTF);
    out.reserve(kRtfHeaderSize + size_ + size_ / 8 + 4);
    size_t cursor = 0;
    bool ended = false;
    while (!ended) {
      const size_t controlAt = out.size();
      out.push_back(0);
      for (size_t bit = 0; bit < kTokensPerRun; ++bit) {
        const long long now = static_cast<long long>(kPresetSize + cursor);
        if (cursor >= size_) {
          // End marker: a reference to the write position itself.
          const unsigned word = static_cast<unsigned>((now & kDictionaryMask) << 4);
          out[controlAt] |= static_cast<BYTE>(1u << bit);
          out.push_back(static_cast<BYTE>(word >> 8));
          out.push_back(static_cast<BYTE>(word & 0xFF));
          ended = true;
          break;
        }
        long long matchAt = -1;
        const size_t length = LongestMatch(cursor, now, &matchAt);
        if (length < kMinMatch) {
          out.push_back(input_[cursor]);
          Advance(&cursor, 1);
          continue;
        }
        const unsigned word = static_cast<unsigned>(((matchAt & kDictionaryMask) << 4) | (length - kMinMatch));
        out[controlAt] |= static_cast<BYTE>(1u << bit);
        out.push_back(static_cast<BYTE>(word >> 8));
        out.push_back(static_cast<BYTE>(word & 0xFF));
        Advance(&cursor, length);
      }
    }
    const size_t contentSize = out.size() - kRtfHeaderSize;
    WriteLe32(&out[kCompSizeOffset], static_cast<ULONG>(contentSize + kCompSizeCovers));
    WriteLe32(&out[kCrcOffset], RtfCrc(out.data() + kRtfHeaderSize, contentSize));
    return out;
  }

 private:
  // Byte at an absolute dictionary position known to exist (preset or input).
  BYTE At(long long t) const {
    return t < static_cast<long long>(kPresetSize) ? static_cast<BYTE>(kPresetDictionary[t])
                                                   : input_[t - static_cast<long long>(kPresetSize)];
  }
  bool HasByte(long long t) const { return t < static_cast<long long>(kPresetSize + size_); }
  static unsigned Key(BYTE a, BYTE b) { return (static_cast<unsigned>(a) << 8) | b; }

  void Insert(long long t) {
    if (!HasByte(t + 1)) return;
    const unsigned key = Key(At(t), At(t + 1));
    prev_[t & kDictionaryMask] = head_[key];
    head_[key] = t;
  }

  // Writes count input bytes into the dictionary, hashing each new position.
  void Advance(size_t* cursor, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      Insert(static_cast<long long>(kPresetSize + *cursor));
      ++*cursor;
    }
  }

  // First longest match in dictionary order (oldest first); the match may run into the bytes
  // it is creating, as the decoder copies byte by byte.
  size_t LongestMatch(size_t cursor, long long now, long long* matchAt) {
    if (cursor + 1 >= size_) return 0;
    size_t best = 0;
    const size_t limit = std::min(kMaxMatch, size_ - cursor);
    // Exclusive: the slot at the write position means "end"; -1 marks an empty chain.
    const long long oldest = std::max(-1LL, now - static_cast<long long>(kDictionarySize));
    long long candidate = head_[Key(input_[cursor], input_[cursor + 1])];
    for (int steps = 0; candidate > oldest && steps < kMaxChainSteps; ++steps) {
      if (candidate < now) {
        size_t length = 0;
        while (length < limit && At(candidate + static_cast<long long>(length)) == input_[cursor + length]) ++length;
        // Walking newest to oldest, ">=" keeps the oldest of equally long matches.
        if (length >= best && length >= kMinMatch) {
          best = length;
          *matchAt = candidate;
        }
      }
      const long long next = prev_[candidate & kDictionaryMask];
      if (next >= candidate) break;  // the slot was reused by a newer position
      candidate = next;
    }
    return best;
  }

  const BYTE* input_;
  size_t size_;
  std::array<long long, 65536> head_;
  std::array<long long, kDictionarySize> prev_;
};

}  // namespace

ULONG RtfCrc(const BYTE* data, size_t size, ULONG crc) {
  for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

HRESULT DecompressRtf(const BYTE* blob, size_t size, std::vector<BYTE>* rtf) {
  rtf->clear();
  if (blob == nullptr || size < kRtfHeaderSize) return MAPI_E_CORRUPT_DATA;
  const size_t compSize = ReadLe32(blob + kCompSizeOffset);
  const size_t rawSize = ReadLe32(blob + kRawSizeOffset);
  const ULONG compType = ReadLe32(blob + kCompTypeOffset);
  if (compSize < kCompSizeCovers || compSize > size - 4) return MAPI_E_CORRUPT_DATA;
  const BYTE* contents = blob + kRtfHeaderSize;
  const size_t contentSize = compSize - kCompSizeCovers;
  if (compType == dwMagicUncompressedRTF) {
    if (rawSize > contentSize) return MAPI_E_CORRUPT_DATA;
    rtf->assign(contents, contents + rawSize);
    return S_OK;
  }
  if (compType != dwMagicCompressedRTF) return MAPI_E_CORRUPT_DATA;
  if (RtfCrc(contents, contentSize) != ReadLe32(blob + kCrcOffset)) return MAPI_E_CORRUPT_DATA;
  HRESULT hr = DecodeTokens(contents, contentSize, rawSize, rtf);
  if (FAILED(hr)) rtf->clear();
  return hr;
}

std::vector<BYTE> CompressRtf(const BYTE* rtf, size_t size) {
  auto encoder = std::make_unique<Encoder>(rtf, size);
  return encoder->Run();
}

std::vector<BYTE> StoreRtfUncompressed(const BYTE* rtf, size_t size) {
  std::vector<BYTE> blob = HeaderedBlob(size, size, dwMagicUncompressedRTF);
  if (size != 0) std::memcpy(blob.data() + kRtfHeaderSize, rtf, size);
  return blob;
}

}  // namespace vnp::mapi
