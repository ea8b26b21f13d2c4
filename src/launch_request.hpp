// The launch requests are the GUI's; the command line and the hand-off make them.
#pragma once

#include "vitrine/launch_request.hpp"

namespace zarnik {

using vitrine::LaunchActivate;
using vitrine::LaunchAdd;
using vitrine::LaunchExtract;
using vitrine::LaunchExtractMode;
using vitrine::LaunchOpen;
using vitrine::LaunchRequest;
using vitrine::LaunchTest;

}  // namespace zarnik
