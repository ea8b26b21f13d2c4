#include "vitrine/drives/drive_list.hpp"

namespace vitrine::drives {

// No scan is started yet, so there is nothing to take in.
void poll_drive_list(DriveListState&) {}

}  // namespace vitrine::drives
