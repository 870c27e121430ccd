// The simulated LCD, keypad, LED matrix and network registers, and the API to see and drive them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_network.h"

namespace sim {

// Creates the device nodes "/dev/lcd", "/dev/lcd_cmd", "/dev/keypad", "/dev/ledmatrix" and the board's
// /proc entries ("/proc/talon" with POWER_ON_RESET=1, talon/hook 1, talon/lcd_backlight 0,
// talon/lcd_contrast 0) and the cpuinfo of the model the setting chooses under the board root,
// keeping entries that exist, and serves the devices;
// clears their state and holds the key of held_key_setting. False when a file cannot be written.
bool add_board_devices();
// Clears the state of the devices (panel, key records, held key, LED masks, logs).
void reset_board_devices();
// The key held from power-on: the environment setting "KX7_HELD_KEY", a keypad index 0 to 127;
// -1 when it is not set or not such a number. add_board_devices presses it (held until released).
int held_key_setting();

// ---- LCD panel: 128 x 32 pixels behind a controller addressed by pages (8 rows) and columns.
constexpr int LCD_WIDTH = 128;
constexpr int LCD_HEIGHT = 32;
bool lcd_pixel(int x, int y);
// 512 bytes, 16 per row, pixel x of a row at bit 7 - (x mod 8) of byte x / 8.
std::vector<uint8_t> lcd_frame();
// 32 lines of 128 characters, '#' for a dot and '.' for none, each line ended by '\n'.
std::string lcd_pixels();
// The panel read as the 16 x 3 character cells of 8 x 11 pixels: three lines of 16 characters, each
// ended by '\n'. A cell that matches no glyph (also not with the cursor block inverted) reads '?'.
std::string lcd_text();
// Whether the cursor block (the top 9 rows of the cell, inverted) is shown at the cell.
bool lcd_cursor_at(int column, int line);
// The command bytes written to "/dev/lcd_cmd" since the last reset, in order: the first 4096.
std::vector<uint8_t> lcd_commands();
// Data writes to "/dev/lcd" and the bytes they carried, since the last reset.
unsigned lcd_data_writes();
unsigned lcd_data_bytes();
// True once the controller has been switched on (0xAF) and not off (0xAE) since.
bool lcd_on();
// Waits up to timeout_ms until more than `writes` data writes have reached the panel; the count then.
unsigned lcd_wait_writes(unsigned writes, int timeout_ms);

// ---- Keypad and hook switch.
// A press record for the key index; the key stays held (every read repeats a press record for it)
// until released.
void key_press(int index);
// A release record; the key is no longer held.
void key_release(int index);
// Press and release records for a short press.
void key_tap(int index);
// The hook switch: writes talon/hook (0 off hook, 1 on hook) and signals the keypad device.
void set_hook(bool off_hook);
bool hook_off();

// ---- LED matrix: the colours the board shows, from the LED_ON and LED_OFF requests.
// Bit i green of LED i (0..3), bit 4 + i red of LED i (0..5).
uint32_t led_lit();
// The requests received since the last reset, the first 256: the request code and its argument value.
std::vector<std::pair<unsigned long, uint32_t>> led_requests();
// Waits up to timeout_ms until more than `count` LED requests have been kept; the count then.
size_t led_wait_requests(size_t count, int timeout_ms);
// The colours of LED 0..3 over the last four phases the matrix was given, oldest first, as the
// driver's mask (bit p green, bit 4 + p red of phase p); -1 for another LED.
int led_mask(int led);
// The same as four letters O, G, R, Y ("" for another LED).
std::string led_pattern(int led);
// Whether LED phases as led_pattern gives them (oldest first) show the pattern: a steady one (four
// alike) as the last phase given (the driver sends a steady picture once), a blinking one as the last
// four phases in any rotation (the matrix does not know which phase comes first).
bool led_shows(const std::string& phases, const std::string& pattern);
// Waits up to timeout_ms until LED 0..3 shows the pattern (led_shows). True when it does.
// Outside the process the same is read from the state file "leds" in the board folder: written by
// add_board_devices, and replaced whole by every LED_ON that changes what it shows; a line
// "<led> <pattern>" for LED 0..3, the pattern as led_pattern gives it.
bool led_wait_pattern(int led, const char* pattern, int timeout_ms);

// ---- Analog codec: the entries talon/codec (the codec in use: 0 handset, 2 base) and talon/codec_volume
// (its volume, 0 to 20), written by the board's hardware object; 0 until written.
int analog_codec();
int analog_codec_volume();

// ---- Display backlight: the /proc entry talon/lcd_backlight, served by the simulator.
// The value last written (0 after a reset) and the number of writes since the last reset.
long backlight_value();
unsigned backlight_writes();
// Waits up to timeout_ms until more than `writes` writes have arrived; the count then.
unsigned backlight_wait_writes(unsigned writes, int timeout_ms);

// ---- /proc entries of the board, read as numbers (-1 when unreadable).
long proc_value(const char* name);  // a name under /proc/sys/dev, such as "talon/lcd_contrast"

}  // namespace sim
