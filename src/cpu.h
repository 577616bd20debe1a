#pragma once
// The one header that translated guest code includes: the guest processor record, the guest
// address space and every runtime operation that translated code names.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <xmmintrin.h>

#include "runtime/atomics.h"
#include "runtime/diagnostics.h"
#include "runtime/exceptions.h"
#include "runtime/floating_scope.h"
#include "runtime/float_compare.h"
#include "runtime/floating_state.h"
#include "runtime/frame_routines.h"
#include "runtime/game_hooks.h"
#include "runtime/kernel_binding.h"
#include "runtime/memory.h"
#include "runtime/native_transfer.h"
#include "runtime/ports.h"
#include "runtime/processor.h"
#include "runtime/vector.h"

#include "runtime/flags.h"
#include "runtime/thunks.h"
