// The COM runtime over the simulated desktop: every call is one request to the desktop's
// workbook application ("excel.*" methods, tools/simdesk/excel_part.h), over the daemon's
// socket or in process alike.
//
// - An object holds one reference (a handle) in the desktop; destroying it sends the release.
// - A refused call arrives as {"kind": "com", "hresult": ..., "description": ...} and is thrown
//   as ComError with the same text. A desktop that cannot be reached answers like an ended
//   server process: ComError RPC_S_SERVER_UNAVAILABLE.
// - Every request names the calling thread; the desktop keeps the apartments (initialisations
//   per thread, the thread of each object) and applies the apartment rules of platform/com.h.
// The transport must outlive the runtime and every object obtained from it.
#pragma once

#include <memory>

#include "base/json.h"
#include "platform/com.h"
#include "platform/sim/transport.h"

namespace orvane::platform::sim {

std::unique_ptr<ComRuntime> make_com_runtime(Transport& transport);

// The wire form of a value: null, true/false, a text as itself, {"int": n}, {"double": x}
// (non-finite x as "nan", "inf", "-inf"), {"error": scode}, {"other": text}.
Json com_value_to_json(const ComValue& value);
// Throws SimdeskError for a form that is none of the above.
ComValue com_value_from_json(const Json& json);

}  // namespace orvane::platform::sim
