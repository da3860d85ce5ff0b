#pragma once
// Little helpers for the binary files of the stores (journals, mirrors): fixed-width fields
// written and read in the machine's byte order (the files never leave the machine that wrote
// them: they are derived or short-lived), and a hash table of names laid out as slots.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/parallel_for.hpp"

namespace nurvex::common::binary {

template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <typename T>
T get(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// The size rounded up to a multiple of 8.
inline std::size_t padded(std::size_t size) { return (size + 7) & ~static_cast<std::size_t>(7); }

// FNV-1a: fixed for every build, so a table written by one program is read by another.
inline std::uint64_t name_hash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return hash;
}

// Slots for `count` names: a power of two at least twice the count (0 without names).
inline std::uint64_t slot_count_for(std::size_t count) {
  if (count == 0) return 0;
  std::uint64_t slots = 2;
  while (slots < 2 * static_cast<std::uint64_t>(count)) slots *= 2;
  return slots;
}

// The slots of distinct names: each holds the index of its name + 1, 0 when empty.
template <typename NameOf>
std::vector<std::uint32_t> name_slots(std::size_t count, NameOf name_of) {
  const std::uint64_t slots = slot_count_for(count);
  std::vector<std::uint32_t> table(slots, 0);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t slot = name_hash(name_of(i)) & (slots - 1);
    while (table[slot] != 0) slot = (slot + 1) & (slots - 1);
    table[slot] = static_cast<std::uint32_t>(i + 1);
  }
  return table;
}

// Whether slots read from `table` can be those name_slots laid out for `count` names: each names
// one of them or none, and one at least is empty (find_name stops at an empty slot).
inline bool name_slots_valid(const char* table, std::uint64_t slots, std::uint64_t count) {
  bool empty = false;
  for (std::uint64_t slot = 0; slot < slots; ++slot) {
    const auto index = get<std::uint32_t>(table + 4 * slot);
    if (index > count) return false;
    empty = empty || index == 0;
  }
  return empty || slots == 0;
}

template <typename NameOf>
std::int64_t find_name(const char* table, std::uint64_t slots, std::string_view name,
                       NameOf name_of);

// Whether each of the `count` names is found at its own index: no name is there twice, and each
// lies in the slot its hash leads to. Checks slots that name_slots_valid accepted, on several
// threads (a table of a large store names hundreds of thousands).
template <typename NameOf>
bool every_name_found(const char* table, std::uint64_t slots, std::uint64_t count, NameOf name_of) {
  return parallel_all(count, 4096, [&](std::size_t i) {
    return find_name(table, slots, name_of(i), name_of) == static_cast<std::int64_t>(i);
  });
}

// The index of the name in slots laid out by name_slots (read from `table`), or -1.
template <typename NameOf>
std::int64_t find_name(const char* table, std::uint64_t slots, std::string_view name,
                       NameOf name_of) {
  if (slots == 0) return -1;
  for (std::uint64_t slot = name_hash(name) & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
    const auto index = get<std::uint32_t>(table + 4 * slot);
    if (index == 0) return -1;
    if (name_of(index - 1) == name) return static_cast<std::int64_t>(index - 1);
  }
}

}  // namespace nurvex::common::binary
