// CRC-32 (reflected, 0xEDB88320) and CRC-16/ARC (reflected, 0xA001).
// No conditioning: CRC-32 callers start at 0xFFFFFFFF and complement the end value.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vorpex {

void Crc32Update(const void* buffer, size_t count, uint32_t& crc);
void Crc16Update(const void* buffer, size_t count, uint16_t& crc);

// One CRC-32 step, as the traditional ZIP cipher uses it.
uint32_t Crc32Byte(uint32_t crc, uint8_t b);

// The standard CRC-32 of a whole buffer (conditioned), for tests and writers.
inline uint32_t Crc32Of(const void* buffer, size_t count) {
    uint32_t c = 0xFFFFFFFFu;
    Crc32Update(buffer, count, c);
    return ~c;
}

// The CRC-32 of A followed by B from the CRC-32s of both (conditioned) and
// B's length: what several gzip members add up to.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// The individual paths, for tests and benchmarks; Crc32Update picks the
// fastest one the CPU supports, once.
namespace crc_detail {
void Crc32Bytewise(const void* buffer, size_t count, uint32_t& crc);
void Crc32Sliced(const void* buffer, size_t count, uint32_t& crc);
bool HaveClmul();
// Only call when HaveClmul() is true.
void Crc32Clmul(const void* buffer, size_t count, uint32_t& crc);
// The same 256 bytes a step with 512-bit registers; only when HaveWideClmul().
bool HaveWideClmul();
void Crc32WideClmul(const void* buffer, size_t count, uint32_t& crc);
// Crc16Update reads eight bytes a step; this is the plain loop it must match.
void Crc16Bytewise(const void* buffer, size_t count, uint16_t& crc);
}  // namespace crc_detail

}  // namespace vorpex
