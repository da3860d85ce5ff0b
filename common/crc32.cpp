#include "common/crc32.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/parallel_for.hpp"

namespace nurvex::common {

namespace {

// zlib's CRC of the bytes, continuing from `crc` (a CRC zlib returned, 0 to start).
std::uint32_t zlib_crc32(std::uint32_t crc, std::string_view bytes) {
  uLong value = crc;
  // zlib takes at most 4 GiB per call.
  while (!bytes.empty()) {
    const auto part = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
    value = ::crc32(value, reinterpret_cast<const Bytef*>(bytes.data()), part);
    bytes.remove_prefix(part);
  }
  return static_cast<std::uint32_t>(value);
}

#if defined(__x86_64__)

// The CRC's polynomial with its x^32 term, bit d standing for x^d.
constexpr std::uint64_t POLYNOMIAL = 0x104C11DB7;

// x^n mod the polynomial, as the 64-bit operand of a carry-less multiply in the CRC's bit order
// (least significant bit first): bit 63 - d stands for x^d.
constexpr std::uint64_t power_operand(unsigned n) {
  std::uint64_t remainder = 1;
  for (unsigned i = 0; i < n; ++i) {
    remainder <<= 1;
    if (remainder & (std::uint64_t{1} << 32)) remainder ^= POLYNOMIAL;
  }
  std::uint64_t reflected = 0;
  for (unsigned d = 0; d < 32; ++d) {
    if (remainder & (std::uint64_t{1} << d)) reflected |= std::uint64_t{1} << (63 - d);
  }
  return reflected;
}

// In that bit order a 128-bit register X holds A x^64 + B (A its low half, the earlier bytes),
// and the carry-less product of two 64-bit operands is x times the product of their polynomials.
// So X x^D is congruent to clmul(A, x^(64 + D - 1)) + clmul(B, x^(D - 1)): X moved D bits on,
// which the block D bits later is added to.
struct FoldBy {
  std::uint64_t low;
  std::uint64_t high;
};
constexpr FoldBy fold_constants(unsigned distance) {
  return {power_operand(64 + distance - 1), power_operand(distance - 1)};
}
constexpr FoldBy FOLD_512 = fold_constants(512);
constexpr FoldBy FOLD_128 = fold_constants(128);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i constants,
                                                           __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The CRC of at least 64 bytes: four registers fold 64 bytes a round, then into one, which
// stands for every byte folded (the same remainder): zlib finishes with its 16 bytes and the
// rest. The CRC's starting value is added into the first four bytes.
__attribute__((target("pclmul,sse2"))) std::uint32_t folded_crc32(std::uint32_t crc,
                                                                   std::string_view bytes) {
  const auto* at = reinterpret_cast<const __m128i*>(bytes.data());
  const auto load = [](const __m128i* p) { return _mm_loadu_si128(p); };
  const __m128i by_512 = _mm_set_epi64x(static_cast<long long>(FOLD_512.high),
                                        static_cast<long long>(FOLD_512.low));
  const __m128i by_128 = _mm_set_epi64x(static_cast<long long>(FOLD_128.high),
                                        static_cast<long long>(FOLD_128.low));
  __m128i x0 = _mm_xor_si128(load(at), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(at + 1);
  __m128i x2 = load(at + 2);
  __m128i x3 = load(at + 3);
  std::size_t blocks = bytes.size() / 16;
  at += 4;
  blocks -= 4;
  for (; blocks >= 4; blocks -= 4, at += 4) {
    x0 = fold(x0, by_512, load(at));
    x1 = fold(x1, by_512, load(at + 1));
    x2 = fold(x2, by_512, load(at + 2));
    x3 = fold(x3, by_512, load(at + 3));
  }
  __m128i x = fold(fold(fold(x0, by_128, x1), by_128, x2), by_128, x3);
  for (; blocks > 0; --blocks, ++at) x = fold(x, by_128, load(at));

  alignas(16) char folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), x);
  // zlib's running value is the complement of the register: from ~0 its register starts at 0.
  const std::uint32_t through_folded = zlib_crc32(~std::uint32_t{0}, std::string_view(folded, 16));
  const std::size_t done = bytes.size() / 16 * 16;
  return zlib_crc32(through_folded, bytes.substr(done));
}

bool can_fold() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return supported;
}

#endif

}  // namespace

std::uint32_t crc32_of(std::string_view bytes) {
#if defined(__x86_64__)
  if (bytes.size() >= 64 && can_fold()) return folded_crc32(0, bytes);
#endif
  return zlib_crc32(0, bytes);
}

std::vector<std::uint32_t> crc32_of_each(std::span<const std::string_view> texts) {
  // The texts one after another are cut into equal spans, one per thread; each thread checks
  // the part of each text in its span, and a text's CRC joins its parts' in order.
  constexpr std::size_t SPAN_AT_LEAST = 4u << 20;
  std::vector<std::size_t> starts(texts.size() + 1, 0);
  for (std::size_t t = 0; t < texts.size(); ++t) starts[t + 1] = starts[t] + texts[t].size();
  const std::size_t total = starts.back();
  const std::size_t spans = std::clamp<std::size_t>(total / SPAN_AT_LEAST, 1, core_count());
  struct Part {
    std::size_t text;
    std::uint32_t crc;
    std::size_t size;
  };
  std::vector<std::vector<Part>> parts(spans);
  parallel_for(spans, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t span = begin; span < end; ++span) {
      const std::size_t from = total * span / spans;
      const std::size_t to = total * (span + 1) / spans;
      // The first text that ends after `from`.
      std::size_t t = static_cast<std::size_t>(
          std::upper_bound(starts.begin() + 1, starts.end(), from) - (starts.begin() + 1));
      for (; t < texts.size() && starts[t] < to; ++t) {
        const std::size_t part_from = std::max(from, starts[t]);
        const std::size_t part_to = std::min(to, starts[t + 1]);
        if (part_to <= part_from) continue;
        const std::string_view part = texts[t].substr(part_from - starts[t], part_to - part_from);
        parts[span].push_back({t, crc32_of(part), part.size()});
      }
    }
  });
  // The CRC of nothing is 0; a text's first part gives its CRC so far.
  std::vector<std::uint32_t> crcs(texts.size(), 0);
  std::vector<std::uint8_t> started(texts.size(), 0);
  for (const std::vector<Part>& span : parts) {
    for (const Part& part : span) {
      std::uint32_t& crc = crcs[part.text];
      crc = started[part.text] ? static_cast<std::uint32_t>(::crc32_combine(
                                     crc, part.crc, static_cast<z_off_t>(part.size)))
                               : part.crc;
      started[part.text] = 1;
    }
  }
  return crcs;
}

}  // namespace nurvex::common
