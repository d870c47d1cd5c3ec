// The machine type a Windows program or library is built for, from its own
// headers: what the players' 32-bit launcher can start or load.
#pragma once

#include <cstdint>
#include <string>

// IMAGE_FILE_MACHINE_* of the PE file header.
const uint16_t PE_MACHINE_I386 = 0x014C;
const uint16_t PE_MACHINE_AMD64 = 0x8664;
const uint16_t PE_MACHINE_ARM64 = 0xAA64;

// The machine field of the PE file at path (a path of this system); 0 when
// the file cannot be read or is no PE file.
uint16_t PeMachine(const std::string& path);

// The machine field of PE bytes (the file's start); 0 when they are none.
uint16_t PeMachineOf(const std::string& bytes);

// "x86-64 (PE machine 0x8664)" for messages.
std::string DescribeMachine(uint16_t machine);
