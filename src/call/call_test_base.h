// The base of the tests' call-control ports: the answers of an idle phone, for a test to override
// what it looks at.
#pragma once

#include "call/idle_call_port.h"

class TestCallPort : public KX::IdleCallPort { };
