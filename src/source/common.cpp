#include "source/common.h"

#include "base/crypto.h"
#include "core/logger.h"

namespace orvane::source {

SourceLine source_line(std::string text, std::optional<std::string> watermark_key) {
  SourceLine line{std::move(text), {}};
  line.watermark_key = watermark_key ? std::move(*watermark_key) : line.text;
  return line;
}

std::vector<SourceLine> as_source_lines(const std::vector<std::string>& lines) {
  std::vector<SourceLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back(SourceLine{line, line});
  return out;
}

std::string message_fingerprint(std::string_view text) {
  return base::sha1_hex(text);
}

void BaseSourceReader::remember(const std::string& fp, std::optional<std::int64_t> window) {
  const std::int64_t bound = window.value_or(WATERMARK_WINDOW);
  if (!watermark_.insert(fp).second) return;
  watermark_order_.push_back(fp);
  while (bound > 0 && watermark_order_.size() > static_cast<std::size_t>(bound)) {
    watermark_.erase(watermark_order_.front());
    watermark_order_.pop_front();
  }
}

const std::string& BaseSourceReader::fingerprint_of(const std::string& key) {
  if (auto it = fingerprints_.find(key); it != fingerprints_.end()) return it->second;
  // Bounded: twice the window holds every key of the lines considered now and just before.
  if (fingerprints_.size() >= 2 * static_cast<std::size_t>(WATERMARK_WINDOW)) fingerprints_.clear();
  return fingerprints_.emplace(key, message_fingerprint(key)).first->second;
}

void BaseSourceReader::initialize_watermark(bool process_existing_on_start,
                                            std::optional<std::vector<SourceLine>> lines) {
  // Read first: a failed read leaves the memory as it was.
  const std::vector<SourceLine> current = lines ? std::move(*lines) : get_visible_message_lines();
  const std::vector<SourceLine> considered = watermark_window(current);
  watermark_.clear();
  watermark_order_.clear();
  if (!process_existing_on_start)
    for (const auto& line : considered) remember(fingerprint_of(line.watermark_key));
  initialized_ = true;
  core::program_logger().info(
      "source watermark | existing={} | dump={} | window={} | process_existing={}",
      considered.size(), current.size(), WATERMARK_WINDOW,
      process_existing_on_start ? "True" : "False");
}

std::vector<SourceLine> BaseSourceReader::reseed_watermark_from_visible() {
  const std::vector<SourceLine> visible = get_visible_message_lines();
  const std::vector<SourceLine> considered = watermark_window(visible);
  std::vector<SourceLine> passed;
  for (const auto& line : considered) {
    const std::string& fp = fingerprint_of(line.watermark_key);
    if (!watermark_.contains(fp)) passed.push_back(line);
    remember(fp);
  }
  initialized_ = true;
  core::program_logger().info("source watermark reseed | visible={} | window={} | total={}",
                              visible.size(), considered.size(), watermark_order_.size());
  return passed;
}

std::vector<SourceLine> BaseSourceReader::get_new_message_lines(bool process_existing_on_start) {
  std::vector<SourceLine> visible = get_visible_message_lines();
  if (!initialized_) {
    initialize_watermark(process_existing_on_start, visible);
    if (!process_existing_on_start) return {};
  }
  // Once set up, a line is new exactly when its fingerprint is not held; remembering it on the
  // way makes a repeated key come out once, at its upper occurrence. Only the newest
  // WATERMARK_WINDOW lines count (taken in place: most polls find nothing new).
  const std::size_t first = watermark_window_start(visible.size());
  std::vector<SourceLine> fresh;
  for (auto line = visible.begin() + static_cast<std::ptrdiff_t>(first); line != visible.end();
       ++line) {
    const std::string& fp = fingerprint_of(line->watermark_key);
    if (watermark_.contains(fp)) continue;
    remember(fp);
    fresh.push_back(std::move(*line));
  }
  return fresh;
}

}  // namespace orvane::source
