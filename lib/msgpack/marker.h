#pragma once
// MessagePack marker bytes and their names as error texts show them
// ("FixPos(1)", "U8", "Str8", "Reserved").
#include <cstdint>
#include <string>

namespace msgpack {

namespace marker {
inline constexpr std::uint8_t NIL = 0xC0, RESERVED = 0xC1, FALSE = 0xC2, TRUE = 0xC3;
inline constexpr std::uint8_t BIN8 = 0xC4, BIN16 = 0xC5, BIN32 = 0xC6;
inline constexpr std::uint8_t EXT8 = 0xC7, EXT16 = 0xC8, EXT32 = 0xC9;
inline constexpr std::uint8_t F32 = 0xCA, F64 = 0xCB;
inline constexpr std::uint8_t U8 = 0xCC, U16 = 0xCD, U32 = 0xCE, U64 = 0xCF;
inline constexpr std::uint8_t I8 = 0xD0, I16 = 0xD1, I32 = 0xD2, I64 = 0xD3;
inline constexpr std::uint8_t FIXEXT1 = 0xD4, FIXEXT2 = 0xD5, FIXEXT4 = 0xD6, FIXEXT8 = 0xD7,
                              FIXEXT16 = 0xD8;
inline constexpr std::uint8_t STR8 = 0xD9, STR16 = 0xDA, STR32 = 0xDB;
inline constexpr std::uint8_t ARRAY16 = 0xDC, ARRAY32 = 0xDD, MAP16 = 0xDE, MAP32 = 0xDF;
}  // namespace marker

// What a marker byte introduces.
enum class Family { Nil, Bool, UInt, SInt, F32, F64, Str, Bin, Array, Map, Ext, Reserved };

Family family_of(std::uint8_t m);
// True for the unsigned integer encodings (positive fixint, uint 8/16/32/64).
inline bool is_unsigned_marker(std::uint8_t m) { return m < 0x80 || (m >= 0xCC && m <= 0xCF); }
std::string marker_name(std::uint8_t m);

}  // namespace msgpack
