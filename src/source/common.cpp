/*
 * Tells which visible message lines were not seen before, by holding a bounded memory of
 * fingerprints of their watermark keys. A read yields the lines and a stamp; take_in walks the
 * newest of them, remembers unknown fingerprints and hands out their lines if asked. Setting up
 * and reseeding run the same walk without handing anything out. A nonzero stamp equal to the
 * settled one lets a later poll stop before the walk, so whatever may drop a visible line's
 * fingerprint has to reset the settled stamp to 0.
 */
#include "source/common.h"

#include "base/crypto.h"
#include "core/logger.h"

namespace orvane::source {

SourceLine source_line(std::string text, std::optional<std::string> watermark_key) {
  SourceLine line{std::move(text), {}};
  // The fallback copies line.text because `text` has already been moved from. A key that is
  // present but empty is kept as the key.
  line.watermark_key = watermark_key ? std::move(*watermark_key) : line.text;
  return line;
}

std::vector<SourceLine> as_source_lines(const std::vector<std::string>& lines) {
  std::vector<SourceLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back(SourceLine{line, line});
  return out;
}

// Hashes the bytes as they are: a trailing space or a change of case gives another fingerprint.
std::string message_fingerprint(std::string_view text) {
  return base::sha1_hex(text);
}

// The lines of a list, as the base reads them from get_visible_message_lines().
class BaseSourceReader::ListedLines : public VisibleLines {
 public:
  // Owns the lines; the views from watermark_key() point into them and end with this object.
  explicit ListedLines(std::vector<SourceLine> lines) : lines_(std::move(lines)) {}
  std::size_t size() const override { return lines_.size(); }
  std::string_view watermark_key(std::size_t i) const override { return lines_[i].watermark_key; }
  SourceLine line(std::size_t i) const override { return lines_[i]; }

