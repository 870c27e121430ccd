// Request codes and record layouts of the keypad, LED matrix and network registers, for driver and simulator.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

namespace board_req {

// Keypad: one key record per read request; the request fails at once when no record is waiting.
constexpr unsigned KEY_RECORD_SIZE = 12;
constexpr unsigned long KEYPAD_READ = _IOR('G', 1, char[KEY_RECORD_SIZE]);
// Key record fields, in the host's byte order: signed index byte at 0, signed 32-bit state at 4.
constexpr unsigned KEY_RECORD_INDEX = 0;
constexpr unsigned KEY_RECORD_STATE = 4;
constexpr int32_t KEY_PRESSED = 1;
constexpr int32_t KEY_RELEASED = 0;

// LED matrix: the mask travels as the request's argument value, not through a pointer.
constexpr unsigned long LED_ON = _IOW('T', 1, uint32_t);
constexpr unsigned long LED_OFF = _IOW('T', 2, uint32_t);

// MII registers of a network interface (the standard requests) and the switch registers of the board's
// network driver (its two private requests).
constexpr unsigned long MII_GET_PHY = 0x89f0;
constexpr unsigned long MII_READ_REG = 0x89f1;
constexpr unsigned long MII_WRITE_REG = 0x89f2;
constexpr unsigned long SW_READ_REG = 0x89f3;
constexpr unsigned long SW_WRITE_REG = 0x89f4;
// Interface request: name at 0 (16 bytes, zero-padded); MII data as four 16-bit words at 16 (PHY id,
// register, value in, value out); switch data as two 32-bit words at 16 (register, value). Host order.
constexpr unsigned IFREQ_SIZE = 40;
constexpr unsigned IFREQ_NAME = 0;
constexpr unsigned IFREQ_NAME_SIZE = 16;
constexpr unsigned MII_PHY_ID = 16;
constexpr unsigned MII_REG_NUM = 18;
constexpr unsigned MII_VAL_IN = 20;
constexpr unsigned MII_VAL_OUT = 22;
constexpr unsigned SW_REG = 16;
constexpr unsigned SW_VALUE = 20;
// The board network driver's interface that answers the switch requests.
constexpr const char* SWITCH_INTERFACE = "incaip_lan";

}  // namespace board_req
