// The product title and the maker line of the start-up screen.
#pragma once

#include "hxl/kx_string.h"

namespace KX {

// The translated title by the board's model index: 3 "Qel Wren Phone", 5 "Qel Lark Phone", else "Qel Phone".
String getProductTitle();
// The translated maker line: two rows, the first led by the display character 0x80.
String getMakerLine();

}  // namespace KX
