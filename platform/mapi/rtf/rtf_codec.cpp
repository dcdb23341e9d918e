// The compressed RTF codec: header, CRC, and the LZ77 token runs over a 4096-byte ring that
// starts with the preset RTF dictionary.
#include "mapi/rtf/rtf_codec.h"

#include <algorithm>
#include <array>
#include <cstddef>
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

constexpr char kPresetDictionary[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kPresetSize = sizeof(kPresetDictionary) - 1;
static_assert(kPresetSize == 207, "the preset dictionary is 207 bytes");

// Slicing by eight: table[k][b] is the CRC of byte b followed by k zero bytes, so eight
// input bytes cost eight lookups and no dependency from one byte to the next.
constexpr size_t kCrcSlices = 8;
using CrcTables = std::array<std::array<ULONG, 256>, kCrcSlices>;

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (ULONG i = 0; i < 256; ++i) {
    ULONG value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ kCrcPolynomial : value >> 1;
    tables[0][i] = value;
  }
  for (size_t k = 1; k < kCrcSlices; ++k)
    for (size_t i = 0; i < 256; ++i) tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
  return tables;
}
constexpr CrcTables kCrcTables = MakeCrcTables();

uint64_t Load64(const BYTE* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;  // the layer runs on little-endian hosts only
}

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

// Decodes straight into the output: a reference reaches back at most one ring's length, so
// the ring is the output itself, except within the first ring's length of the start, where
// it still holds its initial contents (the preset dictionary, then zeros).
class TokenDecoder {
 public:
  TokenDecoder(const BYTE* in, size_t size, size_t rawSize) : in_(in), size_(size), rawSize_(rawSize) {
    std::memcpy(initialRing_, kPresetDictionary, kPresetSize);
  }

  HRESULT Run(std::vector<BYTE>* out) {
    // Each input byte yields at most kMaxMatch / kMinMatch output bytes: never trust rawSize alone.
    const size_t capacity = rawSize_ < size_ * kMaxMatch ? rawSize_ : size_ * kMaxMatch;
    out->resize(capacity);
    out_ = out->data();
    HRESULT hr = Decode(capacity);
    out->resize(FAILED(hr) ? 0 : written_);
    return hr;
  }

 private:
  HRESULT Decode(size_t capacity) {
    size_t pos = 0;
    while (pos < size_) {
      const BYTE control = in_[pos++];
      // Eight literals in a row: one copy.
      if (control == 0 && pos + kTokensPerRun <= size_ && written_ + kTokensPerRun <= capacity) {
        std::memcpy(out_ + written_, in_ + pos, kTokensPerRun);
        pos += kTokensPerRun;
        written_ += kTokensPerRun;
        continue;
      }
      for (size_t bit = 0; bit < kTokensPerRun; ++bit) {
        if ((control & (1u << bit)) == 0) {
          if (pos >= size_ || written_ >= capacity) return MAPI_E_CORRUPT_DATA;
          out_[written_++] = in_[pos++];
          continue;
        }
        if (pos + 2 > size_) return MAPI_E_CORRUPT_DATA;
        const unsigned word = (static_cast<unsigned>(in_[pos]) << 8) | in_[pos + 1];
        pos += 2;
        const size_t offset = word >> 4;
        const size_t length = (word & 0xF) + kMinMatch;
        const size_t writePos = (kPresetSize + written_) & kDictionaryMask;
        if (offset == writePos) return written_ == rawSize_ ? S_OK : MAPI_E_CORRUPT_DATA;
        if (written_ + length > capacity) return MAPI_E_CORRUPT_DATA;
        const size_t distance = (writePos - offset) & kDictionaryMask;
        Copy(offset, distance, length);
      }
    }
    return MAPI_E_CORRUPT_DATA;  // the input ended before the end marker
  }

  // Copies length bytes from distance bytes back (1 to the ring's length less one), byte by
  // byte where they overlap. The source position is signed: one before the output's start
  // is a slot of the ring's initial contents, never an address before the buffer.
  void Copy(size_t offset, size_t distance, size_t length) {
    BYTE* const to = out_ + written_;
    const ptrdiff_t from = static_cast<ptrdiff_t>(written_) - static_cast<ptrdiff_t>(distance);
    if (from < 0) {
      for (size_t i = 0; i < length; ++i) {
        const ptrdiff_t at = from + static_cast<ptrdiff_t>(i);
        to[i] = at >= 0 ? out_[at] : initialRing_[(offset + i) & kDictionaryMask];
      }
    } else if (distance >= length) {
      std::memcpy(to, out_ + from, length);
    } else {
      const BYTE* const source = out_ + from;
      for (size_t i = 0; i < length; ++i) to[i] = source[i];
    }
    written_ += length;
  }

  const BYTE* in_;
  size_t size_;
  size_t rawSize_;
  BYTE* out_ = nullptr;
  size_t written_ = 0;
  BYTE initialRing_[kDictionarySize] = {};
};

