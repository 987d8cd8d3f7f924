/*
 * Registers one empty test that passes without running engine code.
 */
#include "Engine4TestUtil.h"

namespace {
using namespace e4test;
TEST(Engine4Beams, Placeholder) {}
}
