// FITS checksums (the standard's appendix on them): the 32-bit ones'
// complement sum of an HDU's big-endian words, DATASUM its data unit's in
// decimal, CHECKSUM the complement of the whole HDU's sum in 16 characters
// chosen so that the HDU, its CHECKSUM card included, sums to -0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace destreak {

// Ones' complement addition of two sums.
std::uint32_t addFitsSums(std::uint32_t a, std::uint32_t b);

// The sum of `bytes` as big-endian words (a last partial one as if zeros
// followed), on the workers when long.
std::uint32_t fitsSum(const std::uint8_t* bytes, std::size_t size);

// The sum of samples of `sampleBytes` each held in memory order, as they
// are stored (big-endian); `size` a multiple of 4 and of sampleBytes, or
// the data's end (zeros pad the rest, which add nothing).
std::uint32_t fitsSampleSum(const std::byte* samples, std::size_t size, std::size_t sampleBytes);

// A sum of bytes that stand `offset` bytes into the summed unit, from
// their sum as if they stood at a word's start: ones' complement sums are
// sums modulo 2^32 - 1, where a byte further along is a rotation.
std::uint32_t fitsSumMovedBy(std::uint32_t sum, std::size_t offset);

// The 16 characters of CHECKSUM for an HDU that sums to `sum` with its
// CHECKSUM value at '0000000000000000'.
std::string fitsChecksumText(std::uint32_t sum);

}  // namespace destreak
