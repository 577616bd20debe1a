#pragma once
// `check-audio`: the voice engine without a device, driven through 39 fixed steps of decoding,
// sample memory, format changes, regions and cursors, gains, mix bins, routing, 3D
// adjustments and ramps, each compared with its expected values. The first that does not
// hold ends the check with "Offline audio check failed".
#include <string>

namespace qorn::checks {

std::string check_audio();

} // namespace qorn::checks
