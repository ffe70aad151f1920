/*
 * Maps the configured mode number to a concrete reader and returns it as the base type, so callers
 * depend on BaseSourceReader alone; the reader keeps a reference to `platform`, which must
 * therefore outlive it.
 */
#include "source/reader.h"

#include "source/reader_uia.h"
#include "source/reader_velmo.h"

namespace orvane::source {

std::unique_ptr<BaseSourceReader> create_source_reader(const config::Config& cfg,
                                                       platform::Platform& platform) {
  if (cfg.mode == 1 || cfg.mode == 2)
    return std::make_unique<VelmoSourceReader>(cfg.source_window_title, cfg.source_process_name,
                                               platform);
  if (cfg.mode == 3) return std::make_unique<UiaSourceReader>(cfg.source_window_title, platform);
  throw SourceReaderError("Unsupported MODE: " + std::to_string(cfg.mode));
}

}  // namespace orvane::source
