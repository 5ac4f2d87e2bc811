#include "msgpack/marker.h"

namespace msgpack {

Family family_of(std::uint8_t m) {
  if (m < 0x80 || (m >= 0xCC && m <= 0xCF)) return Family::UInt;
  if (m >= 0xE0 || (m >= 0xD0 && m <= 0xD3)) return Family::SInt;
  if (m <= 0x8F) return Family::Map;
  if (m <= 0x9F) return Family::Array;
  if (m <= 0xBF) return Family::Str;
  switch (m) {
    case marker::NIL: return Family::Nil;
    case marker::RESERVED: return Family::Reserved;
    case marker::FALSE:
    case marker::TRUE: return Family::Bool;
    case marker::BIN8:
    case marker::BIN16:
    case marker::BIN32: return Family::Bin;
    case marker::F32: return Family::F32;
    case marker::F64: return Family::F64;
    case marker::STR8:
    case marker::STR16:
    case marker::STR32: return Family::Str;
    case marker::ARRAY16:
    case marker::ARRAY32: return Family::Array;
    case marker::MAP16:
    case marker::MAP32: return Family::Map;
    default: return Family::Ext;
  }
}

std::string marker_name(std::uint8_t m) {
  if (m < 0x80) return "FixPos(" + std::to_string(m) + ")";
  if (m >= 0xE0) return "FixNeg(" + std::to_string(static_cast<int>(static_cast<std::int8_t>(m))) + ")";
  if (m <= 0x8F) return "FixMap(" + std::to_string(m & 0x0F) + ")";
  if (m <= 0x9F) return "FixArray(" + std::to_string(m & 0x0F) + ")";
  if (m <= 0xBF) return "FixStr(" + std::to_string(m & 0x1F) + ")";
  static const char* const names[] = {
      "Null",   "Reserved", "False",  "True",   "Bin8",   "Bin16",   "Bin32",   "Ext8",
      "Ext16",  "Ext32",    "F32",    "F64",    "U8",     "U16",     "U32",     "U64",
      "I8",     "I16",      "I32",    "I64",    "FixExt1", "FixExt2", "FixExt4", "FixExt8",
      "FixExt16", "Str8",   "Str16",  "Str32",  "Array16", "Array32", "Map16",   "Map32"};
  return names[m - 0xC0];
}

}  // namespace msgpack
