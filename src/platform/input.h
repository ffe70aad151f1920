// Synthetic input and the clipboard, as the message sender uses them.
//
// Each input action refuses to act (FailSafeError) while the pointer rests on a corner pixel of
// the primary screen, and pauses 0.1 s after acting. The clipboard holds Unicode text; opening
// it is tried for 0.5 s, 0.01 s apart, before ClipboardError.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/window_manager.h"

namespace orvane::platform {

inline constexpr double INPUT_PAUSE_SECONDS = 0.1;
inline constexpr double CLIPBOARD_OPEN_SECONDS = 0.5;
inline constexpr double CLIPBOARD_RETRY_SECONDS = 0.01;

// Synthetic input could not be delivered.
class InputError : public base::Error {
 public:
  using Error::Error;
};

// The fail-safe: the pointer rests on a screen corner.
class FailSafeError : public InputError {
 public:
  using InputError::InputError;
};

// The clipboard could not be opened (or read or written).
class ClipboardError : public base::Error {
 public:
  using Error::Error;
};

class Input {
 public:
  virtual ~Input() = default;
  // Moves the pointer to the point and clicks the primary button there.
  virtual void click(Point point) = 0;
  // Ctrl down, V down, V up, Ctrl up.
  virtual void hotkey_ctrl_v() = 0;
  virtual void press_enter() = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with the text (an empty text leaves it empty).
  virtual void set_text(const std::string& text) = 0;
  // The clipboard's Unicode text, "" when it holds none.
  virtual std::string get_text() = 0;
};

}  // namespace orvane::platform
