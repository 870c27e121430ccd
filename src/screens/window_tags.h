// The window marker bases live with the UI framework, so menus below the screens can carry them.
#pragma once

#include "ui/window_tags.h"
