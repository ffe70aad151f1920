// The lists of failures on demand that the platform's calls keep (file_io.h, process_control.h,
// socket.h): one entry fails the next `times` matching calls (0: every call).
#pragma once

#include <vector>

namespace orvane::platform {

// Takes the first fault of `list` that `matches` (counting its calls down, and removing it at
// its last): its error code, or 0 when none is due. The caller holds the list's lock.
template <class Fault, class Match>
int take_fault(std::vector<Fault>& list, Match matches) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!matches(*it)) continue;
    const int code = it->code;
    if (it->times > 0 && --it->times == 0) list.erase(it);
    return code;
  }
  return 0;
}

}  // namespace orvane::platform