 private:
  std::vector<SourceLine> lines_;
};

// The returned reference and its views hold until the next call, which destroys the list. Stamp 0
// means the read cannot be compared with another, so the early return on an unchanged stamp is not
// taken.
const VisibleLines& BaseSourceReader::read_visible_lines(std::uint64_t* stamp) {
  listed_.reset();  // the last read's copy goes before the next is made
  listed_ = std::make_unique<ListedLines>(get_visible_message_lines());
  *stamp = 0;
  return *listed_;
}

std::deque<std::string> BaseSourceReader::watermark_order() const {
  std::deque<std::string> out;
  for (const std::string* fp : watermark_order_) out.push_back(*fp);
  return out;
}

// Returns whether an older fingerprint was dropped, not whether this one was new. With bound 3 and
// a, b, c held, adding d drops a and returns true; adding b again changes nothing, not even its
// place in the order. A bound of 0 or less sets no limit.
bool BaseSourceReader::remember_fingerprint(std::string_view fp, std::int64_t bound) {
  const auto [it, added] = watermark_.emplace(fp);
  if (!added) return false;
  // The order list points at the strings inside the set, so both must change together.
  watermark_order_.push_back(&*it);
  bool forgot = false;
  while (bound > 0 && watermark_order_.size() > static_cast<std::size_t>(bound)) {
    // Erase before pop: the front pointer is needed for the lookup and dangles afterwards.
    watermark_.erase(watermark_.find(*watermark_order_.front()));
    watermark_order_.pop_front();
    forgot = true;
  }
  return forgot;
}

void BaseSourceReader::remember(const std::string& fp, std::optional<std::int64_t> window) {
  // The dropped fingerprint may belong to a line still visible, so the next read must be walked in
  // full.
  if (remember_fingerprint(fp, window.value_or(WATERMARK_WINDOW))) settled_stamp_ = 0;
}

const std::string& BaseSourceReader::fingerprint_of(std::string_view key) {
  auto it = fingerprints_.find(key);
  if (it == fingerprints_.end())
    return fingerprints_.emplace(key, Fingerprint{message_fingerprint(key), pass_})
        .first->second.hex;
  // Marks the entry as used in this pass, which keeps it from being pruned.
  it->second.pass = pass_;
  return it->second.hex;
}

void BaseSourceReader::prune_fingerprints() {
  if (fingerprints_.size() <= 2 * static_cast<std::size_t>(WATERMARK_WINDOW)) return;
  // Keeps entries used in this pass or the one before: at pass 10, those marked 9 and 10 stay and
  // 8 goes.
  std::erase_if(fingerprints_, [this](const auto& entry) { return entry.second.pass + 1 < pass_; });
}

void BaseSourceReader::note_settled(const VisibleLines& visible, std::uint64_t stamp, bool forgot) {
  settled_stamp_ = stamp;
  if (!forgot || stamp == 0) return;
  // Room was made while the lines were taken in: a fingerprint of a considered line may have
  // gone with it.
  for (std::size_t i = watermark_window_start(visible.size()); i < visible.size(); ++i)
    if (!watermark_.contains(fingerprint_of(visible.watermark_key(i)))) {
      settled_stamp_ = 0;
      return;
    }
}

void BaseSourceReader::take_in(const VisibleLines& visible, std::uint64_t stamp,
                               std::vector<SourceLine>* fresh) {
  // Advanced before the walk, so that the keys looked up below carry the new number.
  ++pass_;
  bool forgot = false;
  for (std::size_t i = watermark_window_start(visible.size()); i < visible.size(); ++i) {
    const std::string& fp = fingerprint_of(visible.watermark_key(i));
    if (watermark_.contains(fp)) continue;
    forgot |= remember_fingerprint(fp, WATERMARK_WINDOW);
    if (fresh) fresh->push_back(visible.line(i));
  }
  note_settled(visible, stamp, forgot);
  prune_fingerprints();
}

void BaseSourceReader::set_up(bool process_existing_on_start, const VisibleLines& current,
                              std::uint64_t stamp) {
  watermark_.clear();
  watermark_order_.clear();
  // Without this, an unchanged stamp could hide the existing lines that are to be processed after
  // the memory was emptied.
  settled_stamp_ = 0;
  if (!process_existing_on_start) take_in(current, stamp, nullptr);
  initialized_ = true;
  core::program_logger().info(
      "source watermark | existing={} | dump={} | window={} | process_existing={}",
      current.size() - watermark_window_start(current.size()), current.size(), WATERMARK_WINDOW,
      process_existing_on_start ? "True" : "False");
}

void BaseSourceReader::initialize_watermark(bool process_existing_on_start,
                                            std::optional<std::vector<SourceLine>> lines) {
  // Read first: a failed read leaves the memory as it was.
  if (lines) {
    set_up(process_existing_on_start, ListedLines(std::move(*lines)), 0);
    return;
  }
  std::uint64_t stamp = 0;
  const VisibleLines& current = read_visible_lines(&stamp);
  set_up(process_existing_on_start, current, stamp);
}

// Adds to the memory instead of clearing it; the lines now visible will not come out as new on the
// next read.
void BaseSourceReader::reseed_watermark_from_visible() {
  std::uint64_t stamp = 0;
  const VisibleLines& visible = read_visible_lines(&stamp);
  take_in(visible, stamp, nullptr);
  initialized_ = true;
  core::program_logger().info(
      "source watermark reseed | visible={} | window={} | total={}", visible.size(),
      visible.size() - watermark_window_start(visible.size()), watermark_order_.size());
}

std::vector<SourceLine> BaseSourceReader::get_new_message_lines(bool process_existing_on_start) {
  std::uint64_t stamp = 0;
  const VisibleLines& visible = read_visible_lines(&stamp);
  if (!initialized_) {
    set_up(process_existing_on_start, visible, stamp);
    // Otherwise the memory is still empty here, and the walk below returns the existing lines.
    if (!process_existing_on_start) return {};
  }
  // The same lines as after the last pass, all of them remembered: nothing is new.
  if (stamp != 0 && stamp == settled_stamp_) return {};
  // Once set up, a line is new exactly when its fingerprint is not held; remembering it on the
  // way makes a repeated key come out once, at its upper occurrence. Only the newest
  // WATERMARK_WINDOW lines count.
  std::vector<SourceLine> fresh;
  take_in(visible, stamp, &fresh);
  return fresh;
}

}  // namespace orvane::source
