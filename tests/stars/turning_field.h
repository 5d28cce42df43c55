// Camera fields whose trail turns across the frame: the field rotation of
// an alt-az mount (each star drifts along its circle about a centre just
// off the field, by an angle proportional to its distance) and coma (trails
// pointing away from the centre, longer towards the corners). Each star's
// light is summed along its own local trail (camera_field.h).
#pragma once

#include "camera_field.h"

namespace destreak::stars::testing {

enum class Turning { Rotation, Coma };

// A field of w x h with `stars` stars whose trails run from shortPx to
// longPx; for rotation, their axes turn by turnDeg across the frame's width.
CameraSetup turningSetup(Turning kind, std::int32_t widthPx, std::int32_t heightPx, int stars, std::uint32_t seed,
                         double turnDeg = 150, double shortPx = 3, double longPx = 15);

}  // namespace destreak::stars::testing