// The LZFu encoder: greedy matching over hash chains of six- and two-byte prefixes, linked
// through slots of the 4096-byte ring. Positions are absolute (0-206 the preset, then the
// input), so a match may run from the preset into the input or into the bytes it is
// creating (the decoder copies byte by byte). The input is read where it lies and compared
// eight bytes at a time; only its first and last few bytes are copied, beside the preset
// and before zeros, so that no read runs past either end.
class Encoder {
 public:
  Encoder(const BYTE* input, size_t size) : input_(input), size_(size) {
    std::memcpy(head_.data(), kPresetDictionary, kPresetSize);
    if (size != 0) std::memcpy(head_.data() + kPresetSize, input, std::min(size, kHeadInput));
    const size_t end = kPresetSize + size;
    tailStart_ = end > kHeadEnd + kEdge ? end - kEdge : kHeadEnd;
    if (end > tailStart_) std::memcpy(tail_.data(), input + (tailStart_ - kPresetSize), end - tailStart_);
    for (Chains* chains : {&long_, &short_}) {
      chains->head.fill(kNone);
      chains->prev.fill(kNone);
    }
    for (size_t t = 0; t < kPresetSize; ++t) Insert(t);
  }

  std::vector<BYTE> Run() {
    // Tokens go straight into the blob after its header; it grows by doubling, run by run.
    std::vector<BYTE> out(kRtfHeaderSize + size_ / kExpectedRatio + kRunBytes);
    size_t at = kRtfHeaderSize;
    size_t cursor = 0;
    bool ended = false;
    while (!ended) {
      if (out.size() < at + kRunBytes) out.resize(2 * out.size() + kRunBytes);
      BYTE* const run = out.data();
      const size_t control = at++;
      BYTE bits = 0;
      for (size_t bit = 0; bit < kTokensPerRun; ++bit) {
        const size_t now = kPresetSize + cursor;
        if (cursor >= size_) {
          // End marker: a reference to the write position itself.
          const unsigned word = static_cast<unsigned>((now & kDictionaryMask) << 4);
          bits |= static_cast<BYTE>(1u << bit);
          run[at++] = static_cast<BYTE>(word >> 8);
          run[at++] = static_cast<BYTE>(word & 0xFF);
          ended = true;
          break;
        }
        size_t matchAt = 0;
        const size_t length = LongestMatch(now, &matchAt);
        if (length < kMinMatch) {
          run[at++] = *At(now);
          Insert(now);
          ++cursor;
          continue;
        }
        const unsigned word = static_cast<unsigned>(((matchAt & kDictionaryMask) << 4) | (length - kMinMatch));
        bits |= static_cast<BYTE>(1u << bit);
        run[at++] = static_cast<BYTE>(word >> 8);
        run[at++] = static_cast<BYTE>(word & 0xFF);
        for (size_t i = 0; i < length; ++i) Insert(now + i);
        cursor += length;
      }
      run[control] = bits;
    }
    out.resize(at);
    const size_t contentSize = at - kRtfHeaderSize;
    WriteLe32(&out[kCompSizeOffset], static_cast<ULONG>(contentSize + kCompSizeCovers));
    WriteLe32(&out[kRawSizeOffset], static_cast<ULONG>(size_));
    WriteLe32(&out[kCompTypeOffset], dwMagicCompressedRTF);
    WriteLe32(&out[kCrcOffset], RtfCrc(out.data() + kRtfHeaderSize, contentSize));
    return out;
  }

 private:
  // Two chains per position: one over six-byte prefixes, where long matches are found in
  // few steps, and one over two-byte prefixes for the short matches the first misses.
  static constexpr size_t kLongPrefix = 6;
  static constexpr size_t kShortPrefix = kMinMatch;
  // As many heads as ring slots: the table stays in the first-level cache.
  static constexpr int kHashBits = 12;
  static constexpr uint32_t kNone = ~0u;
  // Candidates examined per position and chain: enough for text, and a bound on the work
  // for very repetitive input.
  static constexpr int kLongChainSteps = 20;
  static constexpr int kShortChainSteps = 6;
  // A long-chain match this long is not worth a look at the short chain.
  static constexpr size_t kGoodEnough = kLongPrefix;
  // The farthest any read runs from a position: a comparison of kMaxMatch bytes in words.
  static constexpr size_t kEdge = 32;
  static_assert(kEdge >= kMaxMatch + sizeof(uint64_t) - 1, "reads stay within the edge");
  // The input bytes copied after the preset; positions below kHeadEnd are read there.
  static constexpr size_t kHeadInput = 2 * kEdge;
  static constexpr size_t kHeadEnd = kPresetSize + kEdge;
  // A run: its control byte and eight references.
  static constexpr size_t kRunBytes = 1 + kTokensPerRun * 2;
  // The first guess of the blob's size, as a fraction of the input (text compresses better).
  static constexpr size_t kExpectedRatio = 4;

