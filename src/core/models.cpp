/*
 * Looks up a state word by its text and hashes the two immutable records, feeding in every field
 * that their defaulted equality compares.
 */
#include "core/models.h"

#include "core/hash.h"

namespace orvane::core {

std::optional<AppStatus> AppStatus::from_name(std::string_view name) noexcept {
  // NAMES is indexed by the member's value, so its order must stay that of the enum.
  for (Member m : members()) {
    if (NAMES[m] == name) return AppStatus(m);
  }
  return std::nullopt;
}

}  // namespace orvane::core

std::size_t std::hash<orvane::core::Quote>::operator()(
    const orvane::core::Quote& q) const noexcept {
  using orvane::core::hash_values;
  // A quote without a time contributes a fixed constant in place of the hashed count.
  const std::size_t ts = q.timestamp
                             ? std::hash<std::int64_t>{}(q.timestamp->time_since_epoch().count())
                             : 0x5bd1e995U;
  return hash_values(q.instrument, q.raw_line, q.raw_token, q.yield_value, q.side, ts, q.sender,
                     q.quantity);
}

std::size_t std::hash<orvane::core::TriggerResult>::operator()(
    const orvane::core::TriggerResult& r) const noexcept {
  return orvane::core::hash_values(r.triggered, r.reason, r.pnl, r.quote);
}
