#pragma once

// Gzip bodies for the download tests, written here rather than with zlib, of
// which the Windows build has no copy: a body in stored blocks, as a server
// sends a file it keeps compressed, and a bomb, a body that inflates about
// a thousand to one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace palettes::testing {

// The CRC-32 of gzip's trailer, continued from `crc` (0 to start).
inline std::uint32_t Crc32(std::uint32_t crc, const char* data, std::size_t size) {
  static const auto table = [] {
    struct Table {
      std::uint32_t entry[256];
    } t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t.entry[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i)
    crc = table.entry[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

namespace gzip_detail {

// CRC-32 arithmetic over GF(2): appending n zero bytes to a message is a
// linear map of its CRC, squared for each doubling of n.
inline std::uint32_t Gf2Times(const std::uint32_t* matrix, std::uint32_t vector) {
  std::uint32_t sum = 0;
  for (int i = 0; vector != 0; vector >>= 1, ++i)
    if (vector & 1) sum ^= matrix[i];
  return sum;
}

inline void Gf2Square(std::uint32_t* square, const std::uint32_t* matrix) {
  for (int n = 0; n < 32; ++n) square[n] = Gf2Times(matrix, matrix[n]);
}

// The CRC of A followed by B, from the CRCs of both and B's length.
inline std::uint32_t Crc32Combine(std::uint32_t crc_a, std::uint32_t crc_b,
                                  std::uint64_t length_b) {
  if (length_b == 0) return crc_a;
  std::uint32_t even[32], odd[32];
  odd[0] = 0xEDB88320u;  // one zero bit
  for (int n = 1; n < 32; ++n) odd[n] = 1u << (n - 1);
  Gf2Square(even, odd);  // two zero bits
  Gf2Square(odd, even);  // four
  for (;;) {
    Gf2Square(even, odd);  // one zero byte, then 4, 16, ...
    if (length_b & 1) crc_a = Gf2Times(even, crc_a);
    if ((length_b >>= 1) == 0) break;
    Gf2Square(odd, even);
    if (length_b & 1) crc_a = Gf2Times(odd, crc_a);
    if ((length_b >>= 1) == 0) break;
  }
  return crc_a ^ crc_b;
}

// The CRC of `byte` repeated `count` times, by doubling.
inline std::uint32_t Crc32OfRun(char byte, std::uint64_t count) {
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
  for (int bit = 63; bit >= 0; --bit) {
    crc = Crc32Combine(crc, crc, length);
    length *= 2;
    if ((count >> bit) & 1) {
      crc = Crc32(crc, &byte, 1);
      ++length;
    }
  }
  return crc;
}

// Deflate's bit order: fields from the least significant bit, Huffman codes
// from the most significant.
struct BitWriter {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;

  void Bits(std::uint32_t value, int n) {
    bits |= value << count;
    count += n;
    for (; count >= 8; count -= 8, bits >>= 8) out += static_cast<char>(bits & 0xFF);
  }
  void Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bits((code >> i) & 1, 1);
  }
  void Align() {
    if (count > 0) Bits(0, 8 - count);
  }
  void Bytes32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
};

inline void Header(BitWriter& w) {
  w.out += std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
}

// Stored blocks: the bytes as they are, 65,535 at most per block.
inline void Stored(BitWriter& w, const std::string& data, bool last) {
  std::size_t at = 0;
  do {
    const std::size_t size = std::min<std::size_t>(data.size() - at, 65535);
    const bool final_block = last && at + size == data.size();
    w.Bits(final_block ? 1 : 0, 1);
    w.Bits(0, 2);
    w.Align();
    w.Bits(static_cast<std::uint32_t>(size), 16);
    w.Bits(static_cast<std::uint32_t>(~size & 0xFFFF), 16);
    w.out.append(data, at, size);
    at += size;
  } while (at < data.size());
}

}  // namespace gzip_detail

// The body as gzip in stored blocks.
inline std::string Gzip(const std::string& body) {
  gzip_detail::BitWriter w;
  gzip_detail::Header(w);
  gzip_detail::Stored(w, body, true);
  w.Bytes32(Crc32(0, body.data(), body.size()));
  w.Bytes32(static_cast<std::uint32_t>(body.size()));
  return w.out;
}

// `prefix` followed by the digit 0 repeated, as one gzip stream of about a
// thousandth of the inflated size: after the prefix, one dynamic Huffman
// block whose codes give the copy of 258 bytes at distance 1 one bit and its
// distance one bit, so that all but a few of the stream's bytes are zero.
// Served piece by piece.
class GzipBomb {
 public:
  GzipBomb(std::string prefix, std::uint64_t zero_bytes)
      : prefix_(std::move(prefix)), zero_bytes_(zero_bytes) {
    gzip_detail::BitWriter w;
    gzip_detail::Header(w);
    gzip_detail::Stored(w, prefix_, false);
    w.Bits(1, 1);   // the last block,
    w.Bits(2, 2);   // with dynamic codes:
    w.Bits(29, 5);  // 286 literal/length codes (up to 285, the length 258),
    w.Bits(0, 5);   // 1 distance code,
    w.Bits(14,
           4);  // 18 code length codes, in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1:
    for (int length : {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2}) w.Bits(length, 3);
    // The code lengths: 18 (a run of zeros) is "0", 1 is "10", 2 is "11".
    const auto zeros = [&w](int n) {
      for (; n > 0; n -= std::min(n, 138)) {
        w.Code(0, 1);
        w.Bits(std::min(n, 138) - 11, 7);
      }
    };
    zeros(48);
    w.Code(3, 2);  // '0' (48): 2 bits
    zeros(207);
    w.Code(3, 2);  // end of block (256): 2 bits
    zeros(28);
    w.Code(2, 2);  // length 258 (285): 1 bit
    w.Code(2, 2);  // distance 1: 1 bit
    // The literal '0', then four copies: their eight zero bits push the last
    // bits of the header out, whatever the alignment.
    w.Code(2, 2);
    for (int i = 0; i < 4; ++i) w.Code(0, 2);
    head_ = w.out;
    pending_bits_ = w.count;
    copies_ = 4 + 4 * zero_bytes_;
  }

  // The inflated size and the size of the stream.
  std::uint64_t decoded_size() const { return prefix_.size() + 1 + 258 * copies_; }
  std::uint64_t size() const { return head_.size() + zero_bytes_ + Tail().size(); }

  // Up to `length` bytes of the stream from `offset`.
  std::string Piece(std::uint64_t offset, std::size_t length) const {
    std::string piece;
    if (offset < head_.size()) {
      piece = head_.substr(static_cast<std::size_t>(offset), length);
      offset += piece.size();
    }
    const std::uint64_t zeros_end = head_.size() + zero_bytes_;
    if (piece.size() < length && offset < zeros_end) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(length - piece.size(), zeros_end - offset));
      piece.append(n, '\0');
      offset += n;
    }
    if (piece.size() < length && offset >= zeros_end) {
      const std::string tail = Tail();
      const std::uint64_t at = offset - zeros_end;
      if (at < tail.size())
        piece += tail.substr(static_cast<std::size_t>(at), length - piece.size());
    }
    return piece;
  }

 private:
  // The bits still pending (all zero), the end of the block, the trailer.
  std::string Tail() const {
    gzip_detail::BitWriter w;
    w.Bits(0, pending_bits_);
    w.Code(3, 2);
    w.Align();
    const std::uint64_t digits = decoded_size() - prefix_.size();
    w.Bytes32(gzip_detail::Crc32Combine(Crc32(0, prefix_.data(), prefix_.size()),
                                        gzip_detail::Crc32OfRun('0', digits), digits));
    w.Bytes32(static_cast<std::uint32_t>(decoded_size()));
    return w.out;
  }

  std::string prefix_;
  std::uint64_t zero_bytes_;
  std::string head_;
  int pending_bits_ = 0;
  std::uint64_t copies_ = 0;
};

}  // namespace palettes::testing