  struct Chains {
    std::array<uint32_t, size_t{1} << kHashBits> head;
    std::array<uint32_t, kDictionarySize> prev;
  };

  // The bytes from position t on; at least kEdge of them may be read.
  const BYTE* At(size_t t) const {
    if (t < kHeadEnd) return head_.data() + t;
    if (t >= tailStart_) return tail_.data() + (t - tailStart_);
    return input_ + (t - kPresetSize);
  }

  template <size_t kPrefix>
  static uint32_t Hash(const BYTE* p) {
    const uint64_t prefix = Load64(p) << (64 - 8 * kPrefix);
    return static_cast<uint32_t>((prefix * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
  }

  // Hashes the position's prefixes; positions too near the end for a prefix are never the
  // start of a match worth taking.
  void Insert(size_t t) {
    const size_t end = kPresetSize + size_;
    if (t + kShortPrefix > end) return;
    const BYTE* p = At(t);
    Link(short_, Hash<kShortPrefix>(p), t);
    if (t + kLongPrefix <= end) Link(long_, Hash<kLongPrefix>(p), t);
  }

  static void Link(Chains& chains, uint32_t key, size_t t) {
    chains.prev[t & kDictionaryMask] = chains.head[key];
    chains.head[key] = static_cast<uint32_t>(t);
  }

  // Bytes equal at a and b, up to limit (both may be read kEdge bytes far).
  static size_t CommonLength(const BYTE* a, const BYTE* b, size_t limit) {
    size_t length = 0;
    while (length < limit) {
      const uint64_t difference = Load64(a + length) ^ Load64(b + length);
      if (difference != 0) return std::min(limit, length + (static_cast<size_t>(__builtin_ctzll(difference)) >> 3));
      length += sizeof(uint64_t);
    }
    return limit;
  }

  // Walks one chain from its newest position, keeping the longest match within the ring's
  // reach (the slot at the write position means "end").
  void Walk(const Chains& chains, uint32_t key, int steps, size_t now, size_t limit, size_t* best,
            size_t* matchAt) const {
    const size_t oldest = now >= kDictionaryMask ? now - kDictionaryMask : 0;
    const BYTE* here = At(now);
    uint32_t candidate = chains.head[key];
    for (; candidate != kNone && candidate >= oldest && steps > 0; --steps) {
      const BYTE* there = At(candidate);
      // A candidate at least as long as the best agrees on the best's last byte.
      const size_t probe = *best ? *best - 1 : 0;
      if (there[probe] == here[probe]) {
        const size_t length = CommonLength(there, here, limit);
        // Newest to oldest, ">=" keeps the oldest of equally long matches (as the published
        // examples do); one of the greatest length is taken at once.
        if (length >= *best && length >= kMinMatch) {
          *best = length;
          *matchAt = candidate;
          if (length == limit) return;
        }
      }
      const uint32_t next = chains.prev[candidate & kDictionaryMask];
      if (next >= candidate) return;  // the slot was reused by a newer position
      candidate = next;
    }
  }

  size_t LongestMatch(size_t now, size_t* matchAt) const {
    const size_t remaining = kPresetSize + size_ - now;
    if (remaining < kShortPrefix) return 0;
    const size_t limit = std::min(kMaxMatch, remaining);
    size_t best = 0;
    const BYTE* here = At(now);
    if (remaining >= kLongPrefix) Walk(long_, Hash<kLongPrefix>(here), kLongChainSteps, now, limit, &best, matchAt);
    if (best < kGoodEnough) Walk(short_, Hash<kShortPrefix>(here), kShortChainSteps, now, limit, &best, matchAt);
    return best >= kMinMatch ? best : 0;
  }

  const BYTE* input_;
  size_t size_;
  size_t tailStart_;
  std::array<BYTE, kPresetSize + kHeadInput + kEdge> head_{};  // the preset, the input's start, zeros
  std::array<BYTE, 2 * kEdge> tail_{};                         // the input's end from tailStart_, zeros
  Chains long_;
  Chains short_;
};

}  // namespace

ULONG RtfCrc(const BYTE* data, size_t size, ULONG crc) {
  const auto& t = kCrcTables;
  for (; size >= kCrcSlices; size -= kCrcSlices, data += kCrcSlices) {
    const uint64_t word = Load64(data) ^ crc;
    crc = t[7][word & 0xFF] ^ t[6][(word >> 8) & 0xFF] ^ t[5][(word >> 16) & 0xFF] ^ t[4][(word >> 24) & 0xFF] ^
          t[3][(word >> 32) & 0xFF] ^ t[2][(word >> 40) & 0xFF] ^ t[1][(word >> 48) & 0xFF] ^ t[0][word >> 56];
  }
  for (; size > 0; --size, ++data) crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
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
  return TokenDecoder(contents, contentSize, rawSize).Run(rtf);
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
